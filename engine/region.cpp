// Region reads over the module's drivers and the codec, linked as a library: the drivers' own
// header and tile-index readers find a Type 2 or tiled G4 file's tiles, and the codec decodes
// only those a region covers; a Type 1 stream is read once into memory, indexed once by the
// codec's seek index, and decoded a band of rows at a time from the checkpoint above it. Every
// other kind, and every page but a file's first, is decoded whole through the engine's readers.
#include "region.h"

#include <algorithm>
#include <condition_variable>
#include <fcntl.h>
#include <list>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

#include "fax_seek.h"
#include "format_drivers.h"
#include "orient.h"
#include "pavokern.h"
#include "source.h"
#include "tile_grid.h"

namespace pavo::region {

namespace {

// What a cache entry is of: a file's page, and which piece of it. Tiles and bands are numbered
// from 0; the rest have pieces of their own below 0.
constexpr int64_t kFacts = -1;
constexpr int64_t kWholePage = -2;
constexpr int64_t kTileIndex = -3;
constexpr int64_t kStream = -4;
constexpr int64_t kSeekIndex = -5;
constexpr int64_t kLevels = -6; // and the largest factor below that

constexpr int32_t kTile = FAX_TILE_SIZE;

struct Key {
    FileIdentity file;
    int32_t page = 0;
    int64_t piece = 0;
    auto tied() const
    {
        return std::tie(file.device, file.inode, file.size, file.changed, page, piece);
    }
    bool operator<(const Key &other) const { return tied() < other.tied(); }
};

struct SeekIndexCloser {
    void operator()(FaxSeekIndex *index) const { FaxSeekFree(index); }
};

// Where a tiled page's tiles lie, as the drivers found them.
struct TileIndex {
    FaxImageDesc desc{};
    std::vector<uint32_t> offsets, sizes;
    std::vector<uint8_t> flags; // tiled G4's marks; empty for Type 2
};

// A piece of a page: its facts, stored pixels (the whole page, a tile, a band of rows), a tile
// index, a Type 1 stream's bytes or its seek index.
struct Piece {
    Page facts;
    Bitmap bits;
    bool incomplete = false;
    TileIndex tiles;
    std::vector<uint8_t> stream;
    std::unique_ptr<FaxSeekIndex, SeekIndexCloser> seek;
    CountedLevels counted;
    uint64_t bytes() const
    {
        uint64_t levels = 0;
        for (const boxes::Level &level : counted.levels)
            levels += level.tiny.size() + 2 * level.small.size() + 4 * level.large.size() +
                      level.fullLevels.size();
        return sizeof(Piece) + bits.bits.size() + tiles.offsets.size() * 9 + stream.size() +
               FaxSeekBytes(seek.get()) + levels;
    }
};
using PiecePtr = std::shared_ptr<const Piece>;

// One entry: made by the first caller that asks for it, the others wait for it.
struct Entry {
    bool ready = false;
    PiecePtr piece;
    uint64_t bytes = 0;
    std::list<Key>::iterator used; // its place in the order of use, once ready
};

constexpr const char *INCOMPLETE =
    "the image is incomplete: the coded data ends or breaks early; the rest is white";

} // namespace

struct Cache {
    uint64_t budget = 0;
    uint32_t workers = 1;
    int32_t spacing = FAX_SEEK_SPACING;
    std::mutex lock;
    std::condition_variable madeOne;
    std::map<Key, Entry> entries;
    std::list<Key> order; // least recently used first
    CacheCounts counts;

    // Leaves the entries within the budget, the least recently used going first; a piece a
    // caller still holds stays alive through its shared pointer.
    void trim()
    {
        while (counts.bytes > budget && !order.empty()) {
            auto found = entries.find(order.front());
            order.pop_front();
            counts.bytes -= found->second.bytes;
            --counts.pieces;
            entries.erase(found);
        }
    }

    // Called with the lock held.
    void keep(std::map<Key, Entry>::iterator at, PiecePtr piece)
    {
        Entry &entry = at->second;
        entry.ready = true;
        entry.piece = std::move(piece);
        entry.bytes = entry.piece->bytes();
        entry.used = order.insert(order.end(), at->first);
        counts.bytes += entry.bytes;
        ++counts.pieces;
        trim();
    }

