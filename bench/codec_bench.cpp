// Our G4 codec against libtiff's on the same pictures, both in memory and in this process:
// decode and encode of whole streams (each also on one thread), and a large tiled image with 1, 8
// and 15 workers. Prints the ratios after the timings (of the medians, with
// --benchmark_repetitions).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fax_core.h"
#include "mem_kern.h"
#include "pavofax.h"
#include "pavokern.h"
#include "test_images.h"
#include "tile_grid.h"
#include "tiff_memory.h"

namespace {

struct Picture {
    const char *name;
    int32_t width, height;
    std::function<testimg::Image(int32_t, int32_t)> make;
};

const Picture kStreams[] = {
    {"text 1728x2200", 1728, 2200, [](int32_t w, int32_t h) { return testimg::textPage(w, h); }},
    {"drawing 4000x3000", 4000, 3000,
     [](int32_t w, int32_t h) { return testimg::lineDrawing(w, h); }},
    {"E-size 17600x13600", 17600, 13600,
     [](int32_t w, int32_t h) { return testimg::lineDrawing(w, h, 5); }},
};
const Picture kTiled = {"tiled 16384x16384", 16384, 16384,
                        [](int32_t w, int32_t h) { return testimg::lineDrawing(w, h, 6); }};

// Pictures are made once, on first use.
const testimg::Image &picture(const Picture &p)
{
    static std::map<std::string, testimg::Image> made;
    auto it = made.find(p.name);
    if (it == made.end()) it = made.emplace(p.name, p.make(p.width, p.height)).first;
    return it->second;
}

void pixelRate(benchmark::State &state, const testimg::Image &image)
{
    state.counters["Mpixel/s"] =
        benchmark::Counter((double)image.width * image.height * (double)state.iterations() / 1e6,
                           benchmark::Counter::kIsRate);
}

FaxImageDesc describe(const testimg::Image &image)
{
    FaxImageDesc desc{};
    desc.formatCode = FMT_FAX_G4;
    desc.width = image.width;
    desc.height = image.height;
    desc.bitsPerPixel = 1;
    return desc;
}

std::vector<uint8_t> ourStream(const testimg::Image &image)
{
    memkern::setFile("stream", {});
    const int32_t file = KernOpen("stream", KERN_OPEN_READ_WRITE, 0);
    testimg::Image copy = image;
    RasterDesc raster = copy.raster();
    FaxEncodeImage(nullptr, file, &raster, 1, FMT_CALS_TYPE1, 0, 0, 0, 0, 0, 0, 0);
    KernClose(file);
    return memkern::file("stream");
}

// `workers` 1 keeps the whole decode on this thread, as does 0, a host's default; 2 lets a large
// image's pixels be written on a second one.
void decodeOurs(benchmark::State &state, const Picture &p, uint32_t workers)
{
    const testimg::Image &image = picture(p);
    memkern::setFile("in", ourStream(image));
    testimg::Image out = testimg::blank(image.width, image.height);
    RasterDesc raster = out.raster();
    FaxImageDesc desc = describe(image);
    for (auto _ : state) {
        const int32_t file = KernOpen("in", KERN_OPEN_READ, 0);
        if (FaxDecodeImage(nullptr, file, &desc, nullptr, &raster, workers, 0, 0) != FAX_OK)
            state.SkipWithError("decode failed");
        KernClose(file);
    }
    if (!out.samePixels(image)) state.SkipWithError("wrong pixels");
    pixelRate(state, image);
}

// A grey preview of the stream in boxes of 8 x 8 (loadParam2), the image's rows reduced as they
// decode: `workers` 1 on this thread, 0 (the default) with the runs added on a second one.
void reduceOurs(benchmark::State &state, const Picture &p, uint32_t workers)
{
    constexpr int32_t kFactor = 8;
    const testimg::Image &image = picture(p);
    memkern::setFile("in", ourStream(image));
    const int32_t stride = (image.width + kFactor - 1) / kFactor;
    std::vector<uint8_t> grey((size_t)stride * (size_t)((image.height + kFactor - 1) / kFactor));
    RasterDesc raster{};
    raster.width = image.width;
    raster.height = image.height;
    raster.bits = grey.data();
    raster.bytesPerLine = stride;
    FaxImageDesc desc = describe(image);
    for (auto _ : state) {
        const int32_t file = KernOpen("in", KERN_OPEN_READ, 0);
        if (FaxDecodeImage(nullptr, file, &desc, nullptr, &raster, workers, 0, kFactor) != FAX_OK)
            state.SkipWithError("reduce failed");
        KernClose(file);
    }
    pixelRate(state, image);
}

// The image as strips of `rows` rows, each its own stream, one after another in one file, as a
// G4 TIFF of many strips holds them; each decoded by its own call into its rows of the raster.
void decodeStrips(benchmark::State &state, const Picture &p, int32_t rows)
{
    const testimg::Image &image = picture(p);
    std::vector<uint8_t> file;
    std::vector<int32_t> offsets;
    for (int32_t y = 0; y < image.height; y += rows) {
        testimg::Image strip = testimg::blank(image.width, std::min(rows, image.height - y));
        std::copy(image.bits.begin() + (ptrdiff_t)y * image.bytesPerLine,
                  image.bits.begin() + (ptrdiff_t)(y + strip.height) * image.bytesPerLine,
                  strip.bits.begin());
        const std::vector<uint8_t> stream = ourStream(strip);
        offsets.push_back((int32_t)file.size());
        file.insert(file.end(), stream.begin(), stream.end());
    }
    memkern::setFile("strips", file);
    testimg::Image out = testimg::blank(image.width, image.height);
    FaxImageDesc desc = describe(image);
    for (auto _ : state) {
        const int32_t handle = KernOpen("strips", KERN_OPEN_READ, 0);
        for (size_t k = 0; k < offsets.size(); ++k) {
            const int32_t y = (int32_t)k * rows;
            RasterDesc raster = out.raster();
            raster.bits += (ptrdiff_t)y * out.bytesPerLine;
            raster.height = desc.height = std::min(rows, image.height - y);
            desc.dataOffset = offsets[k];
            if (FaxDecodeImage(nullptr, handle, &desc, nullptr, &raster, 0, 0, 0) != FAX_OK)
                state.SkipWithError("decode failed");
        }
        KernClose(handle);
    }
    if (!out.samePixels(image)) state.SkipWithError("wrong pixels");
    pixelRate(state, image);
}

void decodeLibtiff(benchmark::State &state, const Picture &p)
{
    const testimg::Image &image = picture(p);
    tiffmem::MemoryFile file;
    tiffmem::writeG4Tiff(image, file);
    tiffmem::OpenTiff *tif = tiffmem::openTiff(file);
    std::vector<uint8_t> out(image.bits.size());
    for (auto _ : state)
        if (!tiffmem::readStrip(tif, out.data(), (int64_t)out.size()))
            state.SkipWithError("libtiff decode failed");
    tiffmem::closeTiff(tif);
    if (out != image.bits) state.SkipWithError("wrong pixels");
    pixelRate(state, image);
}

void encodeOurs(benchmark::State &state, const Picture &p, uint32_t workers)
{
    testimg::Image image = picture(p);
    RasterDesc raster = image.raster();
    // Written over each iteration, as the tiled encodes below are, and as libtiff's side keeps
    // its buffer's capacity: a fresh in-memory file would time its growth, not the codec.
    memkern::setFile("out", {});
    for (auto _ : state) {
        const int32_t file = KernOpen("out", KERN_OPEN_READ_WRITE, 0);
        if (FaxEncodeImage(nullptr, file, &raster, 1, FMT_CALS_TYPE1, workers, 0, 0, 0, 0, 0, 0) !=
            FAX_OK)
            state.SkipWithError("encode failed");
        KernClose(file);
    }
    pixelRate(state, image);
}

void encodeLibtiff(benchmark::State &state, const Picture &p)
{
    const testimg::Image &image = picture(p);
    tiffmem::MemoryFile file;
    for (auto _ : state)
        if (!tiffmem::writeG4Tiff(image.bits.data(), image.width, image.height, file))
            state.SkipWithError("libtiff encode failed");
    pixelRate(state, image);
}

// A copy of an image's pixels `offset` bytes past a page boundary. On the boundary, as a host's
// raster lies when it maps one, every 64-byte tile row is one cache line of its own; 16 bytes
// past it, as a large block from malloc lies, tile rows share cache lines with their
// neighbours.
struct AlignedRaster {
    uint8_t *block = nullptr;
    uint8_t *bits = nullptr;
    RasterDesc desc{};
    explicit AlignedRaster(const testimg::Image &image, size_t offset = 0)
    {
        const size_t size = (image.bits.size() + offset + 4095) / 4096 * 4096;
        block = static_cast<uint8_t *>(std::aligned_alloc(4096, size));
        bits = block + offset;
        std::memcpy(bits, image.bits.data(), image.bits.size());
        desc = RasterDesc{image.width, image.height, 0, 1, 200, bits, image.bytesPerLine, 0};
    }
    AlignedRaster(const AlignedRaster &) = delete;
    AlignedRaster &operator=(const AlignedRaster &) = delete;
    ~AlignedRaster() { std::free(block); }
    bool samePixels(const testimg::Image &image) const
    {
        return std::memcmp(bits, image.bits.data(), image.bits.size()) == 0;
    }
};

struct TileArrays {
    std::vector<uint32_t> offsets, sizes;
    std::vector<uint8_t> flags;
    FaxTileLayout layout()
    {
        return {512, 512, offsets.data(), sizes.data(), (int32_t)sizes.size()};
    }
};

TileArrays tileArrays(const testimg::Image &image)
{
    const size_t n = (size_t)tileGridCount(image.width, image.height);
    return TileArrays{std::vector<uint32_t>(n), std::vector<uint32_t>(n), std::vector<uint8_t>(n)};
}

void encodeTiles(benchmark::State &state, uint32_t workers)
{
    const testimg::Image &image = picture(kTiled);
    AlignedRaster aligned(image);
    RasterDesc raster = aligned.desc;
    TileArrays arrays = tileArrays(image);
    // Each iteration writes over the last one's bytes, as into a file whose pages the system
    // keeps: a fresh in-memory file would time its growth, page faults and copies, not the codec.
    memkern::setFile("tiles", {});
    for (auto _ : state) {
        const int32_t file = KernOpen("tiles", KERN_OPEN_READ_WRITE, 0);
        FaxTileLayout layout = arrays.layout();
        if (FaxEncodeTiles(nullptr, file, &raster, &layout, arrays.flags.data(), 0, 1, FMT_TILED_G4,
                           workers, 0, 0, 0, 0) != FAX_OK)
            state.SkipWithError("encode failed");
        KernClose(file);
    }
    pixelRate(state, image);
}

// The tiled picture coded into the in-memory file `name`, its layout in `arrays`.
void writeTiled(const char *name, TileArrays &arrays)
{
    testimg::Image image = picture(kTiled);
    RasterDesc raster = image.raster();
    memkern::setFile(name, {});
    const int32_t file = KernOpen(name, KERN_OPEN_READ_WRITE, 0);
    FaxTileLayout layout = arrays.layout();
    FaxEncodeTiles(nullptr, file, &raster, &layout, arrays.flags.data(), 0, 1, FMT_TILED_G4, 0, 0,
                   0, 0, 0);
    KernClose(file);
}

void decodeTiles(benchmark::State &state, uint32_t workers, size_t offset)
{
    const testimg::Image &image = picture(kTiled);
    TileArrays arrays = tileArrays(image);
    writeTiled("tiles", arrays);
    FaxTileLayout layout = arrays.layout();
    AlignedRaster out(testimg::blank(image.width, image.height), offset);
    RasterDesc target = out.desc;
    FaxImageDesc desc = describe(image);
    for (auto _ : state) {
        const int32_t file = KernOpen("tiles", KERN_OPEN_READ, 0);
        if (FaxDecodeTiles(nullptr, file, &desc, &layout, nullptr, &target, workers, 0, 0,
                           arrays.flags.data()) != FAX_OK)
            state.SkipWithError("decode failed");
        KernClose(file);
    }
    if (!out.samePixels(image)) state.SkipWithError("wrong pixels");
    pixelRate(state, image);
}

// Runs `work` on `threads` threads at once, this one among them; true when every run was.
template <class Work> bool onThreads(uint32_t threads, const Work &work)
{
    std::vector<std::thread> others;
    std::atomic<bool> ok{true};
    for (uint32_t t = 1; t < threads; ++t)
        others.emplace_back([&] {
            if (!work()) ok = false;
        });
    if (!work()) ok = false;
    for (std::thread &t : others)
        t.join();
    return ok;
}

// The tiled image's tile jobs with nothing shared between threads: each of `threads` threads
// decodes every tile's stream with the codec's core into a 512 x 512 buffer of its own. The time
// against one thread's is what this machine allows the tiles: a worker's job grows as much here
// as in the tile decode when the cause is the machine (cores slowed by one another's work, or
// by other machines' on the same host), and does not grow here when it is the codec's own
// sharing (the raster, the job counter).
void decodeTilesApart(benchmark::State &state, uint32_t threads)
{
    TileArrays arrays = tileArrays(picture(kTiled));
    writeTiled("apart", arrays);
    const std::vector<uint8_t> bytes = memkern::file("apart");
    constexpr int32_t kTile = FAX_TILE_SIZE;
    auto decodeAll = [&] {
        std::vector<uint8_t> tile((size_t)kTile * kTile / 8);
        std::vector<int32_t> refArray(fax::changesCapacity(kTile)), curArray(refArray.size());
        for (size_t i = 0; i < arrays.sizes.size(); ++i) {
            if (arrays.flags[i] != 0) continue; // raw: nothing to decode
            int32_t *ref = fax::changesList(refArray.data());
            int32_t *cur = fax::changesList(curArray.data());
            fax::whiteRow(ref, kTile);
            fax::BitReader reader;
            fax::readerInit(reader, bytes.data() + arrays.offsets[i], arrays.sizes[i]);
            for (int32_t r = 0; r < kTile; ++r) {
                int32_t count = 0;
                if (fax::decodeRow(reader, ref, cur, kTile, &count) != fax::kRowDone) return false;
                fax::fillRow(tile.data() + (size_t)r * kTile / 8, cur, count, kTile);
                std::swap(ref, cur);
            }
        }
        return true;
    };
    for (auto _ : state)
        if (!onThreads(threads, decodeAll)) state.SkipWithError("decode failed");
}

bool discard(void *, const uint8_t *, size_t) { return true; }

// The same for the encode: each thread codes every tile of the raster, which they only read,
// into bytes it drops.
void encodeTilesApart(benchmark::State &state, uint32_t threads)
{
    const testimg::Image &image = picture(kTiled);
    AlignedRaster aligned(image);
    constexpr int32_t kTile = FAX_TILE_SIZE;
    auto encodeAll = [&] {
        std::vector<int32_t> refArray(fax::changesCapacity(kTile)), curArray(refArray.size());
        uint8_t buffer[4096];
        for (int32_t y0 = 0; y0 < image.height; y0 += kTile)
            for (int32_t x0 = 0; x0 < image.width; x0 += kTile) {
                int32_t *ref = fax::changesList(refArray.data());
                int32_t *cur = fax::changesList(curArray.data());
                fax::whiteRow(ref, kTile);
                fax::BitWriter writer;
                fax::writerInit(writer, buffer, sizeof buffer, discard, nullptr);
                for (int32_t r = 0; r < kTile; ++r) {
                    fax::findChanges(aligned.bits + (size_t)(y0 + r) * image.bytesPerLine + x0 / 8,
                                     kTile, cur);
                    fax::encodeRow(writer, ref, cur, kTile);
                    std::swap(ref, cur);
                }
                fax::encodeFinish(writer);
            }
        return true;
    };
    for (auto _ : state)
        onThreads(threads, encodeAll);
}

// A run's name without the suffixes the library adds ("/real_time").
std::string baseName(const std::string &name)
{
    const std::string suffix = "/real_time";
    if (name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return name.substr(0, name.size() - suffix.size());
    return name;
}

// Keeps each run's time per iteration by name, for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> seconds;
    // With --benchmark_repetitions the median of the repetitions, otherwise the one run.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Iteration && run.repetitions <= 1)
                seconds[baseName(run.run_name.str())] =
                    run.real_accumulated_time / (double)run.iterations;
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                seconds[baseName(run.run_name.str())] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // The ratio as printed, or a dash when a filter left either side out.
    // `times` scales the slow side: the fast side did that many times its work.
    std::string ratio(const std::string &slow, const std::string &fast, double times = 1) const
    {
        auto a = seconds.find(slow), b = seconds.find(fast);
        if (a == seconds.end() || b == seconds.end()) return "    - ";
        char text[32];
        std::snprintf(text, sizeof text, "%5.2fx", times * a->second / b->second);
        return text;
    }
};

} // namespace

