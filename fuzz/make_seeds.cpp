// Writes the seed corpora into DIR/<target>/: files the module saves (with a few damaged
// copies), streams and tiles the codec writes, in the input layouts of harness.cpp. Kinds that
// cannot be saved yet are left out.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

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

// `size` bytes of `fill` after `prefix`, deflated piece by piece.
Bytes deflated(const std::string &prefix, uint64_t size, char fill, const std::string &suffix = {})
{
    z_stream z{};
    deflateInit(&z, 9);
    Bytes out;
    std::vector<uint8_t> room(1 << 16);
    std::string piece(1 << 20, fill);
    auto run = [&](const char *data, size_t n, int flush) {
        z.next_in = (Bytef *)data;
        z.avail_in = (uInt)n;
        do {
            z.next_out = room.data();
            z.avail_out = (uInt)room.size();
            deflate(&z, flush);
            out.insert(out.end(), room.data(), room.data() + (room.size() - z.avail_out));
        } while (z.avail_out == 0);
    };
    run(prefix.data(), prefix.size(), Z_NO_FLUSH);
    for (uint64_t left = size; left > 0;) {
        size_t n = (size_t)std::min<uint64_t>(left, piece.size());
        run(piece.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    run(suffix.data(), suffix.size(), Z_FINISH);
    deflateEnd(&z);
    return out;
}

// A PDF of one page from its objects (1 the catalog, 2 the pages, 3 the page), each a
// dictionary and, for a stream, its data.
Bytes pdf(const std::vector<std::pair<std::string, Bytes>> &objects)
{
    std::string text = "%PDF-1.7\n";
    std::vector<size_t> offsets;
    for (size_t k = 0; k < objects.size(); ++k) {
        offsets.push_back(text.size());
        const auto &[dictionary, data] = objects[k];
        text += std::to_string(k + 1) + " 0 obj\n" + dictionary;
        if (k >= 3) {
            text += "\nstream\n";
            text.append((const char *)data.data(), data.size());
            text += "\nendstream";
        }
        text += "\nendobj\n";
    }
    size_t xref = text.size();
    text += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char row[24];
        snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
        text += row;
    }
    text += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
            " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return Bytes(text.begin(), text.end());
}

// Small PDFs whose streams inflate far beyond a budget (a page's content, an indexed image's
// lookup, the metadata), an image that claims 2^31 x 2 pixels and a page listed twice: the
// PDF target's run with a large -max_len starts from them, under a memory limit.
void pdfBombs(const fs::path &dir)
{
    const std::string draw = "q 72 0 0 72 0 0 cm /Im0 Do Q ";
    const Bytes g4{0xff, 0x00, 0x10, 0x01}; // 8 x 8 white: a V0 a row, then the end of block
    auto dictionary = [](const std::string &entries, size_t length) {
        return "<< " + entries + " /Length " + std::to_string(length) + " >>";
    };
    const std::string page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] /Resources "
                             "<< /XObject << /Im0 5 0 R >> >> /Contents 4 0 R >>";
    const std::string g4Image = "/Type /XObject /Subtype /Image /Width 8 /Height 8 /ColorSpace "
                                "/DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                                "/DecodeParms << /K -1 /Columns 8 /Rows 8 >>";
    const Bytes plain(draw.begin(), draw.end());
    auto onePage = [&](const Bytes &content, const std::string &contentEntries,
                       const std::string &image, const Bytes &imageData,
                       const std::string &catalog = "", const std::string &kids = "[3 0 R]",
                       int count = 1) {
        return std::vector<std::pair<std::string, Bytes>>{
            {"<< /Type /Catalog /Pages 2 0 R " + catalog + ">>", {}},
            {"<< /Type /Pages /Kids " + kids + " /Count " + std::to_string(count) + " >>", {}},
            {page, {}},
            {dictionary(contentEntries, content.size()), content},
            {dictionary(image, imageData.size()), imageData}};
    };
    constexpr uint64_t LARGE = uint64_t(512) << 20;
    Bytes blanks = deflated(draw, LARGE, ' ');
    put(dir, "content-of-blanks", pdf(onePage(blanks, "/Filter /FlateDecode", g4Image, g4)));
    auto lookup = onePage(plain, "", "/Type /XObject /Subtype /Image /Width 8 /Height 8 "
                                     "/ColorSpace [/Indexed /DeviceRGB 1 6 0 R] "
                                     "/BitsPerComponent 1", Bytes(8, 0));
    lookup.push_back({dictionary("/Filter /FlateDecode", 0), deflated("", LARGE, 0)});
    lookup.back().first = dictionary("/Filter /FlateDecode", lookup.back().second.size());
    put(dir, "lookup-table", pdf(lookup));
    Bytes rows = deflated("", 64, 0);
    put(dir, "wide-image",
        pdf(onePage(plain, "", "/Type /XObject /Subtype /Image /Width 2147483647 /Height 2 "
                               "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode",
                    rows)));
    auto xmp = onePage(plain, "", g4Image, g4, "/Metadata 6 0 R ");
    Bytes packet = deflated("<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><!-- ", LARGE,
                            ' ', " --><?xpacket end=\"w\"?>");
    xmp.push_back({dictionary("/Type /Metadata /Subtype /XML /Filter /FlateDecode", packet.size()),
                   packet});
    put(dir, "metadata", pdf(xmp));
    put(dir, "page-twice", pdf(onePage(plain, "", g4Image, g4, "", "[3 0 R 3 0 R]", 2)));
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
    pdfBombs(dir / "pdf_bombs");
    memkern::reset();
    printf("%d seeds in %s\n", written, dir.c_str());
    return 0;
}