    // The piece for `key`, made by `make` when no one has made it yet; the callers that ask
    // while it is made wait for it. A failure is not kept: the next call tries again.
    template <class Make> PiecePtr get(const Key &key, Problem &problem, const Make &make)
    {
        std::unique_lock<std::mutex> held(lock);
        auto [at, fresh] = entries.try_emplace(key);
        if (!fresh) {
            madeOne.wait(held, [&] {
                auto now = entries.find(key);
                return now == entries.end() || now->second.ready;
            });
            auto now = entries.find(key);
            if (now != entries.end()) {
                order.splice(order.end(), order, now->second.used);
                return now->second.piece;
            }
            held.unlock();
            return get(key, problem, make); // its maker failed: try again
        }
        held.unlock();
        auto piece = std::make_shared<Piece>();
        Problem made = make(*piece);
        held.lock();
        if (made.empty()) {
            keep(at, piece);
        } else {
            entries.erase(at);
            problem = made;
        }
        madeOne.notify_all();
        return made.empty() ? PiecePtr(piece) : nullptr;
    }

    // The piece when it is held and ready, else null.
    PiecePtr find(const Key &key)
    {
        std::lock_guard<std::mutex> held(lock);
        auto at = entries.find(key);
        if (at == entries.end() || !at->second.ready) return nullptr;
        order.splice(order.end(), order, at->second.used);
        return at->second.piece;
    }

    // Keeps a piece made without get (one of several a decode made at once), unless another
    // caller kept it first.
    void put(const Key &key, PiecePtr piece)
    {
        std::lock_guard<std::mutex> held(lock);
        auto [at, fresh] = entries.try_emplace(key);
        if (fresh) keep(at, std::move(piece));
    }

