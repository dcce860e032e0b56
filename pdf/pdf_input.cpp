/*
 * Turns a page of a PDF that shows one bilevel image into a bitmap, or hands its stored G4 bytes
 * on unchanged. A request first gets the document through openPdf, which keeps it in the input for
 * later calls, then has the page examined, which also readies the image stream that the byte
 * reading needs. Reading then fills the header, asks for admission, decodes by the image's coding
 * into a local bitmap, puts black at 1 and cuts out the shown part. G3 goes through libtiff by way
 * of a TIFF built in memory, and the callbacks for that share a MemoryFile and a message kept per
 * thread.
 */
#include "pdf_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <tiffio.h>
#include <vector>

#include "cals_header_records.h"
#include "header_records.h"
#include "pavofax.h"
#include "pdf_read.h"
#include "write_all.h"

namespace pavo {

namespace {

// Standard input has already been gathered in memory, and qpdf reads that buffer in place, so the
// input's bytes must outlive the document. Otherwise the stream is handed over: openDocument tells
// qpdf to close it.
Problem openPdfOnce(const Input &input, pdf::DocumentHandle &document)
{
    if (input.fromStandardInput())
        return pdf::openDocument(input.bytes.data.get(), input.length, input.name, input.password,
                                 document);
    FILE *stream = inputStream(input);
    if (!stream) return "cannot read the file (" + systemReason(errno) + ")";
    return pdf::openDocument(stream, input.name, input.password, document);
}

// The document of the input, opened on its first use and kept with the input for its other
// pages: opening parses the cross-reference table and walks the page tree, and a document of
// 2,000 pages opened for each took 112 s to convert.
using SharedDocument = std::shared_ptr<pdf::Document>;
Problem openPdf(const Input &input, SharedDocument &document)
{
    // The input holds the document without its type; only openPdf stores it here, so the cast back
    // is to the type that was put in.
    if (input.pages) {
        document = std::static_pointer_cast<pdf::Document>(input.pages);
        return {};
    }
    pdf::DocumentHandle opened;
    if (Problem problem = openPdfOnce(input, opened); !problem.empty()) return problem;
    // The closer travels with the pointer because pdf::Document is defined only in the reader's
    // own source and cannot be deleted from here. A failed open returns before this, leaving
    // input.pages empty, so a later call tries again.
    document = SharedDocument(opened.release(), pdf::DocumentCloser{});
    input.pages = document;
    return {};
}

// A size of 0 also stands for a failed fstat. Callers use the result as the most coded bytes a
// page may have.
uint64_t inputSize(const Input &input)
{
    if (input.fromStandardInput()) return input.length;
    struct stat about;
    return fstat(input.fd, &about) == 0 ? (uint64_t)about.st_size : 0;
}

// The page's coded or decoded bytes, at most the file's size (coded) or the rows' (decoded).
Problem imageBytes(pdf::Document &document, int32_t page, const pdf::PageImage &image,
                   uint64_t limit, std::vector<uint8_t> &bytes)
{
    // The stored length is only what the file's dictionary claims, so the limit caps it before
    // memory is reserved: a claim of 4 GB in a 1 MB file reserves 1 MB.
    bytes.reserve((size_t)std::min(image.storedBytes, limit));
    return pdf::pageImageBytes(document, page, image, limit, [&](const uint8_t *data, size_t size) {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    });
}

// Each row is inverted in place, source and destination being the same bytes.
void invertRows(Bitmap &image)
{
    for (int32_t y = 0; y < image.height; ++y)
        putBytes(image.row(y), image.row(y), (size_t)image.bytesPerLine, true);
    // Inverting also turned the unused bits after the last pixel, which must go back to 0.
    clearRowTails(image);
}

Problem decodeG4(const std::vector<uint8_t> &bytes, Bitmap &image, uint32_t workers)
{
    // The codec takes a 32-bit length; a longer size would be cut short by the cast below.
    if (bytes.size() > UINT32_MAX) return "the image's coded data is too long";
    FaxImageDesc desc{};
    desc.formatCode = FMT_FAX_G4;
    desc.width = image.width;
    desc.height = image.height;
    desc.bitsPerPixel = 1;
    RasterDesc raster = rasterOf(image, 1);
    int32_t result = FaxDecodeBytes(bytes.data(), (uint32_t)bytes.size(), &desc, &raster, workers);
    // Data that ends or breaks early is no failure: the rows decoded so far are kept and the
    // bitmap is marked, while other codes become the problem's text.
    if (result == FAX_INCOMPLETE)
        image.incomplete = true;
    else if (result != FAX_OK)
        return faxResultText(result);
    return {};
}

// libtiff's decoder of G3 over a TIFF made in memory around the coded bytes: its messages are
// this thread's.
thread_local std::string lastFaxError;

// Keeps the latest message only, cut to 511 characters, for decodeG3 to add to its own words.
void onFaxMessage(thandle_t, const char *, const char *format, va_list args)
{
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    lastFaxError = text;
}

int onFaxError(TIFF *, void *, const char *module, const char *format, va_list args)
{
    onFaxMessage(nullptr, module, format, args);
    return 1; // handled: not passed to the process-wide handler
}

// Warnings are dropped, and the 1 keeps them from the process-wide handler too.
int onFaxWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// The TIFF in memory and the one position that reads, writes and seeks share. It belongs to
// decodeG3 and outlives both TIFF handles opened on it.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t at = 0;
};

tmsize_t memoryRead(thandle_t handle, void *to, tmsize_t size)
{
    auto *file = static_cast<MemoryFile *>(handle);
    // A position at or past the end reads nothing, which also keeps the subtraction below from
    // wrapping.
    if (size < 0 || file->at >= file->bytes.size()) return 0;
    uint64_t n = std::min<uint64_t>((uint64_t)size, file->bytes.size() - file->at);
    std::memcpy(to, file->bytes.data() + file->at, n);
    file->at += n;
    return (tmsize_t)n;
}

tmsize_t memoryWrite(thandle_t handle, void *from, tmsize_t size)
{
    auto *file = static_cast<MemoryFile *>(handle);
    if (size < 0) return -1;
    // Grows the file only when the write passes its end; a gap left by an earlier seek is filled
    // with zeros by resize.
    if (file->at + (uint64_t)size > file->bytes.size())
        file->bytes.resize(file->at + (uint64_t)size);
    std::memcpy(file->bytes.data() + file->at, from, (size_t)size);
    file->at += (uint64_t)size;
    return size;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence)
{
    auto *file = static_cast<MemoryFile *>(handle);
    uint64_t base = whence == SEEK_CUR ? file->at : whence == SEEK_END ? file->bytes.size() : 0;
    // The offset is unsigned, so a step back arrives as a huge number and wraps to the right
    // place: from 100, an offset of -4 gives 96. A position past the end is allowed.
    file->at = base + offset;
    return file->at;
}

// Nothing is released on close, since the bytes written through the first handle are read through
// the second.
int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<MemoryFile *>(handle)->bytes.size(); }
// Answering 0 says the file cannot be mapped, so libtiff reads through memoryRead.
int memoryMap(thandle_t, void **, toff_t *) { return 0; }
void memoryUnmap(thandle_t, void *, toff_t) {}

