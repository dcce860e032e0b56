// Writes the seed corpora into DIR/<target>/: files the module saves (with a few damaged
// copies), streams and tiles the codec writes, in the input layouts of harness.cpp. Kinds that
// cannot be saved yet are left out.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mem_kern.h"
#include "pavocals.h"
#include "pavofax.h"
#include "pavokern.h"
#include "test_images.h"
#include "tile_grid.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

int written = 0;

void put(const fs::path &dir, const std::string &name, const Bytes &bytes)
{
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
    ++written;
}

void le16(Bytes &to, uint32_t value)
{
    to.push_back((uint8_t)value);
    to.push_back((uint8_t)(value >> 8));
}

// The saved file, or nothing when the kind cannot be saved.
Bytes saved(testimg::Image &image, int32_t formatCode, int32_t viewPerspective, int32_t dpi)
{
    memkern::reset();
    RasterDesc raster = image.raster(viewPerspective, dpi);
    SaveRequest save{"seed", &raster, 1, formatCode, 1, 0, 0};
    if (fltSave(&save) != FLT_SUCCESS) return {};
    return memkern::file("seed");
}

void files(const fs::path &dir)
{
    struct Picture {
        const char *name;
        testimg::Image image;
        int32_t viewPerspective, dpi;
    } pictures[] = {
        {"text", testimg::textPage(96, 40), 1, 200},
        {"drawing", testimg::lineDrawing(600, 530), 6, 300},
        {"dot", testimg::allBlack(1, 1), 3, 1200},
        {"noise", testimg::noise(520, 24), 8, 400},
    };
    const struct {
        int32_t code;
        const char *name;
    } kinds[] = {{FMT_CALS_TYPE1, "type1"}, {FMT_TILED_G4, "tiled"}, {FMT_CALS_TYPE2, "type2"}};
    for (auto &kind : kinds) {
        for (Picture &p : pictures) {
            Bytes file = saved(p.image, kind.code, p.viewPerspective, p.dpi);
            if (file.empty()) continue;
            std::string base = std::string(kind.name) + "-" + p.name;
            put(dir, base, file);
            if (kind.code == FMT_CALS_TYPE2 && file.size() > 2048)
                put(dir, base + "-bare", Bytes(file.begin() + 2048, file.end()));
            if (std::string(p.name) == "drawing") {
                put(dir, base + "-half", Bytes(file.begin(), file.begin() + file.size() / 2));
                Bytes flipped = file;
                for (size_t at = 7; at < flipped.size(); at += 211)
                    flipped[at] ^= 0x10;
                put(dir, base + "-flipped", flipped);
            }
        }
    }
}

void streams(const fs::path &dir)
{
    testimg::Image pictures[] = {testimg::textPage(200, 90), testimg::lineDrawing(513, 300),
                                 testimg::noise(33, 17), testimg::blank(1728, 4)};
    int i = 0;
    for (testimg::Image &image : pictures) {
        memkern::reset();
        RasterDesc raster = image.raster();
        int32_t file = KernOpen("seed", KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE, KERN_PERM_WRITE);
        int32_t result =
            FaxEncodeImage(nullptr, file, &raster, 1, FMT_CALS_TYPE1, 1, 0, 0, 0, 0, 0, 0);
        KernClose(file);
        if (result < 1) return;
        Bytes input;
        le16(input, (uint32_t)image.width - 1);
        le16(input, (uint32_t)image.height - 1);
        input.push_back(0);
        input.push_back(0);
        Bytes stream = memkern::file("seed");
        input.insert(input.end(), stream.begin(), stream.end());
        put(dir, "stream-" + std::to_string(i++), input);
    }
}

void tiles(const fs::path &dir)
{
    testimg::Image pictures[] = {testimg::lineDrawing(700, 600), testimg::noise(512, 512),
                                 testimg::textPage(100, 520)};
    int i = 0;
    for (testimg::Image &image : pictures) {
        for (bool withMarks : {false, true}) {
            memkern::reset();
            RasterDesc raster = image.raster();
            int32_t count = (int32_t)tileGridCount(image.width, image.height);
            std::vector<uint32_t> offsets(count), sizes(count);
            std::vector<uint8_t> marks(count);
            FaxTileLayout layout{FAX_TILE_SIZE, FAX_TILE_SIZE, offsets.data(), sizes.data(), count};
            int32_t file =
                KernOpen("seed", KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE, KERN_PERM_WRITE);
            int32_t result =
                FaxEncodeTiles(nullptr, file, &raster, &layout, withMarks ? marks.data() : nullptr,
                               0, 1, FMT_TILED_G4, 1, 0, 0, 0, 0);
            KernClose(file);
            if (result < 1) return;
            Bytes input;
            le16(input, (uint32_t)image.width - 1);
            le16(input, (uint32_t)image.height - 1);
            input.push_back(withMarks ? 1 : 0);
            for (uint32_t size : sizes)
                le16(input, size);
            if (withMarks)
                for (uint8_t mark : marks)
                    input.push_back(mark ? 1 : 0);
            Bytes data = memkern::file("seed");
            input.insert(input.end(), data.begin(), data.end());
            put(dir, "tiles-" + std::to_string(i++), input);
        }
    }
}

void roundTrips(const fs::path &dir)
{
    // Width and height less one, then view perspective and resolution, then the picture.
    const uint16_t sizes[][2] = {{0, 0},     {511, 511}, {512, 699},
                                 {1098, 40}, {7, 3},     {1727 % 1100, 9}};
    int i = 0;
    for (auto &size : sizes) {
        Bytes input;
        le16(input, size[0]);
        le16(input, size[1]);
        input.push_back((uint8_t)(i * 9));
        input.push_back((uint8_t)i);
        for (int k = 0; k < 16; ++k)
            input.push_back((uint8_t)(k * 37 + i));
        put(dir, "round-trip-" + std::to_string(i++), input);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    fs::path dir = argv[1];
    files(dir / "identify_and_load");
    streams(dir / "decode_image");
    tiles(dir / "decode_tiles");
    roundTrips(dir / "round_trip");
    memkern::reset();
    printf("%d seeds in %s\n", written, dir.c_str());
    return 0;
}
