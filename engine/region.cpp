#include "region.h"

#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>
#include <utility>

#include "orient.h"
#include "source.h"

namespace pavo::region {

namespace {

// What a cache entry is of: a file's page, and which piece of it (kWholePage for all of it).
constexpr int64_t kWholePage = -1;
constexpr int64_t kFacts = -2;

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

// A decoded piece: stored pixels, or a page's facts alone.
struct Piece {
    Page facts;
    Bitmap bits;
    bool incomplete = false;
    uint64_t bytes() const { return sizeof(Piece) + bits.bits.size(); }
};

// One entry: made by the first caller that asks for it, the others wait for it.
struct Entry {
    bool ready = false;
    Problem problem;
    std::shared_ptr<const Piece> piece;
    uint64_t bytes = 0;
    std::list<Key>::iterator used; // its place in the order of use, once ready
};

constexpr const char *INCOMPLETE =
    "the image is incomplete: the coded data ends or breaks early; the rest is white";

} // namespace

struct Cache {
    uint64_t budget = 0;
    uint32_t workers = 1;
    std::mutex lock;
    std::condition_variable madeOne;
    std::map<Key, Entry> entries;
    std::list<Key> order; // least recently used first
    CacheCounts counts;

    // Leaves the entries within the budget, the least recently used going first; an entry a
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

    // The piece for `key`, made by `make` when no one has made it yet.
    template <class Make>
    std::shared_ptr<const Piece> get(const Key &key, Problem &problem, const Make &make)
    {
        std::unique_lock<std::mutex> held(lock);
        auto [at, fresh] = entries.try_emplace(key);
        if (!fresh) {
            madeOne.wait(held, [&] { return at->second.ready; });
            if (at->second.problem.empty()) {
                order.splice(order.end(), order, at->second.used);
                return at->second.piece;
            }
            problem = at->second.problem;
            return nullptr;
        }
        held.unlock();
        auto piece = std::make_shared<Piece>();
        Problem made = make(*piece);
        held.lock();
        Entry &entry = at->second;
        entry.ready = true;
        if (made.empty()) {
            entry.piece = piece;
            entry.bytes = piece->bytes();
            entry.used = order.insert(order.end(), key);
            counts.bytes += entry.bytes;
            ++counts.pieces;
            ++counts.decoded;
            trim();
        } else {
            // A failure is not kept: the next call tries again.
            entries.erase(at);
            problem = made;
        }
        madeOne.notify_all();
        return made.empty() ? piece : nullptr;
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

std::shared_ptr<Cache> makeCache(uint64_t budgetBytes, uint32_t workers)
{
    auto cache = std::make_shared<Cache>();
    cache->budget = budgetBytes;
    cache->workers = workers;
    return cache;
}

CacheCounts counts(Cache &cache)
{
    std::lock_guard<std::mutex> held(cache.lock);
    return cache.counts;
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
    facts.width = said.width;
    facts.height = said.height;
    facts.viewPerspective =
        said.viewPerspective >= 1 && said.viewPerspective <= 8 ? said.viewPerspective : 1;
    facts.resolution = said.resolution;
    facts.pages = (int32_t)pages.size();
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
        const int32_t lastBit = from + width - 1;
        const uint8_t *last = row + (lastBit >> 3);
        for (int32_t i = 0; i < bytes; ++i) {
            const uint8_t high = (uint8_t)(at[i] << shift);
            const uint8_t low = at + i + 1 <= last ? (uint8_t)(at[i + 1] >> (8 - shift)) : 0;
            to[i] = high | low;
        }
    }
    if (width & 7) to[bytes - 1] &= (uint8_t)(0xFF << (8 - (width & 7)));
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
    auto piece = cache.get(key, problem, [&](Piece &made) {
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
    Key key;
    if (!identify(path, key.file)) return "no such file";
    key.page = page;
    key.piece = kWholePage;
    Problem problem;
    auto whole = cache.get(key, problem, [&](Piece &made) {
        Problem failed = decodeWhole(path, page, cache.workers, made);
        if (failed.empty()) {
            std::lock_guard<std::mutex> held(cache.lock);
            cache.counts.rowsDecoded += (uint64_t)made.bits.height;
        }
        return failed;
    });
    if (!whole) return problem;
    const Bitmap &image = whole->bits;
    if (image.width != facts.width || image.height != facts.height)
        return "the page changed while it was read";

    const Rect at = storedRect(facts, upright);
    Bitmap stored;
    if (Problem failed = allocateBitmap(stored, at.width, at.height); !failed.empty())
        return failed;
    for (int32_t y = 0; y < at.height; ++y)
        copyBits(stored.row(y), image.row(at.y + y), at.x, at.width);
    stored.viewPerspective = facts.viewPerspective;
    stored.resolution = facts.resolution;
    if (whole->incomplete) warnings.push_back(INCOMPLETE);
    if (facts.viewPerspective == 1) {
        bits = std::move(stored);
        return {};
    }
    return turnUpright(stored, bits, 1);
}

} // namespace pavo::region