// Registers a run timed by the wall clock, in milliseconds.
template <class... Args> void timed(const std::string &name, Args &&...args)
{
    benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

int main(int argc, char **argv)
{
    for (const Picture &p : kStreams) {
        const std::string n = p.name;
        timed("decode/" + n + "/ours", decodeOurs, p, 0);
        timed("decode/" + n + "/ours on two threads", decodeOurs, p, 2);
        timed("decode/" + n + "/ours on one thread", decodeOurs, p, 1);
        timed("reduce/" + n + "/ours", reduceOurs, p, 0);
        timed("reduce/" + n + "/ours on one thread", reduceOurs, p, 1);
        timed("decode/" + n + "/libtiff", decodeLibtiff, p);
        timed("encode/" + n + "/ours", encodeOurs, p, 0);
        timed("encode/" + n + "/ours on one thread", encodeOurs, p, 1);
        timed("encode/" + n + "/libtiff", encodeLibtiff, p);
    }
    // A stream per 3 rows, as some TIFF writers cut their strips: the cost of a call.
    timed("decode/" + std::string(kStreams[2].name) + "/ours, strips of 3 rows", decodeStrips,
          kStreams[2], 3);
    for (uint32_t n : {1u, 8u, 15u}) {
        const std::string w = std::to_string(n);
        timed("tiles decode/" + w, decodeTiles, n, 0);
        timed("tiles encode/" + w, encodeTiles, n);
    }
    for (uint32_t n : {1u, 8u, 15u}) {
        const std::string t = std::to_string(n);
        timed("tiles decode apart, each thread all tiles/" + t, decodeTilesApart, n);
        timed("tiles encode apart, each thread all tiles/" + t, encodeTilesApart, n);
    }
    for (uint32_t n : {1u, 8u})
        timed("tiles decode, raster 16 bytes past a page/" + std::to_string(n), decodeTiles, n, 16);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf(
        "\nSpeed against libtiff (libtiff's time / ours; targets: decode 3.5, encode 6.0)\n");
    for (const Picture &p : kStreams) {
        const std::string n = p.name;
        auto against = [&](const std::string &op, const std::string &ours) {
            return reporter.ratio(op + "/" + n + "/libtiff", op + "/" + n + "/" + ours);
        };
        std::printf("  %-20s decode %s   encode %s   on one thread: decode %s   encode %s\n",
                    p.name, against("decode", "ours").c_str(), against("encode", "ours").c_str(),
                    against("decode", "ours on one thread").c_str(),
                    against("encode", "ours on one thread").c_str());
    }
    std::printf("Tiles on a page-aligned raster, workers against 1 (targets: 8 workers 6.5, 15 "
                "workers 10)\n");
    for (const char *workers : {"8", "15"})
        std::printf(
            "  %-20s %2s workers: decode %s   encode %s\n", kTiled.name, workers,
            reporter.ratio("tiles decode/1", std::string("tiles decode/") + workers).c_str(),
            reporter.ratio("tiles encode/1", std::string("tiles encode/") + workers).c_str());
    // N threads doing N times one thread's work: N x one thread's time over theirs.
    for (const char *threads : {"8", "15"}) {
        const double n = std::atof(threads);
        const std::string d = "tiles decode apart, each thread all tiles/";
        const std::string e = "tiles encode apart, each thread all tiles/";
        std::printf("  the same jobs sharing nothing, %2s threads: decode %s   encode %s   (what "
                    "this machine allows)\n",
                    threads, reporter.ratio(d + "1", d + threads, n).c_str(),
                    reporter.ratio(e + "1", e + threads, n).c_str());
    }
    const std::string off = "tiles decode, raster 16 bytes past a page/";
    std::printf("  %-20s  8 workers: decode %s   (raster 16 bytes past a page)\n", kTiled.name,
                reporter.ratio(off + "1", off + "8").c_str());
    benchmark::Shutdown();
    return 0;
}