TIFF *openMemory(MemoryFile &file, const char *mode)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (!options) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, onFaxError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, onFaxWarning, nullptr);
    TIFF *tiff = TIFFClientOpenExt("G3 data", mode, &file, memoryRead, memoryWrite, memorySeek,
                                   memoryClose, memorySize, memoryMap, memoryUnmap, options);
    // libtiff has taken the handlers over by the time the open returns, so the options can go
    // whether or not it succeeded.
    TIFFOpenOptionsFree(options);
    return tiff;
}

// G3 the way libtiff reads it: 1-D with EOLs as CCITT Group 3, 1-D with byte-aligned rows and
// no EOLs as modified Huffman, 2-D as Group 3 with its 2-D option.
Problem decodeG3(std::vector<uint8_t> &coded, const pdf::PageImage &page, Bitmap &image)
{
    // A message left by an earlier image on this thread would otherwise be given as the reason for
    // this one.
    lastFaxError.clear();
    auto failed = [](const char *what) {
        std::string text = what;
        if (!lastFaxError.empty()) text += " (" + lastFaxError + ")";
        return text;
    };
    MemoryFile file;
    uint16_t compression = COMPRESSION_CCITTFAX3;
    // For example, K 0 with aligned rows and no EOLs is read as modified Huffman; the same with
    // EOLs stays Group 3, with the fill bits option set below.
    if (page.k == 0 && !page.endOfLine && page.encodedByteAlign) compression = COMPRESSION_CCITTRLE;
    {
        TIFF *t = openMemory(file, "w");
        if (!t) return failed("cannot decode the G3 image");
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, (uint32_t)image.width);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, (uint32_t)image.height);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        // One strip holds the whole image, because the coded data is a single run with no row
        // offsets to split it by.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, (uint32_t)image.height);
        if (compression == COMPRESSION_CCITTFAX3)
            TIFFSetField(t, TIFFTAG_GROUP3OPTIONS,
                         (uint32_t)((page.k > 0 ? GROUP3OPT_2DENCODING : 0) |
                                    (page.encodedByteAlign ? GROUP3OPT_FILLBITS : 0)));
        // The coded bytes go in as they are, without being encoded again; the directory is written
        // only if they went in. The handle is closed before the result is looked at, so both
        // outcomes release it.
        bool written = TIFFWriteRawStrip(t, 0, coded.data(), (tmsize_t)coded.size()) >= 0 &&
                       TIFFWriteDirectory(t);
        TIFFClose(t);
        if (!written) return failed("cannot decode the G3 image");
    }
    std::vector<uint8_t>().swap(coded); // the copy in the TIFF is the one read
    // Writing moved the position on, and the reader must find the TIFF header at the first byte.
    file.at = 0;
    TIFF *t = openMemory(file, "r");
    if (!t) return failed("cannot decode the G3 image");
    size_t rowBytes = ((size_t)image.width + 7) / 8;
    // storeRow is given rowBytes bytes, so the buffer is at least that long even if libtiff
    // reports a shorter scanline. A width of 1730 needs (1730 + 7) / 8 = 217 bytes.
    std::vector<uint8_t> line((size_t)std::max<tmsize_t>(TIFFScanlineSize(t), (tmsize_t)rowBytes));
    Problem problem;
    for (int32_t y = 0; y < image.height; ++y) {
        // Rows are asked for in order, and the first that fails ends the reading without a problem
        // being returned.
        if (TIFFReadScanline(t, line.data(), (uint32_t)y, 0) < 0) {
            // The rows before are kept, as the codec keeps them.
            image.incomplete = true;
            break;
        }
        storeRow(image, y, line.data(), rowBytes, false);
    }
    TIFFClose(t);
    return problem;
}

