// PBM, the plain (P1) and the raw (P4) bitmap: 1 is black, rows start on a byte in P4.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "image_io.h"
#include "write_all.h"

namespace pavo {

namespace {

// Reads go through a buffer this large, not the C library's 4 KiB.
constexpr size_t READ_BUFFER = size_t(1) << 20;
// Rows handed to one writev when the raster's rows are padded.
constexpr size_t ROWS_PER_WRITE = 1024;

// A number of the comment, with decimals for a resolution, saturated: a resolution beyond what
// an image holds is still far beyond, not wrapped round to a small one.
bool commentNumber(const char *&at, double &value)
{
    while (*at == ' ' || *at == '\t')
        ++at;
    if (*at < '0' || *at > '9') return false;
    value = 0;
    for (; *at >= '0' && *at <= '9'; ++at)
        value = std::min<double>(value * 10 + (*at - '0'), INT32_MAX);
    if (*at == '.') {
        double unit = 0.1;
        for (++at; *at >= '0' && *at <= '9'; ++at, unit /= 10)
            value += (*at - '0') * unit;
    }
    return true;
}

// The header's own comments may carry what the engine writes there, "# 300 dpi, view
// perspective 6" (0 dpi: no resolution known) or, for a resolution that differs across and down,
// "# 204 x 98 dpi, view perspective 1"; or what the Python package once wrote when it knew no
// resolution, "# view perspective 6".
void readComment(FILE *file, Bitmap &image)
{
    char line[256];
    if (!fgets(line, sizeof line, file)) return;
    const char *at = line;
    double across = 0, down = 0, perspective = 0;
    static constexpr char DOWN_THEN[] = " x ";
    static constexpr char DPI_THEN[] = " dpi, ";
    static constexpr char PERSPECTIVE[] = "view perspective";
    // The text, if it comes next, passed over.
    auto skip = [&]<size_t N>(const char(&text)[N]) {
        if (std::strncmp(at, text, N - 1) != 0) return false;
        at += N - 1;
        return true;
    };
    while (*at == ' ' || *at == '\t')
        ++at;
    bool withDpi = *at >= '0' && *at <= '9';
    auto resolution = [&] {
        if (!commentNumber(at, across)) return false;
        down = across;
        if (skip(DOWN_THEN) && !commentNumber(at, down)) return false;
        return skip(DPI_THEN);
    };
    if ((!withDpi || resolution()) && skip(PERSPECTIVE) && commentNumber(at, perspective)) {
        if (across > 0 && down > 0) image.resolution = {across, down};
        if (perspective >= 1 && perspective <= 8) image.viewPerspective = (int32_t)perspective;
    }
    // A comment longer than the buffer runs to its line's end.
    while (!std::strchr(line, '\n') && fgets(line, sizeof line, file)) {
    }
}

int skipSpaceAndComments(FILE *file, Bitmap &image)
{
    for (;;) {
        int c = fgetc(file);
        if (c == '#')
            readComment(file, image);
        else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f')
            return c;
    }
}

// Beyond any image's side; a number above it is told as the file writes it.
constexpr int64_t LARGEST_NUMBER = int64_t(1) << 40;
// How many of a too large number's digits a message repeats.
constexpr size_t SHOWN_DIGITS = 40;

// A header number: digits after blanks and comments. -1 when there is none; -2 when it is above
// LARGEST_NUMBER, its digits (the first SHOWN_DIGITS) in `written`.
int64_t readNumber(FILE *file, Bitmap &image, std::string &written)
{
    int c = skipSpaceAndComments(file, image);
    if (c < '0' || c > '9') return -1;
    int64_t value = 0;
    written.clear();
    size_t digits = 0;
    while (c >= '0' && c <= '9') {
        if (value <= LARGEST_NUMBER) value = value * 10 + (c - '0');
        if (++digits <= SHOWN_DIGITS) written += (char)c;
        c = fgetc(file);
    }
    if (digits > SHOWN_DIGITS) written += "...";
    if (value > LARGEST_NUMBER) value = -2;
    // One whitespace character ends the number (and, after the height of P4, the header).
    if (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r') ungetc(c, file);
    return value;
}

Problem readRaw(FILE *file, Bitmap &image)
{
    size_t rowBytes = ((size_t)image.width + 7) / 8;
    auto truncated = [&](size_t rows) {
        return "the file is truncated: " + std::to_string(rows) + " of " +
               std::to_string(image.height) + " rows";
    };
    if (rowBytes == (size_t)image.bytesPerLine) {
        // The file's rows are the raster's: one read, straight into it.
        size_t total = rowBytes * (size_t)image.height;
        size_t got = fread(image.row(0), 1, total, file);
        if (got != total) return truncated(got / rowBytes);
    } else {
        for (int32_t y = 0; y < image.height; ++y)
            if (fread(image.row(y), 1, rowBytes, file) != rowBytes) return truncated((size_t)y);
    }
    clearRowTails(image);
    return {};
}

Problem readPlain(FILE *file, Bitmap &image)
{
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            int c = skipSpaceAndComments(file, image);
            if (c == EOF)
                return "the file is truncated: " + std::to_string(y) + " of " +
                       std::to_string(image.height) + " rows";
            if (c == '1')
                image.set(x, y);
            else if (c != '0')
                return "a plain PBM pixel is neither 0 nor 1";
        }
    }
    return {};
}

// What the input holds after the stream's position.
uint64_t bytesLeft(const Input &input, FILE *file)
{
    uint64_t size = input.length;
    struct stat about;
    if (!input.fromStandardInput()) size = fstat(input.fd, &about) == 0 ? (uint64_t)about.st_size : 0;
    long at = ftell(file);
    return at >= 0 && (uint64_t)at <= size ? size - (uint64_t)at : 0;
}

} // namespace

