/*
 * Carries a page's G4 bytes from an input to an output without decoding them. A finder fills a
 * CopiedPage with the page's facts and the place of its bytes; a writer then makes the header or
 * tags from those facts and has copyG4 feed the bytes through a sink. The page keeps a pointer to
 * its Input, which has to stay alive and open until the copy is done. Write errors are kept by the
 * sink's owner, read errors come back as the Problem, and readFailed tells the two apart.
 */
#include "g4_copy.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "cals_header_records.h"
#include "header_records.h"
#include "image_io.h"
#include "module_host.h"
#include "pavocals.h"
#include "pdf_pages.h"
#include "stop.h"
#include "write_all.h"

namespace pavo {

namespace {

// Copied bytes pass through a buffer of this size.
constexpr size_t COPY_CHUNK = 64 * 1024;

int32_t viewOrUpright(int32_t perspective)
{
    // A value outside 1 to 8, such as 0 from a blank field, counts as upright.
    return perspective >= 1 && perspective <= 8 ? perspective : 1;
}

} // namespace

// Nothing is put into found until the checks have passed, so a false leaves it as it was. The
// reason for a refusal is dropped, because the usual reading of the page will meet it again.
bool findCals1Body(const Input &input, int32_t, const Limits &limits, CopiedPage &found)
{
    // The body is located from the file's size and later read with pread, and standard input has
    // no such file behind it.
    if (input.fromStandardInput()) return false;
    ImageHeader header;
    Bitmap none;
    if (!readModuleFile(input, header, none, ReadOptions{}).empty()) return false;
    if (header.formatCode != FMT_CALS_TYPE1) return false;
    if (!checkSize(header.width, header.height, limits).empty()) return false;
    struct stat about;
    if (fstat(input.fd, &about) != 0) return false;
    uint64_t offset = 0, size = 0;
    // The body's place follows from the file's length, not from a field of the header.
    if (!cals1Body((uint64_t)about.st_size, offset, size)) return false;
    found.from = Kind::Cals1;
    found.width = (int32_t)header.width;
    found.height = (int32_t)header.height;
    // An unreadable density is no resolution.
    if (header.resolution.known()) found.resolution = header.resolution;
    found.viewPerspective = viewOrUpright(header.viewPerspective);
    found.records = std::move(header.calsRecords);
    found.input = &input;
    found.offset = offset;
    found.size = size;
    return true;
}

bool findTiffStrip(const Input &input, int32_t page, const Limits &limits, CopiedPage &found)
{
    G4Strip strip;
    if (!findG4Strip(input, page, strip)) return false;
    if (!checkSize(strip.width, strip.height, limits).empty()) return false;
    found.from = Kind::Tiff;
    found.width = strip.width;
    found.height = strip.height;
    found.resolution = strip.resolution;
    found.viewPerspective = strip.viewPerspective;
    found.blackIs1 = strip.blackIs1;
    found.records = std::move(strip.records);
    found.input = &input;
    found.offset = strip.offset;
    found.size = strip.size;
    return true;
}

bool findPdfPage(const Input &input, int32_t page, const Limits &limits, CopiedPage &found)
{
    PdfG4Page g4;
    if (!findPdfG4Page(input, page, limits, g4)) return false;
    found.from = Kind::Pdf;
    found.width = (int32_t)g4.image.width;
    found.height = (int32_t)g4.image.height;
    found.resolution = g4.header.resolution;
    found.viewPerspective = g4.header.viewPerspective;
    // The PDF side says whether black is coded as black; blackIs1 is the opposite statement.
    found.blackIs1 = !g4.image.blackIsCodedBlack;
    found.records = g4.header.calsRecords;
    found.input = &input;
    found.size = g4.image.storedBytes; // the stream's length, copied as it is
    // Moved last, since the lines above still read g4. Having pdfPage set is what sends copyBytes
    // to the PDF reader, so offset is not needed.
    found.pdfPage = std::move(g4);
    return true;
}

namespace {

Problem copyBytes(CopiedPage &page, JobMemory *job, const G4Sink &sink);

} // namespace

// Wraps the sink to note whether it refused. A refusal may still end in an empty Problem, so
// success here does not prove that the bytes were written: a sink that can fail must record its
// own error, as put does in writeCopiedCals1.
Problem copyG4(CopiedPage &page, JobMemory *job, const G4Sink &sink)
{
    // A failed write stops the copy; the writer tells it. Any other failure is the input's.
    bool refused = false;
    G4Sink watched = [&](const uint8_t *data, size_t size) {
        if (sink(data, size)) return true;
        refused = true;
        return false;
    };
    Problem problem = copyBytes(page, job, watched);
    page.readFailed = !problem.empty() && !refused;
    return problem;
}

namespace {

Problem copyBytes(CopiedPage &page, JobMemory *job, const G4Sink &sink)
{
    if (page.pdfPage) return copyPdfG4Page(*page.pdfPage, sink);
    const Input &input = *page.input;
    if (input.fromStandardInput()) {
        // The span was taken from what the file said of itself, so it is checked against the bytes
        // at hand before the sink sees them.
        if (page.offset + page.size > input.length) return "the input ends early";
        sink(input.bytes.data.get() + page.offset, page.size);
        return {};
    }
    Buffer chunk;
    // A page smaller than the chunk gets a buffer of its own size. One of 150000 bytes goes
    // through in pieces of 65536, 65536 and 18928.
    size_t chunkSize = (size_t)std::min<uint64_t>(COPY_CHUNK, page.size);
    if (Problem problem = allocateBuffer(chunk, chunkSize, job, "a copy buffer"); !problem.empty())
        return problem;
    uint64_t at = page.offset, left = page.size;
    while (left > 0) {
        size_t want = (size_t)std::min<uint64_t>(left, chunkSize);
        ssize_t got = pread(input.fd, chunk.data.get(), want, (off_t)at);
        // A signal before any byte was read changes neither at nor left, so the same read is tried
        // again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return "cannot read the file (" + systemReason(errno) + ")";
        // Without this a file cut short after it was measured would loop here forever, as left
        // would no longer shrink.
        if (got == 0) return "the file ended while its image was copied";
        // Empty on purpose: the sink's owner holds the write error, and copyG4 has noted the
        // refusal.
        if (!sink(chunk.data.get(), (size_t)got)) return {};
        at += (uint64_t)got;
        left -= (uint64_t)got;
        if (stopRequested()) return "interrupted";
    }
    return {};
}

} // namespace

Problem setCopiedRecords(CopiedPage &page, const std::vector<HeaderSet> &sets)
{
    Bitmap facts; // what a header made for the page says
    facts.width = page.width;
    facts.height = page.height;
    facts.resolution = page.resolution;
    facts.viewPerspective = page.viewPerspective;
    // page.records is both the source and the result, so the writers afterwards find the merged
    // records in the page.
    return recordsWithSets(page.records, sets, facts, page.records);
}

bool cals1TakesCopy(const CopiedPage &page)
{
    // The header holds one density; a page whose rows and columns differ is decoded and fitted.
    if (page.blackIs1 || (page.resolution.known() && !page.resolution.isSquare())) return false;
    // A trial header, thrown away: it only shows whether the size and view can be stated. The
    // density is given as 0 because it plays no part in this question.
    uint8_t header[CALS_HEADER_BYTES];
    return calsFormatHeader(header, 1, page.width, page.height, page.viewPerspective, 0) ==
           CALS_RECORDS_OK;
}

Problem writeCopiedCals1(const WriteTarget &target, CopiedPage &page,
                         const std::vector<HeaderSet> &sets)
{
    uint8_t header[CALS_HEADER_BYTES];
    // x alone is enough, since cals1TakesCopy turns away pages whose x and y differ. 299.72 is
    // written as 300.
    int32_t dpi = (int32_t)std::lround(page.resolution.x);
    if (calsFormatHeader(header, 1, page.width, page.height, page.viewPerspective, dpi) !=
        CALS_RECORDS_OK)
        return "the image is larger than a CALS header can say";
    if (Problem problem = carryHeaderRecords(header, page.records, sets, target.warnings);
        !problem.empty())
        return problem;
    int error = 0;
    auto put = [&](const uint8_t *data, size_t size) {
        iovec piece{const_cast<uint8_t *>(data), size};
        if (writeAll(target.fd, &piece, 1)) return true;
        // error must not be 0 after a failed write, as the check at the end relies on it; EIO
        // stands in when errno says nothing.
        error = errno ? errno : EIO;
        return false;
    };
    Problem copied = put(header, sizeof header) ? copyG4(page, target.job, put) : Problem();
    // Looked at before copied, which is empty when put refused the data.
    if (error) return "could not write the file (" + systemReason(error) + ")";
    return copied;
}

Problem writeCopiedTiff(const WriteTarget &target, CopiedPage &page,
                        const std::vector<HeaderSet> &sets)
{
    if (Problem problem = setCopiedRecords(page, sets); !problem.empty()) return problem;
    // libtiff takes a strip whole.
    if (!takeMemory(target.job, page.size)) return outOfMemory("the page's G4 data");
    std::vector<uint8_t> bytes;
    // Reserved in full so that the inserts do not grow the vector, which would hold two copies at
    // once and exceed what was counted.
    bytes.reserve((size_t)page.size);
    Problem problem = copyG4(page, target.job, [&](const uint8_t *data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    });
    if (problem.empty()) {
        Bitmap facts; // the tags only
        facts.width = page.width;
        facts.height = page.height;
        facts.resolution = page.resolution;
        facts.viewPerspective = page.viewPerspective;
        facts.calsRecords = page.records;
        problem = writeRawG4Tiff(target.fd, target.name, facts, bytes.data(), bytes.size(),
                                 page.blackIs1);
    }
    giveMemory(target.job, page.size);
    return problem;
}

} // namespace pavo