// Rows of samples as qpdf's filters give them: bits, 1 black unless the page says 0 is, or
// bytes of an indexed image's two colours.
Problem readSamples(pdf::Document &document, int32_t page, const pdf::PageImage &info,
                    Bitmap &image)
{
    // Eight bits per sample are the indices of a two-colour table, one byte a pixel; otherwise
    // eight pixels are packed in a byte.
    bool bytes = info.bitsPerSample == 8;
    size_t rowBytes = bytes ? (size_t)image.width : ((size_t)image.width + 7) / 8;
    uint64_t total = (uint64_t)rowBytes * (uint64_t)image.height;
    uint64_t got = 0;
    bool invert = !info.oneIsBlack;
    Problem problem =
        pdf::pageImageBytes(document, page, info, total, [&](const uint8_t *data, size_t size) {
            while (size > 0) {
                // Pieces arrive with no regard to rows, so the place is worked out from the bytes
                // got so far. With rows of 3 bytes and 7 got, the next byte is byte 1 of row 2,
                // and at most 2 are taken before the row changes. The limit of total bytes keeps y
                // below the height.
                auto y = (int32_t)(got / rowBytes);
                size_t in = (size_t)(got % rowBytes);
                size_t n = std::min(size, rowBytes - in);
                if (bytes) {
                    // Only black pixels are set: any index other than 0 counts as 1, then the
                    // inversion applies.
                    for (size_t x = 0; x < n; ++x)
                        if ((data[x] != 0) != invert) image.set((int32_t)(in + x), y);
                } else {
                    putBytes(image.row(y) + in, data, n, invert);
                }
                data += n;
                size -= n;
                got += n;
            }
            return true;
        });
    if (!problem.empty()) return problem;
    // The padding bits at a row's end come from the file and may have been inverted, so they are
    // cleared.
    clearRowTails(image);
    // With rows of 3 bytes and 7 got, full is (7 + 2) / 3 = 3: rows 0 to 2 are kept, the last of
    // them in part, and clearing starts at row 3.
    if (got < total) {
        // Rows never given stay white, whatever the inversion; a row begun keeps what it got.
        auto full = (int32_t)((got + rowBytes - 1) / rowBytes);
        for (int32_t y = full; y < image.height; ++y)
            std::memset(image.row(y), 0, (size_t)image.bytesPerLine);
        image.incomplete = true;
    }
    return {};
}

