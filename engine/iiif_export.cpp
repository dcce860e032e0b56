// The static tile export: every scale factor's grey level made by the previews' box reduction
// straight from the page's bits (each level exact, none made from another), in bands of rows on
// the workers, then every tile coded and written on the workers.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "box_levels.h"
#include "grey_reduce.h"
#include "iiif.h"
#include "image_io.h"
#include "worker_pool.h"

namespace pavo::iiif {

namespace {

// Tile and band jobs use every worker asked for: each job is a file or a band of its own.
constexpr size_t EXPORT_MAX_WORKERS = 64;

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
    std::vector<boxes::Level> levels(factors.size());
    for (size_t i = 0; i < factors.size(); ++i)
        boxes::makeLevel(levels[i], width, height, factors[i], factors[i] >= 4);
    boxes::countLevels(upright, levels, workers);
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
        const boxes::Level &level = levels[tile.level];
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
            if (s == 2)
                boxes::tileFromBits(upright, level, gx, gy, part);
            else
                boxes::tileFromLevel(level, width, height, gx, gy, part);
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
