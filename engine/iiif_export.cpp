// The static tile export: every scale factor's grey level made by the previews' box reduction
// straight from the page's bits (each level exact, none made from another), in bands of rows on
// the workers, then every tile coded and written on the workers.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "grey_reduce.h"
#include "iiif.h"
#include "image_io.h"
#include "worker_pool.h"

namespace pavo::iiif {

namespace {

// Grey rows of a level reduced in one job.
constexpr int32_t BAND_ROWS = 32;
// Tile and band jobs use every worker asked for: each job is a file or a band of its own.
constexpr size_t EXPORT_MAX_WORKERS = 64;

// A scale factor's level as the black pixels of each box, counted: the level of boxes of 4 from
// the page's bits, each later one by adding the four boxes of the one before that make up each
// of its boxes, so that every level is exact and the bits are read once for them all (boxes of
// 2 are counted from the bits as their tiles are made, and never held). A level shows each
// box's share of white, rounded to nearest, as the previews' boxes do (grey_reduce.h).
struct Level {
    int32_t factor = 1;
    int32_t width = 0, height = 0; // boxes
    // The counts, in the narrowest that holds a box's pixels.
    std::vector<uint8_t> tiny;
    std::vector<uint16_t> small;
    std::vector<uint32_t> large;
    std::vector<uint8_t> fullLevels; // the grey of a whole box, by its black count
    uint32_t count(size_t at) const
    {
        return !tiny.empty() ? tiny[at] : !small.empty() ? small[at] : large[at];
    }
    void set(size_t at, uint32_t value)
    {
        if (!tiny.empty())
            tiny[at] = (uint8_t)value;
        else if (!small.empty())
            small[at] = (uint16_t)value;
        else
            large[at] = value;
    }
};

void makeLevel(Level &level, int32_t width, int32_t height, int32_t factor, bool held)
{
    level.factor = factor;
    level.width = greyReducedSize(width, factor);
    level.height = greyReducedSize(height, factor);
    const size_t boxes = (size_t)level.width * (size_t)level.height;
    const uint64_t area = (uint64_t)factor * (uint64_t)factor;
    if (held) {
        if (area <= 255)
            level.tiny.resize(boxes);
        else if (area <= 65535)
            level.small.resize(boxes);
        else
            level.large.resize(boxes);
    }
    if (area <= (1u << 16)) {
        level.fullLevels.resize((size_t)area + 1);
        for (uint64_t black = 0; black <= area; ++black)
            level.fullLevels[(size_t)black] =
                (uint8_t)((2 * GREY_WHITE * (area - black) + area) / (2 * area));
    }
}

// The black pixels of each group of `bits` bits of a byte, the first group first.
template <int Bits> struct GroupCounts {
    static constexpr int GROUPS = 8 / Bits;
    uint8_t counts[256][GROUPS];
    GroupCounts()
    {
        for (int b = 0; b < 256; ++b)
            for (int k = 0; k < GROUPS; ++k)
                counts[b][k] = (uint8_t)__builtin_popcount(
                    (unsigned)(b >> (8 - Bits * (k + 1))) & ((1u << Bits) - 1));
    }
};

// A row's byte i with the bits past the width cleared.
inline uint8_t rowByte(const Bitmap &bits, const uint8_t *row, size_t i)
{
    const size_t rowBytes = ((size_t)bits.width + 7) / 8;
    if (i + 1 < rowBytes || bits.width % 8 == 0) return row[i];
    return (uint8_t)(row[i] & (0xFF << (8 - bits.width % 8)));
}

// Rows first .. last - 1 of the level of boxes of 4, from the page's bits.
void countFromBits(const Bitmap &bits, Level &level, int32_t first, int32_t last)
{
    static const GroupCounts<4> nibbles;
    const size_t rowBytes = ((size_t)bits.width + 7) / 8;
    std::vector<uint8_t> sums(rowBytes * 2);
    for (int32_t r = first; r < last; ++r) {
        std::fill(sums.begin(), sums.end(), 0);
        for (int32_t y = 4 * r; y < std::min(bits.height, 4 * r + 4); ++y) {
            const uint8_t *row = bits.row(y);
            for (size_t i = 0; i < rowBytes; ++i) {
                const uint8_t b = rowByte(bits, row, i);
                sums[2 * i] += nibbles.counts[b][0];
                sums[2 * i + 1] += nibbles.counts[b][1];
            }
        }
        std::copy_n(sums.data(), level.width, level.tiny.data() + (size_t)r * (size_t)level.width);
    }
}

// Rows first .. last - 1 of a level from the level of half its factor.
void countFromLevel(const Level &from, Level &level, int32_t first, int32_t last)
{
    for (int32_t r = first; r < last; ++r)
        for (int32_t c = 0; c < level.width; ++c) {
            uint32_t black = 0;
            for (int32_t dy = 0; dy < 2; ++dy) {
                const int32_t y = 2 * r + dy;
                if (y >= from.height) break;
                for (int32_t dx = 0; dx < 2; ++dx) {
                    const int32_t x = 2 * c + dx;
                    if (x < from.width) black += from.count((size_t)y * (size_t)from.width + (size_t)x);
                }
            }
            level.set((size_t)r * (size_t)level.width + (size_t)c, black);
        }
}

// A box's grey from its black count: its share of white over the pixels it holds.
inline uint8_t boxLevel(const Level &level, int32_t imageWidth, int32_t imageHeight, int32_t bx,
                        int32_t by, uint32_t black)
{
    const int64_t s = level.factor;
    const int64_t columns = std::min<int64_t>(s, imageWidth - bx * s);
    const int64_t rows = std::min<int64_t>(s, imageHeight - by * s);
    if (columns == s && rows == s && !level.fullLevels.empty()) return level.fullLevels[black];
    const uint64_t area = (uint64_t)(columns * rows);
    return (uint8_t)((2 * GREY_WHITE * (area - black) + area) / (2 * area));
}

// A tile's grey rows of boxes of 2 at (gx, gy) of that level, counted from the page's bits: a
// byte's four pairs of bits at once, the whole boxes by their table.
void tileFromBits(const Bitmap &bits, const Level &level, int32_t gx, int32_t gy, GreyImage &part)
{
    static const GroupCounts<2> pairs;
    const size_t rowBytes = ((size_t)bits.width + 7) / 8;
    for (int32_t r = 0; r < part.height; ++r) {
        const int32_t y = 2 * (gy + r);
        const uint8_t *top = bits.row(y);
        const uint8_t *bottom = y + 1 < bits.height ? bits.row(y + 1) : nullptr;
        const bool wholeRows = bottom != nullptr;
        uint8_t *out = part.row(r);
        for (int32_t c = 0; c < part.width; c += 4) {
            const size_t i = (size_t)(gx + c) / 4;
            const uint8_t a = i < rowBytes ? rowByte(bits, top, i) : 0;
            const uint8_t b = bottom && i < rowBytes ? rowByte(bits, bottom, i) : 0;
            const int32_t n = std::min(4, part.width - c);
            for (int32_t k = 0; k < n; ++k) {
                const uint32_t black = (uint32_t)pairs.counts[a][k] + pairs.counts[b][k];
                const int32_t bx = gx + c + k;
                out[c + k] = wholeRows && 2 * bx + 2 <= bits.width
                                 ? level.fullLevels[black]
                                 : boxLevel(level, bits.width, bits.height, bx, gy + r, black);
            }
        }
    }
}

// A tile's grey rows at (gx, gy) of a level whose counts are held, the whole boxes by their
// table.
template <class Count>
void tileFromCounts(const Level &level, const Count *counts, int32_t width, int32_t height,
                    int32_t gx, int32_t gy, GreyImage &part)
{
    const int64_t s = level.factor;
    // Boxes from here on across, and the last row of boxes, hold fewer pixels.
    const int32_t wholeColumns = (int32_t)std::clamp<int64_t>(width / s - gx, 0, part.width);
    const bool table = !level.fullLevels.empty();
    for (int32_t r = 0; r < part.height; ++r) {
        const int32_t by = gy + r;
        const Count *row = counts + (size_t)by * (size_t)level.width + (size_t)gx;
        uint8_t *out = part.row(r);
        int32_t c = 0;
        if (table && (int64_t)(by + 1) * s <= height)
            for (; c < wholeColumns; ++c)
                out[c] = level.fullLevels[row[c]];
        for (; c < part.width; ++c)
            out[c] = boxLevel(level, width, height, gx + c, by, row[c]);
    }
}

std::string number(int64_t value) { return std::to_string(value); }

// A file of the export, written whole by `write` to its descriptor.
// The folders of a tile's path below the export's folder, each made where it is missing: every
// tile has folders of its own, so that a mkdir each, with no look before it, does.
Problem makeFolders(int root, const std::string &below)
{
    for (size_t slash = below.find('/'); slash != std::string::npos; slash = below.find('/', slash + 1)) {
        const std::string folder = below.substr(0, slash);
        if (mkdirat(root, folder.c_str(), 0755) != 0 && errno != EEXIST)
            return "cannot make " + folder + " (" + systemReason(errno) + ")";
    }
    return {};
}

// A file of the export at `below` its folder, written whole by `write`.
template <class Write> Problem writeFile(int root, const std::string &below, const Write &write)
{
    if (Problem problem = makeFolders(root, below); !problem.empty()) return problem;
    const int fd = openat(root, below.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const std::string &path = below; // in messages
    if (fd < 0) return "cannot write " + path + " (" + systemReason(errno) + ")";
    Problem problem = write(fd);
    if (close(fd) != 0 && problem.empty()) problem = "cannot write " + path;
    return problem;
}

Problem writeAll(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return "cannot write a tile (" + systemReason(errno) + ")";
        done += (size_t)n;
    }
    return {};
}

} // namespace

Problem exportImage(const Bitmap &upright, const std::string &folder, const std::string &id,
                    uint32_t workers)
{
    namespace fs = std::filesystem;
    const int32_t width = upright.width, height = upright.height;
    const std::vector<int32_t> factors = scaleFactors(width, height);
    std::vector<Level> levels(factors.size());
    for (size_t i = 1; i < factors.size(); ++i) {
        Level &level = levels[i];
        makeLevel(level, width, height, factors[i], i >= 2);
        if (i < 2) continue;
        const size_t bands = ((size_t)level.height + BAND_ROWS - 1) / BAND_ROWS;
        pool::runJobs(bands, workers, [&](size_t band) {
            const int32_t first = (int32_t)band * BAND_ROWS;
            const int32_t last = std::min(level.height, first + BAND_ROWS);
            if (i == 2)
                countFromBits(upright, level, first, last);
            else
                countFromLevel(levels[i - 1], level, first, last);
        }, EXPORT_MAX_WORKERS);
    }
    levels[0].factor = 1;
    // Every tile of every level, by its place.
    struct Tile {
        size_t level;
        int32_t tx, ty;
    };
    std::vector<Tile> tiles;
    for (size_t i = 0; i < levels.size(); ++i) {
        const int64_t span = (int64_t)TILE_SIZE * levels[i].factor;
        for (int32_t ty = 0; (int64_t)ty * span < height; ++ty)
            for (int32_t tx = 0; (int64_t)tx * span < width; ++tx)
                tiles.push_back({i, tx, ty});
    }
    const fs::path root(folder);
    const int rootFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0) return "cannot open " + folder + " (" + systemReason(errno) + ")";
    std::vector<Problem> problems(tiles.size());
    pool::runJobs(tiles.size(), workers, [&](size_t j) {
        const Tile &tile = tiles[j];
        const Level &level = levels[tile.level];
        const int32_t s = level.factor;
        const int64_t x = (int64_t)tile.tx * TILE_SIZE * s, y = (int64_t)tile.ty * TILE_SIZE * s;
        const int64_t w = std::min<int64_t>((int64_t)TILE_SIZE * s, width - x);
        const int64_t h = std::min<int64_t>((int64_t)TILE_SIZE * s, height - y);
        const int32_t outWidth = greyReducedSize((int32_t)w, s);
        const int32_t outHeight = greyReducedSize((int32_t)h, s);
        const std::string path = number(x) + "," + number(y) + "," + number(w) + "," + number(h) +
                                 "/" + number(outWidth) + "," + number(outHeight) + "/0/default.png";
        thread_local std::string png;
        thread_local std::vector<uint8_t> pixels;
        if (s == 1) {
            // The tile's rows lent from a buffer of the worker's: no mapping per tile.
            Bitmap part;
            part.width = outWidth;
            part.height = outHeight;
            part.bytesPerLine = (int32_t)paddedBytesPerLine(outWidth);
            pixels.resize((size_t)part.bytesPerLine * (size_t)outHeight);
            part.bits.borrow(pixels.data(), pixels.size());
            const size_t bytes = ((size_t)outWidth + 7) / 8;
            for (int32_t r = 0; r < outHeight; ++r)
                std::copy_n(upright.row((int32_t)y + r) + x / 8, bytes, part.row(r));
            problems[j] = pngInMemory(part, png);
        } else {
            GreyImage part;
            part.width = outWidth;
            part.height = outHeight;
            part.pixels.resize((size_t)outWidth * (size_t)outHeight);
            const int32_t gx = tile.tx * TILE_SIZE, gy = tile.ty * TILE_SIZE;
            if (s == 2) {
                tileFromBits(upright, level, gx, gy, part);
            } else if (!level.tiny.empty()) {
                tileFromCounts(level, level.tiny.data(), width, height, gx, gy, part);
            } else if (!level.small.empty()) {
                tileFromCounts(level, level.small.data(), width, height, gx, gy, part);
            } else {
                tileFromCounts(level, level.large.data(), width, height, gx, gy, part);
            }
            problems[j] = greyPngInMemory(part, png);
        }
        if (problems[j].empty()) problems[j] = writeFile(rootFd, path, [&](int fd) { return writeAll(fd, png); });
    }, EXPORT_MAX_WORKERS);
    for (const Problem &problem : problems)
        if (!problem.empty()) {
            close(rootFd);
            return problem;
        }

    // The level in one tile, by the URL a client asks for a whole image of that size.
    const int32_t last = factors.back();
    const std::string size = number(greyReducedSize(width, last)) + "," +
                             number(greyReducedSize(height, last));
    const fs::path whole = root / ("0,0," + number(width) + "," + number(height)) / size / "0" /
                           "default.png";
    const fs::path full = root / "full" / size / "0" / "default.png";
    std::error_code ec;
    fs::create_directories(full.parent_path(), ec);
    if (!ec) fs::create_hard_link(whole, full, ec);
    if (ec) fs::copy_file(whole, full, ec);
    if (ec) {
        close(rootFd);
        return "cannot write " + full.string() + " (" + ec.message() + ")";
    }

    const std::string info = infoJson(id, {width, height}, Bounds{}, true);
    Problem problem = writeFile(rootFd, "info.json", [&](int fd) { return writeAll(fd, info); });
    close(rootFd);
    return problem;
}

} // namespace pavo::iiif