// The part of the image the page shows, in a bitmap of its own.
Problem cutBitmap(const Bitmap &whole, const pdf::PageImage &page, Bitmap &shown)
{
    // The shown part must lie within the whole image; the row and byte offsets below are not
    // checked against it.
    if (Problem problem =
            allocateBitmap(shown, (int32_t)page.shownWidth, (int32_t)page.shownHeight);
        !problem.empty())
        return problem;
    shown.resolution = whole.resolution;
    shown.viewPerspective = whole.viewPerspective;
    shown.incomplete = whole.incomplete;
    const auto left = (size_t)page.shownX;
    // The left edge may fall inside a byte. For shownX 13 the copy starts at byte 1 with a shift
    // of 5, so each byte joins the low 3 bits of one source byte to the high 5 of the next.
    const unsigned shift = (unsigned)(left % 8);
    const size_t bytes = ((size_t)shown.width + 7) / 8;
    for (int32_t y = 0; y < shown.height; ++y) {
        const uint8_t *from = whole.row((int32_t)page.shownY + y) + left / 8;
        const size_t available = (size_t)whole.bytesPerLine - left / 8;
        uint8_t *to = shown.row(y);
        for (size_t k = 0; k < bytes; ++k) {
            // At the end of a source row there is no next byte; zeros, which are white, stand in
            // for it.
            unsigned next = k + 1 < available ? from[k + 1] : 0;
            to[k] = (uint8_t)(from[k] << shift | (shift ? next >> (8 - shift) : 0));
        }
    }
    // The last byte may have brought in pixels from right of the shown part.
    clearRowTails(shown);
    return {};
}

// Pages count from 0 in the code and from 1 in messages: page 0 gives "page 1: ".
std::string pagePrefix(int32_t page) { return "page " + std::to_string(page + 1) + ": "; }

// The facts of an examined page as every reader gives them, its CALS header records included.
void pageHeader(pdf::Document &document, int32_t k, const pdf::PageImage &page, ImageHeader &header)
{
    // The size given is that of the shown part; the whole image's size is added only when a box
    // cuts it.
    header.width = page.shownWidth;
    header.height = page.shownHeight;
    header.box = page.box;
    if (!page.box.empty()) {
        header.imageWidth = page.width;
        header.imageHeight = page.height;
    }
    // Without a usable resolution on both axes, the header's own is left as it was.
    if (page.dpiAcross > 0 && page.dpiDown > 0)
        header.resolution = {measuredDpi(page.dpiAcross), measuredDpi(page.dpiDown)};
    header.viewPerspective = page.viewPerspective;
    // The header may be the caller's and already hold records, so old ones are removed even when
    // this page has none.
    header.calsRecords.clear();
    std::string lines = pdf::pageCalsHeader(document, k);
    if (!lines.empty()) recordsFromLines(lines, header.calsRecords);
}

} // namespace

bool isPdfInput(const uint8_t *head, size_t size) { return pdf::isPdf(head, size); }

Problem countPdfPages(const Input &input, int32_t &pages)
{
    SharedDocument document;
    if (Problem problem = openPdf(input, document); !problem.empty()) return problem;
    pages = pdf::pageCount(*document);
    // documentNotes returns a copy, so its strings can be moved out without emptying the
    // document's own.
    for (std::string &note : pdf::documentNotes(*document))
        input.notes.push_back(std::move(note));
    return {};
}

Problem describePdfPages(const Input &input, std::vector<ImageHeader> &pages)
{
    SharedDocument document;
    if (Problem problem = openPdf(input, document); !problem.empty()) return problem;
    for (int32_t k = 0; k < pdf::pageCount(*document); ++k) {
        pdf::PageImage page;
        // Pages examined before the failing one stay in the list. The document remembers each
        // result, so a later read of the same page does not examine it again.
        if (Problem problem = pdf::examinePage(*document, k, page); !problem.empty())
            return problem;
        ImageHeader header;
        pageHeader(*document, k, page, header);
        pages.push_back(header);
    }
    return {};
}

