// The static tile export: every scale factor's grey level made by the previews' box reduction
// straight from the page's bits (each level exact, none made from another), in bands of rows on
// the workers, then every tile coded and written on the workers.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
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

struct Level {
    int32_t factor = 1;
    GreyImage grey; // factor 1: none, the bits are the level
};

// Grey rows first .. last - 1 of the level, from the page's rows they cover.
void reduceBand(const Bitmap &bits, Level &level, int32_t first, int32_t last)
{
    const int32_t s = level.factor;
    std::vector<uint32_t> counts((size_t)level.grey.width);
    GreyReducer reducer;
    greyBegin(&reducer, bits.width, s, counts.data());
    for (int32_t r = first; r < last; ++r) {
        const int32_t top = r * s, bottom = std::min(bits.height, top + s);
        for (int32_t y = top; y < bottom; ++y)
            greyAddRow(&reducer, bits.row(y));
        greyEmitRow(&reducer, level.grey.row(r));
    }
}

std::string number(int64_t value) { return std::to_string(value); }

// A file of the export, written whole by `write` to its descriptor.
template <class Write> Problem writeFile(const std::filesystem::path &path, const Write &write)
{
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return "cannot make " + path.parent_path().string() + " (" + ec.message() + ")";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot write " + path.string() + " (" + systemReason(errno) + ")";
    Problem problem = write(fd);
    if (close(fd) != 0 && problem.empty()) problem = "cannot write " + path.string();
    return problem;
}

} // namespace

Problem exportImage(const Bitmap &upright, const std::string &folder, const std::string &id,
                    uint32_t workers)
{
    namespace fs = std::filesystem;
    const int32_t width = upright.width, height = upright.height;
    const std::vector<int32_t> factors = scaleFactors(width, height);
    std::vector<Level> levels(factors.size());
    struct Band {
        size_t level;
        int32_t first, last;
    };
    std::vector<Band> bands;
    for (size_t i = 0; i < factors.size(); ++i) {
        Level &level = levels[i];
        level.factor = factors[i];
        if (level.factor == 1) continue;
        level.grey.width = greyReducedSize(width, level.factor);
        level.grey.height = greyReducedSize(height, level.factor);
        level.grey.pixels.resize((size_t)level.grey.width * (size_t)level.grey.height);
        for (int32_t first = 0; first < level.grey.height; first += BAND_ROWS)
            bands.push_back({i, first, std::min(level.grey.height, first + BAND_ROWS)});
    }
    pool::runJobs(bands.size(), workers, [&](size_t j) {
        reduceBand(upright, levels[bands[j].level], bands[j].first, bands[j].last);
    }, EXPORT_MAX_WORKERS);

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
        const fs::path path = root / (number(x) + "," + number(y) + "," + number(w) + "," + number(h)) /
                              (number(outWidth) + "," + number(outHeight)) / "0" / "default.png";
        if (s == 1) {
            Bitmap part;
            problems[j] = allocateBitmap(part, outWidth, outHeight);
            if (!problems[j].empty()) return;
            const size_t bytes = ((size_t)outWidth + 7) / 8;
            for (int32_t r = 0; r < outHeight; ++r)
                std::copy_n(upright.row((int32_t)y + r) + x / 8, bytes, part.row(r));
            clearRowTails(part);
            problems[j] = writeFile(path, [&](int fd) { return writePng(fd, part, nullptr, 1); });
            return;
        }
        GreyImage part;
        part.width = outWidth;
        part.height = outHeight;
        part.pixels.resize((size_t)outWidth * (size_t)outHeight);
        const int32_t gx = tile.tx * TILE_SIZE, gy = tile.ty * TILE_SIZE;
        for (int32_t r = 0; r < outHeight; ++r)
            std::copy_n(level.grey.row(gy + r) + gx, outWidth, part.row(r));
        problems[j] = writeFile(path, [&](int fd) { return writeGreyPng(fd, part, nullptr, 1); });
    }, EXPORT_MAX_WORKERS);
    for (const Problem &problem : problems)
        if (!problem.empty()) return problem;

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
    if (ec) return "cannot write " + full.string() + " (" + ec.message() + ")";

    const std::string info = infoJson(id, {width, height}, Bounds{}, true);
    return writeFile(root / "info.json", [&](int fd) {
        size_t done = 0;
        while (done < info.size()) {
            const ssize_t n = write(fd, info.data() + done, info.size() - done);
            if (n <= 0) return Problem("cannot write info.json (" + systemReason(errno) + ")");
            done += (size_t)n;
        }
        return Problem();
    });
}

} // namespace pavo::iiif