bool isPbm(const uint8_t *head, size_t size)
{
    return size >= 2 && head[0] == 'P' && (head[1] == '1' || head[1] == '4');
}

Problem readPbm(const Input &input, ImageHeader &header, Bitmap &image, const ReadOptions &options)
{
    InputStream file(inputStream(input));
    if (!file) return "cannot read the file (" + systemReason(errno) + ")";
    setvbuf(file.get(), nullptr, _IOFBF, READ_BUFFER);
    char magic[2];
    if (fread(magic, 1, 2, file.get()) != 2 || !isPbm((const uint8_t *)magic, sizeof magic))
        return "not a PBM file";
    Bitmap said; // what the header's comments say
    std::string written;
    int64_t width = readNumber(file.get(), said, written);
    if (width == -2) return "the PBM width " + written + " is too large";
    int64_t height = width < 0 ? -1 : readNumber(file.get(), said, written);
    if (height == -2) return "the PBM height " + written + " is too large";
    if (width < 0 || height < 0) return "the PBM header is incomplete";
    header.width = width;
    header.height = height;
    header.resolution = said.resolution;
    header.viewPerspective = said.viewPerspective;
    if (!options.admit) return {};
    // A header may claim far more rows than the file holds: the rows it can hold are told
    // before any memory is taken for the others (a preview's boxes are taken at the admission).
    // Raw rows are whole bytes; a plain pixel is at least one character.
    if (options.limits)
        if (Problem problem = checkSize(width, height, *options.limits); !problem.empty())
            return problem;
    if (uint64_t left = bytesLeft(input, file.get()); width > 0 && height > 0) {
        uint64_t rowBytes = magic[1] == '4' ? ((uint64_t)width + 7) / 8 : (uint64_t)width;
        if (left / rowBytes < (uint64_t)height)
            return "the file is truncated: " + std::to_string(left / rowBytes) + " of " +
                   std::to_string(height) + " rows";
    }
    if (Problem problem = (*options.admit)(header); !problem.empty()) return problem;
    Bitmap read;
    if (Problem problem = allocateBitmap(read, (int32_t)width, (int32_t)height); !problem.empty())
        return problem;
    read.resolution = header.resolution;
    read.viewPerspective = header.viewPerspective;
    Problem problem = magic[1] == '4' ? readRaw(file.get(), read) : readPlain(file.get(), read);
    if (!problem.empty()) return problem;
    image = std::move(read);
    return {};
}

Problem writePbm(int fd, const Bitmap &image)
{
    // What PBM has no field for goes into a comment that other readers pass over.
    const Resolution &r = image.resolution;
    std::string said;
    if (r.known() || image.viewPerspective != 1) {
        std::string dpi = r.known() && !r.isSquare()
                              ? dpiNumber(r.x) + " x " + dpiNumber(r.y)
                              : dpiNumber(r.known() ? r.x : 0);
        said = "# " + dpi + " dpi, view perspective " + std::to_string(image.viewPerspective) +
               "\n";
    }
    char header[256];
    int headerBytes = snprintf(header, sizeof header, "P4\n%s%d %d\n", said.c_str(), image.width,
                               image.height);
    size_t rowBytes = ((size_t)image.width + 7) / 8;
    bool written;
    if (rowBytes == (size_t)image.bytesPerLine) {
        // The header and the whole raster in one call.
        iovec pieces[2] = {{header, (size_t)headerBytes},
                           {const_cast<uint8_t *>(image.row(0)), rowBytes * (size_t)image.height}};
        written = writeAll(fd, pieces, 2);
    } else {
        // The raster's rows are padded: their bytes are gathered, many rows a call.
        std::vector<iovec> pieces;
        pieces.reserve(ROWS_PER_WRITE + 1);
        pieces.push_back({header, (size_t)headerBytes});
        written = true;
        for (int32_t y = 0; y < image.height && written; ++y) {
            pieces.push_back({const_cast<uint8_t *>(image.row(y)), rowBytes});
            if (pieces.size() > ROWS_PER_WRITE || y + 1 == image.height) {
                written = writeAll(fd, pieces.data(), pieces.size());
                pieces.clear();
            }
        }
    }
    if (!written) return "could not write the file (" + systemReason(errno) + ")";
    return {};
}

} // namespace pavo
