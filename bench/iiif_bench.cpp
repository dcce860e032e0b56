// Tiles through the IIIF service, timed in this process: the first tile of a file the service
// has never seen (its header, its tile index or its stream and seek index, then the tile), and
// the same tile again; and a Type 1 stream's seek index, built alone, with its size.
//   iiif_bench RUNS FILE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fax_seek.h"
#include "iiif.h"
#include "source.h"

namespace {

double now()
{
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string tileAt(int32_t x, int32_t y, int32_t width, int32_t height, int32_t s)
{
    const int32_t w = std::min(512 * s, width - x), h = std::min(512 * s, height - y);
    return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
           std::to_string(h) + "/" + std::to_string((w + s - 1) / s) + "," +
           std::to_string((h + s - 1) / s) + "/0/default.png";
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s RUNS FILE...\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    std::printf("%-28s %-34s %12s %12s\n", "file", "tile", "first (ms)", "again (ms)");
    for (int f = 2; f < argc; ++f) {
        const std::string path = argv[f];
        int32_t width = 0, height = 0;
        {
            auto service = pavo::iiif::makeService();
            const pavo::iiif::ImageFacts facts = pavo::iiif::describeImage(*service, path, 0);
            if (facts.status != 200) {
                std::fprintf(stderr, "%s: %s\n", path.c_str(), facts.reason.c_str());
                return 1;
            }
            width = facts.width;
            height = facts.height;
        }
        const int32_t top = pavo::iiif::scaleFactors(width, height).back();
        const struct {
            const char *name;
            std::string request;
        } tiles[] = {
            {"bottom right, full size", tileAt((width - 1) / 512 * 512, (height - 1) / 512 * 512, width, height, 1)},
            {"middle, full size", tileAt(width / 2 / 512 * 512, height / 2 / 512 * 512, width, height, 1)},
            {"the whole page in one tile", tileAt(0, 0, width, height, top)},
        };
        for (const auto &tile : tiles) {
            std::vector<double> first, again;
            for (int r = 0; r < runs; ++r) {
                auto service = pavo::iiif::makeService();
                double t0 = now();
                const pavo::iiif::Response a = pavo::iiif::answer(*service, path, 0, tile.request);
                double t1 = now();
                const pavo::iiif::Response b = pavo::iiif::answer(*service, path, 0, tile.request);
                double t2 = now();
                if (a.status != 200 || b.status != 200) {
                    std::fprintf(stderr, "%s %s: %s\n", path.c_str(), tile.request.c_str(),
                                 a.reason.c_str());
                    return 1;
                }
                first.push_back(t1 - t0);
                again.push_back(t2 - t1);
            }
            std::printf("%-28s %-34s %12.2f %12.2f\n", path.substr(path.rfind('/') + 1).c_str(),
                        tile.name, median(first), median(again));
        }
    }

    // The seek index alone, over each Type 1 stream (its bytes from offset 2048).
    for (int f = 2; f < argc; ++f) {
        std::ifstream in(argv[f], std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<pavo::Description> pages;
        if (!pavo::describeFile(argv[f], pages).empty() || pages.empty() ||
            pages[0].kind != pavo::Kind::Cals1 || bytes.size() < 2048)
            continue;
        auto service = pavo::iiif::makeService();
        const pavo::iiif::ImageFacts facts = pavo::iiif::describeImage(*service, argv[f], 0);
        std::vector<double> times;
        uint64_t size = 0;
        int32_t rows = 0;
        for (int r = 0; r < runs; ++r) {
            FaxSeekIndex *index = nullptr;
            double t0 = now();
            const int32_t result = FaxSeekBuild(bytes.data() + 2048, (uint32_t)(bytes.size() - 2048),
                                                facts.width, facts.height, FAX_SEEK_SPACING, &index);
            times.push_back(now() - t0);
            if (result < 1) {
                std::fprintf(stderr, "%s: no index (%d)\n", argv[f], result);
                return 1;
            }
            size = FaxSeekBytes(index);
            rows = FaxSeekRows(index);
            FaxSeekFree(index);
        }
        std::printf("seek index of %s: %d rows, a checkpoint every %d, %llu bytes (%.2f%% of the "
                    "stream's %zu), built in %.2f ms\n",
                    argv[f], rows, FAX_SEEK_SPACING, (unsigned long long)size,
                    100.0 * (double)size / (double)(bytes.size() - 2048), bytes.size() - 2048,
                    median(times));
    }
    return 0;
}
