// PNG through libpng. libpng reports errors by longjmp, so the functions that call it keep no
// object with a destructor alive between the setjmp and the libpng calls: everything that owns
// memory lives in the caller's frame.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <libdeflate.h>
#include <png.h>
#include <unistd.h>

#include "byte_order.h"
#include "cals_header_records.h"
#include "header_records.h"
#include "image_io.h"
#include "worker_pool.h"
#include "write_all.h"
#include "zlib_pieces.h"

namespace pavo {

namespace {

constexpr double METRES_PER_INCH = 0.0254;

// The file as the command writes it: signature, IHDR, pHYs, eXIf, the pixels' zlib stream in
// IDAT chunks, IEND.
constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t IHDR_SIZE = 13;
constexpr uint8_t PNG_GREY = 0;
constexpr size_t PHYS_SIZE = 9;
constexpr uint8_t PHYS_UNIT_METRE = 1;
// Rows are deflated in pieces of about this many bytes, apart and in parallel; the pieces'
// lost history costs a few tenths of a percent.
constexpr size_t DEFLATE_PIECE = 128 * 1024;
// With the Up filter below, libdeflate's level 4 makes files smaller than zlib's level 6 does
// without a filter, at a sixth of its time (measured on drawings and text pages).
constexpr int DEFLATE_LEVEL = 4;
constexpr uint8_t FILTER_UP = 2;
// A grey preview's level: the levels from 1 to 6 took the same time on the E-size drawing's
// preview and made files within 3% of each other.
constexpr int GREY_DEFLATE_LEVEL = DEFLATE_LEVEL;
// More workers than this gain little on a 1-bit image and only take memory.
constexpr uint32_t DEFLATE_MAX_WORKERS = 8;

// A minimal Exif block: a big-endian TIFF header and one IFD holding the Orientation tag and,
// where asked, the resolution as rationals in inches, the values past the IFD.
constexpr uint16_t EXIF_ORIENTATION_TAG = 0x0112;
constexpr uint16_t EXIF_X_RESOLUTION_TAG = 0x011A;
constexpr uint16_t EXIF_Y_RESOLUTION_TAG = 0x011B;
constexpr uint16_t EXIF_RESOLUTION_UNIT_TAG = 0x0128;
constexpr uint16_t EXIF_TYPE_SHORT = 3;
constexpr uint16_t EXIF_TYPE_RATIONAL = 5;
constexpr uint16_t EXIF_UNIT_INCH = 2;
constexpr size_t EXIF_IFD_OFFSET = 8;
constexpr size_t EXIF_ENTRY_SIZE = 12;
constexpr size_t EXIF_RATIONAL_SIZE = 8;
// A resolution's rational: ten-thousandths of a dot per inch.
constexpr double EXIF_RESOLUTION_DENOMINATOR = 10000;

// Exif says its byte order in its first two bytes, "MM" or "II".
uint16_t exif16(const uint8_t *p, bool big) { return big ? loadBE16(p) : loadLE16(p); }
uint32_t exif32(const uint8_t *p, bool big) { return big ? loadBE32(p) : loadLE32(p); }

std::vector<uint8_t> makeExif(int32_t perspective, const Resolution *resolution)
{
    const uint16_t entries = resolution ? 4 : 1;
    const size_t ifdEnd = EXIF_IFD_OFFSET + 2 + entries * EXIF_ENTRY_SIZE + 4;
    std::vector<uint8_t> exif(ifdEnd + (resolution ? 2 * EXIF_RATIONAL_SIZE : 0));
    uint8_t *p = exif.data();
    p[0] = 'M';
    p[1] = 'M';
    storeBE16(p + 2, 42);
    storeBE32(p + 4, (uint32_t)EXIF_IFD_OFFSET);
    storeBE16(p + 8, entries);
    uint8_t *entry = p + EXIF_IFD_OFFSET + 2;
    // In the order of their tags, as TIFF's IFDs are.
    auto shortEntry = [&](uint16_t tag, uint16_t value) {
        storeBE16(entry, tag);
        storeBE16(entry + 2, EXIF_TYPE_SHORT);
        storeBE32(entry + 4, 1);
        storeBE16(entry + 8, value);
        entry += EXIF_ENTRY_SIZE;
    };
    size_t valueAt = ifdEnd;
    auto rationalEntry = [&](uint16_t tag, double dpi) {
        storeBE16(entry, tag);
        storeBE16(entry + 2, EXIF_TYPE_RATIONAL);
        storeBE32(entry + 4, 1);
        storeBE32(entry + 8, (uint32_t)valueAt);
        entry += EXIF_ENTRY_SIZE;
        double scaled = std::min(dpi * EXIF_RESOLUTION_DENOMINATOR, (double)UINT32_MAX);
        storeBE32(p + valueAt, (uint32_t)std::llround(scaled));
        storeBE32(p + valueAt + 4, (uint32_t)EXIF_RESOLUTION_DENOMINATOR);
        valueAt += EXIF_RATIONAL_SIZE;
    };
    shortEntry(EXIF_ORIENTATION_TAG, (uint16_t)perspective);
    if (resolution) {
        rationalEntry(EXIF_X_RESOLUTION_TAG, resolution->x);
        rationalEntry(EXIF_Y_RESOLUTION_TAG, resolution->y);
        shortEntry(EXIF_RESOLUTION_UNIT_TAG, EXIF_UNIT_INCH);
    }
    storeBE32(entry, 0); // no further IFD
    return exif;
}

// The Orientation of IFD0, or 0 when the block has none.
int32_t exifOrientation(const uint8_t *exif, size_t size)
{
    if (size < EXIF_IFD_OFFSET) return 0;
    bool big;
    if (exif[0] == 'M' && exif[1] == 'M')
        big = true;
    else if (exif[0] == 'I' && exif[1] == 'I')
        big = false;
    else
        return 0;
    uint32_t ifd = exif32(exif + 4, big);
    if (ifd > size || size - ifd < 2) return 0;
    uint16_t count = exif16(exif + ifd, big);
    for (uint32_t i = 0; i < count; ++i) {
        size_t at = ifd + 2 + (size_t)i * EXIF_ENTRY_SIZE;
        if (at + EXIF_ENTRY_SIZE > size) return 0;
        if (exif16(exif + at, big) == EXIF_ORIENTATION_TAG &&
            exif16(exif + at + 2, big) == EXIF_TYPE_SHORT) {
            uint16_t value = exif16(exif + at + 8, big);
            return value >= 1 && value <= 8 ? value : 0;
        }
    }
    return 0;
}

struct PngJob {
    FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    Bitmap *image = nullptr;
    ImageHeader *header = nullptr;
    const ReadOptions *options = nullptr;
    JobMemory *memory = nullptr;         // what libpng's and the job's buffers count against
    Buffer rows;                         // one row as libpng delivers it
    bool blackIndex[256] = {};           // a palette's entries that are black (reading.h)
    const char *failure = "damaged PNG"; // what a libpng error means for this job
    Problem problem;
};

void onError(png_structp png, png_const_charp message)
{
    auto *job = static_cast<PngJob *>(png_get_error_ptr(png));
    job->problem = job->memory && job->memory->refused ? outOfMemory("the PNG's rows")
                                                       : std::string(job->failure) + ": " + message;
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// libpng's own buffers (its rows, the inflater's window) count against the job, so that a very
// wide image is refused before they are taken. Each block keeps its size in front of it.
constexpr size_t BLOCK_HEADER = alignof(std::max_align_t);

png_voidp countedMalloc(png_structp png, png_alloc_size_t size)
{
    auto *memory = static_cast<JobMemory *>(png_get_mem_ptr(png));
    if (size > SIZE_MAX - BLOCK_HEADER || !takeMemory(memory, size)) return nullptr;
    auto *block = static_cast<uint8_t *>(std::malloc(size + BLOCK_HEADER));
    if (!block) {
        giveMemory(memory, size);
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    return block + BLOCK_HEADER;
}

void countedFree(png_structp png, png_voidp pointer)
{
    if (!pointer) return;
    uint8_t *block = static_cast<uint8_t *>(pointer) - BLOCK_HEADER;
    png_alloc_size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    giveMemory(static_cast<JobMemory *>(png_get_mem_ptr(png)), size);
    std::free(block);
}

// The CALS header's records, one tEXt chunk each (header_records.h).
void readPngRecords(png_textp texts, int count, CalsRecords &records)
{
    CalsRecords read(CALS_HEADER_RECORDS);
    bool found = false;
    for (int i = 0; i < count; ++i) {
        if (texts[i].compression != PNG_TEXT_COMPRESSION_NONE || !texts[i].key) continue;
        int32_t number = pngRecordNumber(texts[i].key);
        std::string text(texts[i].text ? texts[i].text : "", texts[i].text_length);
        if (number >= 0 && recordFromText(text, read[(size_t)number])) found = true;
    }
    if (!found) return;
    for (std::string &record : read)
        if (record.empty()) recordFromText("", record);
    records = std::move(read);
}

bool readInner(PngJob &job)
{
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_init_io(job.png, job.file);
    // The command's own limits apply; libpng's default would stop at a million rows.
    png_set_user_limits(job.png, 0x7fffffff, 0x7fffffff);
    png_read_info(job.png, job.info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(job.png, job.info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    Bitmap &image = *job.image;
    ImageHeader &header = *job.header;
    header.width = width;
    header.height = height;
    png_uint_32 xPerUnit = 0, yPerUnit = 0;
    int unit = 0;
    if (png_get_pHYs(job.png, job.info, &xPerUnit, &yPerUnit, &unit) &&
        unit == PNG_RESOLUTION_METER && xPerUnit > 0 && yPerUnit > 0)
        header.resolution = {measuredDpi(xPerUnit * METRES_PER_INCH),
                             measuredDpi(yPerUnit * METRES_PER_INCH)};
    png_bytep exif = nullptr;
    png_uint_32 exifSize = 0;
    if (png_get_eXIf_1(job.png, job.info, &exifSize, &exif) && exif) {
        int32_t orientation = exifOrientation(exif, exifSize);
        if (orientation) header.viewPerspective = orientation;
    }
    png_textp texts = nullptr;
    int textCount = png_get_text(job.png, job.info, &texts, nullptr);
    readPngRecords(texts, textCount, header.calsRecords);
    if (!job.options->admit) return true;

    bool bilevel = colour == PNG_COLOR_TYPE_GRAY && depth == 1 &&
                   !png_get_valid(job.png, job.info, PNG_INFO_tRNS);
    // Admitted before libpng takes its rows: two of the file's own width (the row being
    // unfiltered and the one before) beside the one it hands over, grey and alpha at 8 bits.
    size_t fileChannels = colour == PNG_COLOR_TYPE_GRAY_ALPHA  ? 2
                          : colour == PNG_COLOR_TYPE_RGB       ? 3
                          : colour == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                                                               : 1;
    bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(job.png, job.info, PNG_INFO_tRNS);
    // A palette's indices come a byte each, and each entry is black or white by the palette rule.
    const bool palette = colour == PNG_COLOR_TYPE_PALETTE;
    size_t channels = alpha && !palette ? 2 : 1;
    size_t rowBytes = bilevel ? ((size_t)width + 7) / 8 : (size_t)width * channels;
    size_t fileRowBytes = ((size_t)width * (size_t)depth * fileChannels + 7) / 8 + 1;
    header.working = rowBytes + 2 * fileRowBytes;
    job.problem = (*job.options->admit)(header);
    if (!job.problem.empty()) return false;
    if (palette) {
        png_colorp entries = nullptr;
        int count = 0;
        png_bytep opacity = nullptr;
        int opacities = 0;
        png_get_PLTE(job.png, job.info, &entries, &count);
        if (png_get_valid(job.png, job.info, PNG_INFO_tRNS))
            png_get_tRNS(job.png, job.info, &opacity, &opacities, nullptr);
        for (int i = 0; i < count && i < 256; ++i) {
            const png_color &c = entries[i];
            const bool opaque = i >= opacities || opacity[i] >= GREY_MIDDLE;
            job.blackIndex[i] = opaque && colourLevel(c.red, c.green, c.blue) < GREY_MIDDLE;
        }
        png_set_packing(job.png);
        png_read_update_info(job.png, job.info);
        if (png_get_channels(job.png, job.info) != 1 ||
            png_get_rowbytes(job.png, job.info) > rowBytes) {
            job.problem = "damaged PNG: rows of an unexpected size";
            return false;
        }
    } else if (!bilevel) {
        png_set_expand(job.png);
        png_set_strip_16(job.png);
        if (colour & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(job.png, 1, -1, -1);
        png_read_update_info(job.png, job.info);
        if (png_get_channels(job.png, job.info) != channels ||
            png_get_rowbytes(job.png, job.info) > rowBytes) {
            job.problem = "damaged PNG: rows of an unexpected size";
            return false;
        }
    }
    job.problem = allocateBitmap(image, (int32_t)width, (int32_t)height);
    if (!job.problem.empty()) return false;
    image.resolution = header.resolution;
    image.viewPerspective = header.viewPerspective;
    job.problem = allocateBuffer(job.rows, rowBytes, job.memory, "the PNG's rows");
    if (!job.problem.empty()) return false;
    uint8_t *row = job.rows.data.get();

    // An interlaced image comes as seven smaller ones, each row of which is spread over the
    // raster as it arrives, so that no more than a row is ever held.
    int passes = interlace == PNG_INTERLACE_NONE ? 1 : PNG_INTERLACE_ADAM7_PASSES;
    for (int pass = 0; pass < passes; ++pass) {
        png_uint_32 columns = passes == 1 ? width : PNG_PASS_COLS(width, pass);
        png_uint_32 rowsOfPass = passes == 1 ? height : PNG_PASS_ROWS(height, pass);
        if (columns == 0 || rowsOfPass == 0) continue; // libpng skips an empty pass
        for (png_uint_32 r = 0; r < rowsOfPass; ++r) {
            png_read_row(job.png, row, nullptr);
            auto y = (int32_t)(passes == 1 ? r : PNG_ROW_FROM_PASS_ROW(r, pass));
            if (bilevel && passes == 1) {
                // The common bilevel PNG goes row for row, without widening its pixels to bytes.
                storeRow(image, y, row, ((size_t)width + 7) / 8, true); // 0 is black
                continue;
            }
            for (png_uint_32 c = 0; c < columns; ++c) {
                auto x = (int32_t)(passes == 1 ? c : PNG_COL_FROM_PASS_COL(c, pass));
                bool dark, opaque = true;
                if (bilevel) {
                    dark = !(row[c / 8] & (0x80 >> (c % 8)));
                } else if (palette) {
                    dark = job.blackIndex[row[c]];
                } else {
                    const uint8_t *p = row + (size_t)c * channels;
                    dark = p[0] < GREY_MIDDLE;
                    opaque = channels < 2 || p[1] >= GREY_MIDDLE;
                }
                if (dark && opaque) image.set(x, y);
            }
        }
    }
    return true;
}

// The chunk's length, type, data and CRC, appended.
void appendChunk(std::vector<uint8_t> &out, const char (&type)[5], const uint8_t *data, size_t size)
{
    uint8_t frame[8];
    storeBE32(frame, (uint32_t)size);
    std::memcpy(frame + 4, type, 4);
    out.insert(out.end(), frame, frame + sizeof frame);
    if (size) out.insert(out.end(), data, data + size);
    uint32_t crc = libdeflate_crc32(0, frame + 4, 4);
    if (size) crc = libdeflate_crc32(crc, data, size);
    uint8_t check[4];
    storeBE32(check, crc);
    out.insert(out.end(), check, check + sizeof check);
}

// As for TIFF, records that say nothing the module would not write again are not kept.
void appendPngRecords(std::vector<uint8_t> &out, const CalsRecords &records)
{
    if (recordsAreDefault(records)) return;
    for (size_t i = 0; i < records.size() && i < CALS_HEADER_RECORDS; ++i) {
        RecordPieces pieces = recordPieces(records[i]);
        if (pieces.text.empty() || unprintableRecords({records[i]})) continue;
        std::string data = pngRecordKeyword((int32_t)i);
        data += '\0';
        data += pieces.text;
        appendChunk(out, "tEXt", (const uint8_t *)data.data(), data.size());
    }
}

} // namespace

bool isPng(const uint8_t *head, size_t size)
{
    return size >= sizeof PNG_SIGNATURE &&
           std::memcmp(head, PNG_SIGNATURE, sizeof PNG_SIGNATURE) == 0;
}

Problem readPng(const Input &input, ImageHeader &header, Bitmap &image, const ReadOptions &options)
{
    InputStream file(inputStream(input));
    if (!file) return "cannot read the file (" + systemReason(errno) + ")";
    PngJob job;
    job.file = file.get();
    job.header = &header;
    job.options = &options;
    job.memory = options.job;
    Bitmap read;
    job.image = &read;
    job.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &job, onError, onWarning, job.memory,
                                       countedMalloc, countedFree);
    if (!job.png) return outOfMemory("the PNG reader");
    job.info = png_create_info_struct(job.png);
    bool done = job.info && readInner(job);
    png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
    if (!done) return job.problem.empty() ? "damaged PNG" : job.problem;
    image = std::move(read);
    return {};
}

Problem readGreyPng(const Input &input, GreyImage &image, JobMemory *job)
{
    InputStream file(inputStream(input));
    if (!file) return "cannot read the file (" + systemReason(errno) + ")";
    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&read, file.get()))
        return std::string("damaged PNG: ") + read.message;
    read.format = PNG_FORMAT_GRAY;
    const size_t bytes = PNG_IMAGE_SIZE(read);
    if (!takeMemory(job, bytes)) {
        png_image_free(&read);
        return outOfMemory("the PNG's pixels");
    }
    image.width = (int32_t)read.width;
    image.height = (int32_t)read.height;
    image.pixels.resize(bytes);
    const bool done = png_image_finish_read(&read, nullptr, image.pixels.data(), 0, nullptr);
    giveMemory(job, bytes);
    if (!done) return std::string("damaged PNG: ") + read.message;
    return {};
}

namespace {

// What a PNG of grey rows is: its size, bits per pixel, resolution and view perspective.
struct PngShape {
    int32_t width, height;
    uint8_t bitDepth;
    Resolution resolution;
    int32_t viewPerspective;
    int level;                  // libdeflate's
    const CalsRecords *records; // a CALS header's, in tEXt chunks; none for a preview
};

// Row r behind its filter byte, rowBytes + 1 bytes at `to`; called on any worker.
using FilterRow = std::function<void(size_t r, uint8_t *to)>;

Problem writePngRows(int fd, const PngShape &image, size_t rowBytes, const FilterRow &filterRow,
                     JobMemory *memory, uint32_t workers)
{
    const size_t filteredRow = rowBytes + 1; // each row behind its filter byte
    const size_t rowsPerPiece = std::max<size_t>(1, DEFLATE_PIECE / filteredRow);
    const size_t pieces = ((size_t)image.height + rowsPerPiece - 1) / rowsPerPiece;

    Problem problem;
    std::vector<uint8_t> head(PNG_SIGNATURE, PNG_SIGNATURE + sizeof PNG_SIGNATURE);
    uint8_t header[IHDR_SIZE];
    storeBE32(header, (uint32_t)image.width);
    storeBE32(header + 4, (uint32_t)image.height);
    header[8] = image.bitDepth;
    header[9] = PNG_GREY;
    header[10] = header[11] = header[12] = 0; // deflate, the five filters, no interlacing
    appendChunk(head, "IHDR", header, sizeof header);
    if (image.resolution.known()) {
        auto perMetre = [](double dpi) {
            return (uint32_t)std::min<double>(std::lround(dpi / METRES_PER_INCH), INT32_MAX);
        };
        uint8_t phys[PHYS_SIZE];
        storeBE32(phys, perMetre(image.resolution.x));
        storeBE32(phys + 4, perMetre(image.resolution.y));
        phys[8] = PHYS_UNIT_METRE;
        appendChunk(head, "pHYs", phys, sizeof phys);
    }
    if (image.viewPerspective != 1) {
        std::vector<uint8_t> exif = makeExif(image.viewPerspective, nullptr);
        appendChunk(head, "eXIf", exif.data(), exif.size());
    }
    if (image.records) appendPngRecords(head, *image.records);
    int writeError = 0;
    auto writePieces = [&](iovec *pieces, size_t count) {
        if (writeError) return false;
        if (!writeAll(fd, pieces, count)) writeError = errno ? errno : EIO;
        return writeError == 0;
    };
    iovec headPiece{head.data(), head.size()};
    writePieces(&headPiece, 1);

    auto make = [&](size_t index, std::vector<uint8_t> &bytes) {
        size_t first = index * rowsPerPiece;
        size_t rows = std::min(rowsPerPiece, (size_t)image.height - first);
        bytes.resize(rows * filteredRow);
        for (size_t r = first; r < first + rows; ++r)
            filterRow(r, bytes.data() + (r - first) * filteredRow);
    };
    auto take = [&](const uint8_t *data, size_t size) {
        uint8_t frame[8];
        storeBE32(frame, (uint32_t)size);
        std::memcpy(frame + 4, "IDAT", 4);
        uint32_t crc = libdeflate_crc32(0, frame + 4, 4);
        uint8_t check[4];
        storeBE32(check, libdeflate_crc32(crc, data, size));
        iovec chunk[3] = {
            {frame, sizeof frame}, {const_cast<uint8_t *>(data), size}, {check, sizeof check}};
        return writePieces(chunk, 3);
    };
    DeflateSettings settings;
    settings.level = image.level;
    settings.workers = (uint32_t)pool::workersFor(workers, pieces, DEFLATE_MAX_WORKERS);
    // The pieces in flight and each worker's coder, counted against the job; with too little
    // room for many workers, one does the work.
    uint64_t counted = deflateBytes(settings.workers, rowsPerPiece * filteredRow);
    if (!takeMemory(memory, counted)) {
        settings.workers = 1;
        counted = deflateBytes(1, rowsPerPiece * filteredRow);
        if (!takeMemory(memory, counted)) return outOfMemory("the PNG's deflate");
    }
    if (!writeError) problem = deflatePieces(pieces, make, take, settings);
    giveMemory(memory, counted);
    std::vector<uint8_t> end;
    appendChunk(end, "IEND", nullptr, 0);
    iovec endPiece{end.data(), end.size()};
    if (problem.empty()) writePieces(&endPiece, 1);
    if (writeError) return "could not write the file (" + systemReason(writeError) + ")";
    return problem;
}

} // namespace

Problem writePng(int fd, const Bitmap &image, JobMemory *memory, uint32_t workers)
{
    const size_t rowBytes = ((size_t)image.width + 7) / 8;
    // Every row is filtered Up: a drawing's rows mostly repeat the row above, which leaves
    // zeros. PNG's grey 0 is black, the raster's 1 is, so that the filtered byte, the PNG row's
    // byte less the one above, is the raster's byte above less its own.
    auto filterRow = [&](size_t r, uint8_t *to) {
        const uint8_t *from = image.row((int32_t)r);
        *to++ = FILTER_UP;
        if (r == 0) {
            for (size_t i = 0; i < rowBytes; ++i)
                to[i] = (uint8_t)~from[i]; // above the first row all is 0
        } else {
            const uint8_t *above = image.row((int32_t)r - 1);
            for (size_t i = 0; i < rowBytes; ++i)
                to[i] = (uint8_t)(above[i] - from[i]);
        }
    };
    const PngShape shape{image.width,           image.height,  1, image.resolution,
                         image.viewPerspective, DEFLATE_LEVEL, &image.calsRecords};
    return writePngRows(fd, shape, rowBytes, filterRow, memory, workers);
}

Problem writeGreyPng(int fd, const GreyImage &image, JobMemory *memory, uint32_t workers)
{
    const size_t rowBytes = (size_t)image.width;
    // Filtered Up as well: a preview's white margins and the rows of a drawing's lines repeat.
    auto filterRow = [&](size_t r, uint8_t *to) {
        const uint8_t *from = image.row((int32_t)r);
        *to++ = FILTER_UP;
        if (r == 0) {
            std::memcpy(to, from, rowBytes);
        } else {
            const uint8_t *above = image.row((int32_t)r - 1);
            for (size_t i = 0; i < rowBytes; ++i)
                to[i] = (uint8_t)(from[i] - above[i]);
        }
    };
    const PngShape shape{image.width,           image.height,       8,      image.resolution,
                         image.viewPerspective, GREY_DEFLATE_LEVEL, nullptr};
    return writePngRows(fd, shape, rowBytes, filterRow, memory, workers);
}

std::vector<uint8_t> exifBlock(int32_t perspective, const Resolution *resolution)
{
    return makeExif(perspective, resolution);
}

} // namespace pavo
