#include "g4_copy.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "cals_header_records.h"
#include "header_records.h"
#include "image_io.h"
#include "module_host.h"
#include "pavocals.h"
#include "stop.h"
#include "write_all.h"

namespace pavo {

namespace {

// A CALS Type 1 file is its ASCII header of sixteen 128-byte records and then one G4 stream to
// the end of the file.
constexpr uint64_t CALS_TYPE1_BODY = 2048;
// Copied bytes pass through a buffer of this size.
constexpr size_t COPY_CHUNK = 64 * 1024;

// CALS Type 1 is a header and one G4 image: the header the module would write for the page
// (the records library formats it), the page's records carried into it, and the page's data as
// it is stored, streamed. A page the module would refuse, or whose black is not the coded
// black, is decoded and saved by the module instead.
bool passG4IntoCals1(const Input &input, const PassThrough &options, const WriteWith &write,
                     Problem &problem)
{
    PdfG4Page found;
    if (!findPdfG4Page(input, options.page, options.limits, found)) return false;
    if (!found.image.blackIsCodedBlack) return false;
    auto width = (int32_t)found.image.width, height = (int32_t)found.image.height;
    int32_t dpi = options.dpi ? *options.dpi : found.image.dpi;
    uint8_t header[CALS_HEADER_BYTES];
    if (calsFormatHeader(header, 1, width, height, found.image.viewPerspective, dpi) !=
        CALS_RECORDS_OK)
        return false;
    std::vector<std::string> told;
    problem = carryHeaderRecords(header, found.header.calsRecords, options.headerSets, &told);
    if (!problem.empty()) return true;
    problem = write([&](int fd, const std::string &) -> Problem {
        bool failed = false;
        int error = 0;
        auto put = [&](const uint8_t *data, size_t size) {
            iovec piece{const_cast<uint8_t *>(data), size};
            if (writeAll(fd, &piece, 1)) return true;
            failed = true;
            error = errno;
            return false;
        };
        put(header, sizeof header);
        Problem copied = failed ? Problem() : copyPdfG4Page(found, put);
        if (failed) return "could not write the file (" + systemReason(error) + ")";
        return copied;
    });
    if (problem.empty() && options.warnings)
        options.warnings->insert(options.warnings->end(), told.begin(), told.end());
    return true;
}

// The input's G4 bytes as they stand, when they can be a PDF image as they are: a CALS Type 1
// body, or a TIFF's one G4 strip.
} // namespace

bool findCopiable(const Input &input, const Limits &limits, CopiedImage &copied)
{
    const KindInfo *outside = recogniseOutsideKind(input.head, input.headSize);
    if (outside && outside->kind == Kind::Tiff) {
        G4Strip strip;
        if (!findG4Strip(input, strip)) return false;
        if (!checkSize(strip.width, strip.height, limits).empty()) return false;
        copied.image = {strip.width, strip.height, strip.dpi, strip.viewPerspective,
                        strip.blackIs1};
        copied.offset = strip.offset;
        copied.size = strip.size;
        copied.records = std::move(strip.records);
        return true;
    }
    if (isPdfInput(input.head, input.headSize)) {
        // The page the decode would read: the first.
        PdfG4Page page;
        if (!findPdfG4Page(input, 0, limits, page)) return false;
        copied.image = {(int32_t)page.image.width, (int32_t)page.image.height, page.header.dpi,
                        page.header.viewPerspective, !page.image.blackIsCodedBlack};
        copied.records = page.header.calsRecords;
        copied.size = page.image.storedBytes; // the stream's length, copied as it is
        copied.pdfPage = std::move(page);
        return true;
    }
    if (outside || input.fromStandardInput()) return false;
    ImageHeader header;
    Bitmap none;
    if (!readModuleFile(input, header, none, ReadOptions{}).empty()) return false;
    if (header.formatCode != FMT_CALS_TYPE1) return false;
    if (!checkSize(header.width, header.height, limits).empty()) return false;
    struct stat about;
    if (fstat(input.fd, &about) != 0 || (uint64_t)about.st_size <= CALS_TYPE1_BODY) return false;
    int32_t view = header.viewPerspective >= 1 && header.viewPerspective <= 8
                       ? header.viewPerspective
                       : 1;
    copied.image = {(int32_t)header.width, (int32_t)header.height, std::max(header.dpi, 0), view,
                    false};
    copied.offset = CALS_TYPE1_BODY;
    copied.size = (uint64_t)about.st_size - CALS_TYPE1_BODY;
    copied.records = std::move(header.calsRecords);
    return true;
}

Problem copyBytes(const Input &input, CopiedImage &copied, JobMemory *job, const PdfPut &put)
{
    // A failed write stops the copy; the writer tells it.
    if (copied.pdfPage) return copyPdfG4Page(*copied.pdfPage, put);
    if (input.fromStandardInput()) {
        if (copied.offset + copied.size > input.length) return "the input ends early";
        return put(input.bytes.data.get() + copied.offset, copied.size) ? "" : "write";
    }
    Buffer chunk;
    size_t chunkSize = (size_t)std::min<uint64_t>(COPY_CHUNK, copied.size);
    if (Problem problem = allocateBuffer(chunk, chunkSize, job, "a copy buffer"); !problem.empty())
        return problem;
    uint64_t at = copied.offset, left = copied.size;
    while (left > 0) {
        size_t want = (size_t)std::min<uint64_t>(left, chunkSize);
        ssize_t got = pread(input.fd, chunk.data.get(), want, (off_t)at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return "cannot read the file (" + systemReason(errno) + ")";
        if (got == 0) return "the file ended while its image was copied";
        if (!put(chunk.data.get(), (size_t)got)) return "write";
        at += (uint64_t)got;
        left -= (uint64_t)got;
        if (stopRequested()) return "interrupted";
    }
    return {};
}

// The one place a page's G4 data goes into an output untouched. TIFF takes it as its one strip;
// CALS Type 1 goes through passG4IntoCals1.
bool passThroughG4(const Input &input, Kind to, const PassThrough &options, const WriteWith &write,
                   Problem &problem)
{
    if (to == Kind::Cals1) return passG4IntoCals1(input, options, write, problem);
    if (to != Kind::Tiff) return false;
    PdfG4Page found;
    if (!findPdfG4Page(input, options.page, options.limits, found)) return false;
    uint64_t coded = std::min(found.image.storedBytes, found.limit);
    if (!takeMemory(options.job, coded)) {
        problem = outOfMemory("the page's G4 data");
        return true;
    }
    std::vector<uint8_t> bytes;
    bytes.reserve((size_t)coded);
    problem = copyPdfG4Page(found, [&](const uint8_t *data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    });
    if (problem.empty()) {
        Bitmap facts; // the tags only
        facts.width = (int32_t)found.image.width;
        facts.height = (int32_t)found.image.height;
        facts.dpi = options.dpi ? *options.dpi : found.image.dpi;
        facts.viewPerspective = found.image.viewPerspective;
        facts.calsRecords = std::move(found.header.calsRecords);
        problem = write([&](int fd, const std::string &name) {
            return writeRawG4Tiff(fd, name, facts, bytes.data(), bytes.size(),
                                  !found.image.blackIsCodedBlack);
        });
    }
    giveMemory(options.job, coded);
    return true;
}

} // namespace pavo