    void count(uint64_t rows, uint64_t tiles)
    {
        std::lock_guard<std::mutex> held(lock);
        counts.rowsDecoded += rows;
        counts.tilesDecoded += tiles;
    }
};

bool identify(const std::string &path, FileIdentity &identity)
{
    struct stat facts{};
    if (stat(path.c_str(), &facts) != 0 || !S_ISREG(facts.st_mode)) return false;
    identity.device = (uint64_t)facts.st_dev;
    identity.inode = (uint64_t)facts.st_ino;
    identity.size = (uint64_t)facts.st_size;
    identity.changed = (int64_t)facts.st_mtim.tv_sec * 1000000000 + facts.st_mtim.tv_nsec;
    return true;
}

std::shared_ptr<Cache> makeCache(uint64_t budgetBytes, uint32_t workers, int32_t seekSpacing)
{
    auto cache = std::make_shared<Cache>();
    cache->budget = budgetBytes;
    cache->workers = workers;
    cache->spacing = std::max(1, seekSpacing);
    return cache;
}

CacheCounts counts(Cache &cache)
{
    std::lock_guard<std::mutex> held(cache.lock);
    return cache.counts;
}

Access accessOf(const Page &page, int32_t pageIndex)
{
    if (pageIndex != 0) return Access::Whole;
    switch (page.kind) {
    case Kind::Cals2:
    case Kind::TiledG4: return Access::Tiles;
    case Kind::Cals1: return Access::Stream;
    default: return Access::Whole;
    }
}

Rect storedRect(const Page &page, const Rect &upright)
{
    // Where the upright pixel (x, y) lies in the stored page (TIFF's orientations).
    const int32_t w = page.width, h = page.height;
    auto stored = [&](int32_t x, int32_t y) -> std::pair<int32_t, int32_t> {
        switch (page.viewPerspective) {
        case 2: return {w - 1 - x, y};
        case 3: return {w - 1 - x, h - 1 - y};
        case 4: return {x, h - 1 - y};
        case 5: return {y, x};
        case 6: return {y, h - 1 - x};
        case 7: return {w - 1 - y, h - 1 - x};
        case 8: return {w - 1 - y, x};
        default: return {x, y};
        }
    };
    auto [ax, ay] = stored(upright.x, upright.y);
    auto [bx, by] = stored(upright.x + upright.width - 1, upright.y + upright.height - 1);
    return {std::min(ax, bx), std::min(ay, by), std::abs(ax - bx) + 1, std::abs(ay - by) + 1};
}

namespace {

Problem readFacts(const std::string &path, int32_t page, Page &facts, bool &missing)
{
    std::vector<Description> pages;
    if (Problem problem = describeFile(path, pages); !problem.empty()) return problem;
    if (page < 0 || page >= (int32_t)pages.size()) {
        missing = true;
        return "no page " + std::to_string(page + 1) + " (the file has " +
               std::to_string(pages.size()) + ")";
    }
    const Description &said = pages[(size_t)page];
    if (!said.problem.empty()) return said.problem;
    facts.width = said.width;
    facts.height = said.height;
    facts.viewPerspective =
        said.viewPerspective >= 1 && said.viewPerspective <= 8 ? said.viewPerspective : 1;
    facts.resolution = said.resolution;
    facts.pages = (int32_t)pages.size();
    facts.kind = said.kind;
    return {};
}

Problem decodeWhole(const std::string &path, int32_t page, uint32_t workers, Piece &piece)
{
    Source source;
    if (Problem problem = openSource(path, source, nullptr); !problem.empty()) return problem;
    Kind kind;
    Bitmap image;
    if (Problem problem = readBitmap(source, page, image, kind, Limits{}, MemoryPlan{}, workers);
        !problem.empty())
        return problem;
    piece.incomplete = image.incomplete;
    piece.bits = std::move(image);
    return {};
}

// Bits [from, from + width) of a row into the start of `to`, the bits past the width cleared.
void copyBits(uint8_t *to, const uint8_t *row, int32_t from, int32_t width)
{
    const int32_t shift = from & 7;
    const uint8_t *at = row + (from >> 3);
    const int32_t bytes = (width + 7) / 8;
    if (shift == 0) {
        std::copy(at, at + bytes, to);
    } else {
        // The last source byte is read only when the width reaches into it.
        const uint8_t *last = row + ((from + width - 1) >> 3);
        for (int32_t i = 0; i < bytes; ++i) {
            const uint8_t high = (uint8_t)(at[i] << shift);
            const uint8_t low = at + i + 1 <= last ? (uint8_t)(at[i + 1] >> (8 - shift)) : 0;
            to[i] = high | low;
        }
    }
    if (width & 7) to[bytes - 1] &= (uint8_t)(0xFF << (8 - (width & 7)));
}

// Bits [from, from + width) of a row into a white row `to` of toBytes bytes, from its bit `at`.
void placeBits(uint8_t *to, int32_t toBytes, int32_t at, const uint8_t *row, int32_t from,
               int32_t width, std::vector<uint8_t> &scratch)
{
    if ((at & 7) == 0) {
        copyBits(to + (at >> 3), row, from, width);
        return;
    }
    scratch.resize((size_t)(width + 7) / 8);
    copyBits(scratch.data(), row, from, width);
    const int32_t shift = at & 7;
    uint8_t *out = to + (at >> 3);
    const int32_t room = toBytes - (at >> 3);
    for (int32_t i = 0; i < (int32_t)scratch.size(); ++i) {
        out[i] |= (uint8_t)(scratch[(size_t)i] >> shift);
        if (i + 1 < room) out[i + 1] |= (uint8_t)(scratch[(size_t)i] << (8 - shift));
    }
}

// A kernel file that closes when it leaves scope.
struct KernFile {
    int32_t file = KERN_NO_FILE;
    explicit KernFile(const std::string &path)
        : file(KernOpen(path.c_str(), KERN_OPEN_READ, KERN_PERM_READ))
    {
    }
    ~KernFile()
    {
        if (file != KERN_NO_FILE) KernClose(file);
    }
    KernFile(const KernFile &) = delete;
    KernFile &operator=(const KernFile &) = delete;
};

std::string moduleFailure(int32_t result)
{
    return "the tiles cannot be found (result " + std::to_string(result) + ")";
}

// The drivers' own readers: the file identified as the module identifies it, then its tiles
// located as the load locates them, without decoding any.
Problem readTileIndex(const std::string &path, TileIndex &index)
{
    KernFile file(path);
    if (file.file == KERN_NO_FILE) return "cannot open the file";
    FileHeader header{};
    int32_t result = identifyFile(file.file, &header);
    if (result != FLT_SUCCESS) return moduleFailure(result);
    TileArrays tiles{};
    uint32_t count = 0;
    if (header.formatCode == FMT_TILED_G4) {
        result = tiledG4LocateTiles(file.file, &header.tiledG4, &index.desc, &tiles, &count);
        if (result != FLT_SUCCESS) return moduleFailure(result);
        index.flags.assign(tiles.flags, tiles.flags + count);
    } else if (header.formatCode == FMT_CALS_TYPE2) {
        count = calsTileCount(&header.cals);
        if (count == 0) return moduleFailure(FLT_ERR_FORMAT);
        result = tileArraysAllocate(&tiles, count);
        if (result != FLT_SUCCESS) return moduleFailure(result);
        FaxTileLayout layout = {kTile, kTile, tiles.offsets, tiles.sizes, (int32_t)count};
        result = calsLocateTiles(file.file, &header.cals, &index.desc, &layout);
        if (result != FLT_SUCCESS) {
            tileArraysFree(&tiles);
            return moduleFailure(result);
        }
    } else {
        return "the file is not tiled";
    }
    index.offsets.assign(tiles.offsets, tiles.offsets + count);
    index.sizes.assign(tiles.sizes, tiles.sizes + count);
    tileArraysFree(&tiles);
    if (tileGridCount(index.desc.width, index.desc.height) != count)
        return "the tile count does not match the image";
    return {};
}

struct Grid {
    int32_t columns = 0, rows = 0;
};
Grid gridOf(int32_t width, int32_t height)
{
    return {(width + kTile - 1) / kTile, (height + kTile - 1) / kTile};
}

// The tiles of columns c0 .. c1 and rows r0 .. r1 that `got` does not hold, decoded at once by
// the codec as a smaller image of those tiles alone (the ones held listed as missing, which
// costs nothing), and kept each on its own.
Problem decodeTiles(Cache &cache, const std::string &path, const Key &base,
                    const TileIndex &index, int32_t c0, int32_t c1, int32_t r0, int32_t r1,
                    std::map<int64_t, PiecePtr> &got)
{
    const int32_t width = index.desc.width, height = index.desc.height;
    const Grid grid = gridOf(width, height);
    const int32_t x0 = c0 * kTile, y0 = r0 * kTile;
    const int32_t subWidth = std::min(width, (c1 + 1) * kTile) - x0;
    const int32_t subHeight = std::min(height, (r1 + 1) * kTile) - y0;
    const int32_t columns = c1 - c0 + 1, rows = r1 - r0 + 1;
    std::vector<uint32_t> offsets, sizes;
    std::vector<uint8_t> flags;
    for (int32_t ty = r0; ty <= r1; ++ty)
        for (int32_t tx = c0; tx <= c1; ++tx) {
            const size_t t = (size_t)ty * (size_t)grid.columns + (size_t)tx;
            const bool held = got.count((int64_t)t) != 0;
            offsets.push_back(held ? 0 : index.offsets[t]);
            sizes.push_back(held ? 0 : index.sizes[t]);
            if (!index.flags.empty()) flags.push_back(held ? 0 : index.flags[t]);
        }
    FaxImageDesc desc = index.desc;
    desc.width = subWidth;
    desc.height = subHeight;
    FaxTileLayout layout = {kTile, kTile, offsets.data(), sizes.data(), columns * rows};
    Bitmap band;
    if (Problem problem = allocateBitmap(band, subWidth, subHeight); !problem.empty())
        return problem;
    RasterDesc raster = rasterOf(band, 1);
    int32_t result;
    {
        KernFile file(path);
        if (file.file == KERN_NO_FILE) return "cannot open the file";
        result = FaxDecodeTiles(nullptr, file.file, &desc, &layout, nullptr, &raster,
                                cache.workers, 0, 0, flags.empty() ? nullptr : flags.data());
    }
    if (result < 1) return "the tiles cannot be decoded (codec result " + std::to_string(result) + ")";
    // Which tiles broke the codec does not say; a damaged decode marks every one of them.
    const bool incomplete = result != FAX_OK;
    uint64_t made = 0, rowsMade = 0;
    for (int32_t ty = r0; ty <= r1; ++ty)
        for (int32_t tx = c0; tx <= c1; ++tx) {
            if (got.count((int64_t)ty * grid.columns + tx)) continue;
            auto piece = std::make_shared<Piece>();
            const int32_t tw = std::min(kTile, width - tx * kTile);
            const int32_t th = std::min(kTile, height - ty * kTile);
            if (Problem problem = allocateBitmap(piece->bits, tw, th); !problem.empty())
                return problem;
            for (int32_t y = 0; y < th; ++y)
                copyBits(piece->bits.row(y), band.row((ty - r0) * kTile + y), (tx - c0) * kTile,
                         tw);
            piece->incomplete = incomplete;
            ++made;
            rowsMade += (uint64_t)th;
            Key key = base;
            key.piece = (int64_t)ty * grid.columns + tx;
            got[key.piece] = piece;
            cache.put(key, piece);
        }
    cache.count(rowsMade, made);
    return {};
}

// The stored rectangle `at` of a tiled page from its tiles, decoding those not held.
Problem tiledRect(Cache &cache, const std::string &path, const Key &base, const Rect &at,
                  Bitmap &stored, bool &incomplete)
{
    Key indexKey = base;
    indexKey.piece = kTileIndex;
    Problem problem;
    PiecePtr indexPiece = cache.get(indexKey, problem, [&](Piece &made) {
        return readTileIndex(path, made.tiles);
    });
    if (!indexPiece) return problem;
    const TileIndex &index = indexPiece->tiles;
    const Grid grid = gridOf(index.desc.width, index.desc.height);
    const int32_t c0 = at.x / kTile, c1 = (at.x + at.width - 1) / kTile;
    const int32_t r0 = at.y / kTile, r1 = (at.y + at.height - 1) / kTile;
    std::map<int64_t, PiecePtr> got;
    int32_t mc0 = INT32_MAX, mc1 = -1, mr0 = INT32_MAX, mr1 = -1; // the tiles not held
    for (int32_t ty = r0; ty <= r1; ++ty)
        for (int32_t tx = c0; tx <= c1; ++tx) {
            Key key = base;
            key.piece = (int64_t)ty * grid.columns + tx;
            if (PiecePtr held = cache.find(key)) {
                got[key.piece] = held;
                continue;
            }
            mc0 = std::min(mc0, tx);
            mc1 = std::max(mc1, tx);
            mr0 = std::min(mr0, ty);
            mr1 = std::max(mr1, ty);
        }
    if (mc1 >= 0)
        if (Problem failed = decodeTiles(cache, path, base, index, mc0, mc1, mr0, mr1, got);
            !failed.empty())
            return failed;

    if (Problem failed = allocateBitmap(stored, at.width, at.height); !failed.empty())
        return failed;
    std::vector<uint8_t> scratch;
    const int32_t storedBytes = (at.width + 7) / 8;
    for (int32_t ty = r0; ty <= r1; ++ty)
        for (int32_t tx = c0; tx <= c1; ++tx) {
            const Piece &tile = *got[(int64_t)ty * grid.columns + tx];
            incomplete = incomplete || tile.incomplete;
            const int32_t left = std::max(at.x, tx * kTile);
            const int32_t right = std::min(at.x + at.width, tx * kTile + tile.bits.width);
            const int32_t top = std::max(at.y, ty * kTile);
            const int32_t bottom = std::min(at.y + at.height, ty * kTile + tile.bits.height);
            for (int32_t y = top; y < bottom; ++y)
                placeBits(stored.row(y - at.y), storedBytes, left - at.x,
                          tile.bits.row(y - ty * kTile), left - tx * kTile, right - left,
                          scratch);
        }
    return {};
}

// A Type 1 stream's bytes, as the CALS driver describes the stream: from its data offset to
// the file's end.
Problem readStream(const std::string &path, std::vector<uint8_t> &bytes, FaxImageDesc &desc)
{
    {
        KernFile file(path);
        if (file.file == KERN_NO_FILE) return "cannot open the file";
        FileHeader header{};
        const int32_t result = identifyFile(file.file, &header);
        if (result != FLT_SUCCESS || header.formatCode != FMT_CALS_TYPE1)
            return moduleFailure(result);
        calsType1Stream(&header.cals, &desc);
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot open the file";
    struct stat facts{};
    if (fstat(fd, &facts) != 0 || facts.st_size < desc.dataOffset ||
        facts.st_size - desc.dataOffset > (off_t)UINT32_MAX) {
        close(fd);
        return "the stream does not fit";
    }
    bytes.resize((size_t)(facts.st_size - desc.dataOffset));
    size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got = pread(fd, bytes.data() + have, bytes.size() - have,
                                  (off_t)desc.dataOffset + (off_t)have);
        if (got <= 0) break;
        have += (size_t)got;
    }
    close(fd);
    bytes.resize(have);
    return {};
}

// The stored rectangle `at` of a Type 1 page from its bands, decoding those not held from the
// checkpoints of the seek index.
Problem streamRect(Cache &cache, const std::string &path, const Key &base, const Page &facts,
                   const Rect &at, Bitmap &stored, bool &incomplete)
{
    Problem problem;
    Key streamKey = base;
    streamKey.piece = kStream;
    FaxImageDesc desc{};
    PiecePtr stream = cache.get(streamKey, problem, [&](Piece &made) {
        return readStream(path, made.stream, desc);
    });
    if (!stream) return problem;
    Key seekKey = base;
    seekKey.piece = kSeekIndex;
    PiecePtr seek = cache.get(seekKey, problem, [&](Piece &made) {
        FaxSeekIndex *index = nullptr;
        const int32_t result =
            FaxSeekBuild(stream->stream.data(), (uint32_t)stream->stream.size(), facts.width,
                         facts.height, cache.spacing, &index);
        if (result < 1) return "the stream cannot be indexed (codec result " + std::to_string(result) + ")";
        made.seek.reset(index);
        made.incomplete = result != FAX_OK;
        std::lock_guard<std::mutex> held(cache.lock);
        ++cache.counts.seekIndexes;
        cache.counts.seekBytes = FaxSeekBytes(index);
        return Problem();
    });
    if (!seek) return problem;
    const int32_t spacing = FaxSeekSpacing(seek->seek.get());
    const int32_t b0 = at.y / spacing, b1 = (at.y + at.height - 1) / spacing;
    std::vector<PiecePtr> bands((size_t)(b1 - b0 + 1));
    for (int32_t b = b0; b <= b1; ++b) {
        Key key = base;
        key.piece = b;
        bands[(size_t)(b - b0)] = cache.find(key);
    }
    // Each run of bands not held is one decode, from the checkpoint at its first band.
    for (int32_t b = b0; b <= b1;) {
        if (bands[(size_t)(b - b0)]) {
            ++b;
            continue;
        }
        int32_t end = b;
        while (end + 1 <= b1 && !bands[(size_t)(end + 1 - b0)])
            ++end;
        const int32_t first = b * spacing;
        const int32_t rows = std::min(facts.height, (end + 1) * spacing) - first;
        Bitmap run;
        if (Problem failed = allocateBitmap(run, facts.width, rows); !failed.empty())
            return failed;
        RasterDesc raster = rasterOf(run, 1);
        const int32_t result = FaxSeekDecode(seek->seek.get(), stream->stream.data(),
                                             (uint32_t)stream->stream.size(), first, &raster);
        if (result < 1) return "the stream cannot be decoded (codec result " + std::to_string(result) + ")";
        cache.count((uint64_t)rows + (uint64_t)(first % spacing), 0);
        for (int32_t k = b; k <= end; ++k) {
            auto piece = std::make_shared<Piece>();
            const int32_t top = k * spacing - first;
            const int32_t height = std::min(spacing, rows - top);
            if (Problem failed = allocateBitmap(piece->bits, facts.width, height);
                !failed.empty())
                return failed;
            for (int32_t y = 0; y < height; ++y)
                std::copy(run.row(top + y), run.row(top + y) + run.bytesPerLine,
                          piece->bits.row(y));
            piece->incomplete = result != FAX_OK && k * spacing + height > FaxSeekRows(seek->seek.get());
            Key key = base;
            key.piece = k;
            cache.put(key, piece);
            bands[(size_t)(k - b0)] = piece;
        }
        b = end + 1;
    }
    if (Problem failed = allocateBitmap(stored, at.width, at.height); !failed.empty())
        return failed;
    for (int32_t y = at.y; y < at.y + at.height; ++y) {
        const Piece &band = *bands[(size_t)(y / spacing - b0)];
        incomplete = incomplete || band.incomplete;
        copyBits(stored.row(y - at.y), band.bits.row(y % spacing), at.x, at.width);
    }
    return {};
}

Problem wholeRect(Cache &cache, const std::string &path, const Key &base, const Page &facts,
                  const Rect &at, Bitmap &stored, bool &incomplete)
{
    Key key = base;
    key.piece = kWholePage;
    Problem problem;
    PiecePtr whole = cache.get(key, problem, [&](Piece &made) {
        Problem failed = decodeWhole(path, base.page, cache.workers, made);
        if (failed.empty()) cache.count((uint64_t)made.bits.height, 0);
        return failed;
    });
    if (!whole) return problem;
    const Bitmap &image = whole->bits;
    if (image.width != facts.width || image.height != facts.height)
        return "the page changed while it was read";
    if (Problem failed = allocateBitmap(stored, at.width, at.height); !failed.empty())
        return failed;
    for (int32_t y = 0; y < at.height; ++y)
        copyBits(stored.row(y), image.row(at.y + y), at.x, at.width);
    incomplete = whole->incomplete;
    return {};
}

} // namespace

Problem describePage(Cache &cache, const std::string &path, int32_t page, Page &facts,
                     bool &missing)
{
    missing = false;
    Key key;
    if (!identify(path, key.file)) {
        missing = true;
        return "no such file";
    }
    key.page = page;
    key.piece = kFacts;
    Problem problem;
    bool none = false;
    PiecePtr piece = cache.get(key, problem, [&](Piece &made) {
        return readFacts(path, page, made.facts, none);
    });
    if (!piece) {
        missing = none;
        return problem;
    }
    facts = piece->facts;
    return {};
}

Problem readRegion(Cache &cache, const std::string &path, int32_t page, const Rect &upright,
                   Bitmap &bits, std::vector<std::string> &warnings)
{
    Page facts;
    bool missing = false;
    if (Problem problem = describePage(cache, path, page, facts, missing); !problem.empty())
        return problem;
    if (upright.width < 1 || upright.height < 1 || upright.x < 0 || upright.y < 0 ||
        upright.x + (int64_t)upright.width > facts.uprightWidth() ||
        upright.y + (int64_t)upright.height > facts.uprightHeight())
        return "the region lies outside the image";
    Key base;
    if (!identify(path, base.file)) return "no such file";
    base.page = page;

    const Rect at = storedRect(facts, upright);
    Bitmap stored;
    bool incomplete = false;
    Problem problem;
    switch (accessOf(facts, page)) {
    case Access::Tiles:
        problem = tiledRect(cache, path, base, at, stored, incomplete);
        // A document the tile readers cannot walk is read as the module reads it, which says
        // what is wrong with it, or gives what it has.
        if (!problem.empty()) problem = wholeRect(cache, path, base, facts, at, stored, incomplete);
        break;
    case Access::Stream:
        problem = streamRect(cache, path, base, facts, at, stored, incomplete);
        break;
    case Access::Whole: problem = wholeRect(cache, path, base, facts, at, stored, incomplete); break;
    }
    if (!problem.empty()) return problem;
    stored.viewPerspective = facts.viewPerspective;
    stored.resolution = facts.resolution;
    if (incomplete) warnings.push_back(INCOMPLETE);
    if (facts.viewPerspective == 1) {
        bits = std::move(stored);
        return {};
    }
    return turnUpright(stored, bits, 1);
}

Problem readLevels(Cache &cache, const std::string &path, int32_t page, int32_t largest,
                   std::shared_ptr<const CountedLevels> &levels, std::vector<std::string> &warnings)
{
    Page facts;
    bool missing = false;
    if (Problem problem = describePage(cache, path, page, facts, missing); !problem.empty())
        return problem;
    Key key;
    if (!identify(path, key.file)) return "no such file";
    key.page = page;
    key.piece = kLevels - largest;
    Problem problem;
    PiecePtr piece = cache.get(key, problem, [&](Piece &made) {
        Bitmap bits;
        std::vector<std::string> told;
        const Rect whole{0, 0, facts.uprightWidth(), facts.uprightHeight()};
        if (Problem failed = readRegion(cache, path, page, whole, bits, told); !failed.empty())
            return failed;
        CountedLevels &counted = made.counted;
        counted.width = bits.width;
        counted.height = bits.height;
        counted.incomplete = !told.empty();
        for (int32_t factor = 4; factor <= largest; factor *= 2) {
            counted.levels.emplace_back();
            boxes::makeLevel(counted.levels.back(), bits.width, bits.height, factor, true);
        }
        // Once for the file, on every core: the burst is short and saves each later tile.
        boxes::countLevels(bits, counted.levels, 0);
        // The boxes of 4 were only the way up.
        if (!counted.levels.empty()) counted.levels.erase(counted.levels.begin());
        return Problem();
    });
    if (!piece) return problem;
    levels = std::shared_ptr<const CountedLevels>(piece, &piece->counted);
    if (levels->incomplete)
        warnings.push_back(INCOMPLETE);
    return {};
}

} // namespace pavo::region