Problem readPdf(const Input &input, ImageHeader &header, Bitmap &image, const ReadOptions &options)
{
    SharedDocument document;
    if (Problem problem = openPdf(input, document); !problem.empty()) return problem;
    pdf::PageImage page;
    if (Problem problem = pdf::examinePage(*document, options.page, page); !problem.empty())
        return problem;
    pageHeader(*document, options.page, page, header);
    // Without an admission check only the header is wanted, so this ends before the refusal of
    // aligned G4 rows, which concerns pixels alone.
    if (!options.admit) return {};
    if (page.coding == pdf::Coding::G4 && page.encodedByteAlign)
        return pagePrefix(options.page) +
               "holds G4 data with byte-aligned rows, which the command does not read";
    uint64_t fileSize = inputSize(input);
    // The whole image is decoded before the part the page shows is cut from it.
    if (!page.box.empty())
        header.working += (uint64_t)page.height * (((uint64_t)page.width + 31) / 32 * 4);
    // The coded bytes (twice for G3: ours and the TIFF made around them) and a decoder's rows.
    uint64_t coded = std::min(page.storedBytes, fileSize);
    header.working = page.coding == pdf::Coding::Samples ? 0
                     : page.coding == pdf::Coding::G4    ? coded + codecBytes(page.width)
                                                         : 2 * coded + codecBytes(page.width);
    // Admission comes before the bitmap is allocated, so a page can be refused on its header
    // alone.
    if (Problem problem = (*options.admit)(header); !problem.empty()) return problem;
    // Decoding goes into a local bitmap, and the caller's is replaced only once all steps have
    // succeeded.
    Bitmap read;
    if (Problem problem = allocateBitmap(read, (int32_t)page.width, (int32_t)page.height);
        !problem.empty())
        return problem;
    read.resolution = header.resolution;
    read.viewPerspective = header.viewPerspective;
    Problem problem;
    if (page.coding == pdf::Coding::Samples) {
        problem = readSamples(*document, options.page, page, read);
    } else {
        std::vector<uint8_t> bytes;
        problem = imageBytes(*document, options.page, page, fileSize, bytes);
        if (problem.empty())
            problem = page.coding == pdf::Coding::G4 ? decodeG4(bytes, read, options.workers)
                                                     : decodeG3(bytes, page, read);
        // Problems from fetching the bytes already name the page, while those of the decoders do
        // not; the test keeps the prefix from appearing twice.
        if (!problem.empty() && problem.rfind("page ", 0) != 0)
            problem = pagePrefix(options.page) + problem;
        // The decoders give coded black as 1. In plain DeviceGray without BlackIs1 or Decode,
        // coded black is shown black and nothing changes; setting BlackIs1 alone swaps the two and
        // the rows are inverted. Samples need no such step, as readSamples inverts while storing.
        if (problem.empty() && !page.blackIsCodedBlack) invertRows(read);
    }
    if (!problem.empty()) return problem;
    if (!page.box.empty()) {
        Bitmap shown;
        if (Problem problem = cutBitmap(read, page, shown); !problem.empty()) return problem;
        read = std::move(shown);
    }
    image = std::move(read);
    return {};
}

// The reason for a refusal is dropped, since the usual read meets it again and reports it. After
// false, found may be partly filled and must not be used.
bool findPdfG4Page(const Input &input, int32_t page, const Limits &limits, PdfG4Page &found)
{
    if (!openPdf(input, found.document).empty()) return false;
    if (!pdf::examinePage(*found.document, page, found.image).empty()) return false;
    // A page that shows part of its image is cut from the decoded pixels and coded again.
    if (found.image.coding != pdf::Coding::G4 || found.image.encodedByteAlign ||
        !found.image.box.empty())
        return false;
    if (!checkSize(found.image.width, found.image.height, limits).empty()) return false;
    found.page = page;
    pageHeader(*found.document, page, found.image, found.header);
    found.limit = inputSize(input);
    return true;
}

// Needs a found that findPdfG4Page accepted, because the examination there is what registers the
// image's stream with the document. A problem can come after the sink has already taken some
// pieces, and a sink that returns false ends the copy with one.
Problem copyPdfG4Page(PdfG4Page &found, const pdf::ByteSink &sink)
{
    return pdf::pageImageBytes(*found.document, found.page, found.image, found.limit, sink);
}

} // namespace pavo
