// The Type 2 loader on written files, on the same files as bare documents, and on documents built
// by hand: where it finds the tiles, what the codec is handed, and how it refuses.
#include <algorithm>
#include <functional>

#include "cals_document.h"
#include "document_bytes.h"

namespace {

using doc::be;
using doc::Bytes;
using doc::cat;
using doc::Document;
using doc::el;
using doc::Form;

struct Found {
    int32_t result = 0;
    int32_t dataOffset = -1;
    std::vector<uint32_t> offsets, sizes;
};

class Load : public doc::Test {
  protected:
    uint8_t bits[8] = {};
    RasterDesc raster{1, 1, 13, 1, 200, bits, 1, 0};
    ImageInfo info{};
    LoadRequest request{"in.cal", &raster, 11, 12, &info};

    // The loader on a file with the ASCII header, given the size the header would report.
    Found loadType2(const Bytes &file, int32_t width, int32_t height)
    {
        CalsHeader desc{};
        desc.width = width;
        desc.height = height;
        return run(file, CALS_KIND_TYPE2, &desc, false);
    }
    // The bare-document reader and then the loader, as fltLoad runs them.
    Found loadBare(const Bytes &file)
    {
        CalsHeader desc{};
        return run(file, CALS_KIND_BARE_ODA, &desc, true);
    }
    Found run(const Bytes &file, int32_t kind, CalsHeader *desc, bool readBare)
    {
        recfax::reset();
        memkern::setFile("in.cal", file);
        doc::OpenFile f("in.cal");
        Found found;
        if (readBare) {
            found.result = calsIdentify(f.handle, desc);
            if (found.result != FLT_SUCCESS) return found;
        }
        desc->kind = kind;
        found.result = calsLoadType2(&request, f.handle, desc);
        if (!recfax::calls().empty()) {
            const recfax::Call &call = recfax::calls().back();
            found.dataOffset = call.desc.dataOffset;
            found.offsets = call.tileOffsets;
            found.sizes = call.tileSizes;
        }
        return found;
    }

    // A file saved by calsSaveType2 with the recording codec's tiles.
    Bytes written(int32_t width, int32_t height, const std::vector<Bytes> &tiles)
    {
        uint8_t b[8] = {};
        RasterDesc r{width, height, 0, 1, 200, b, 1, 0};
        SaveRequest save{"w.cal", &r, 1, FMT_CALS_TYPE2, 0, 0, 0};
        recfax::setTileBytes(tiles);
        {
            doc::OpenFile f("w.cal", KERN_OPEN_READ_WRITE | KERN_OPEN_CREATE);
            EXPECT_EQ(calsSaveType2(&save, f.handle), FLT_SUCCESS);
        }
        return memkern::file("w.cal");
    }
};

Bytes withoutHeader(const Bytes &file)
{
    return Bytes(file.begin() + CALS_HEADER_SIZE, file.end());
}

TEST_F(Load, WrittenFileHandsTheCodecItsTiles)
{
    const std::vector<Bytes> tiles{{1, 2, 3, 4, 5}, {6}, Bytes(300, 0x55), {7, 8}};
    Bytes file = written(900, 700, tiles);
    recfax::setResult(FAX_OK);
    memkern::Counts before = memkern::counts();
    Found found = loadType2(file, 900, 700);
    // A few small pieces and one header per tile: the 300-byte tile is passed over, not read.
    EXPECT_LE(memkern::counts().reads - before.reads, 8 + 4);
    ASSERT_EQ(found.result, FAX_OK);
    EXPECT_EQ(found.dataOffset, CALS_HEADER_SIZE + 367 + 12);
    EXPECT_EQ(found.offsets,
              (std::vector<uint32_t>{6, 6 + 5 + 6, 6 + 5 + 6 + 1 + 6, 24 + 300 + 6}));
    EXPECT_EQ(found.sizes, (std::vector<uint32_t>{5, 1, 300, 2}));

    const recfax::Call &call = recfax::calls().back();
    EXPECT_EQ(call.kind, recfax::Kind::DecodeTiles);
    EXPECT_EQ(call.request, &request);
    EXPECT_EQ(call.desc.formatCode, FMT_FAX_G4);
    EXPECT_EQ(call.tileWidth, 512);
    EXPECT_EQ(call.tileHeight, 512);
    EXPECT_EQ(call.tileCount, 4);
    EXPECT_FALSE(call.hasFlags);
    EXPECT_EQ(call.info, &info);
    EXPECT_EQ(call.raster, &raster);
    EXPECT_EQ(call.param1, 11u);
    EXPECT_EQ(call.rasterParam, 13u);
    EXPECT_EQ(call.param2, 12u);
}

TEST_F(Load, CodecResultIsPassedOnUnchanged)
{
    Bytes file = written(600, 600, {{9, 9}});
    for (int32_t codec : {FAX_INCOMPLETE, FAX_ERR_LAYOUT, FAX_ERR_READ}) {
        recfax::setResult(codec);
        memkern::setFile("in.cal", file);
        CalsHeader desc{};
        desc.kind = CALS_KIND_TYPE2;
        desc.width = 600;
        desc.height = 600;
        doc::OpenFile f("in.cal");
        EXPECT_EQ(calsLoadType2(&request, f.handle, &desc), codec);
    }
}

TEST_F(Load, WrittenFileWithoutItsHeaderIsABareDocument)
{
    const std::vector<Bytes> tiles{{1, 2, 3, 4, 5}, {6}, Bytes(300, 0x55), {7, 8}};
    Bytes bare = withoutHeader(written(900, 700, tiles));

    memkern::setFile("in.cal", bare);
    {
        doc::OpenFile f("in.cal");
        CalsHeader desc{};
        ASSERT_EQ(calsIdentify(f.handle, &desc), FLT_SUCCESS);
        EXPECT_EQ(desc.kind, CALS_KIND_BARE_ODA);
        EXPECT_EQ(desc.width, 900);
        EXPECT_EQ(desc.height, 700);
        // The density code of the profile is not read, and a written document has no fourth
        // layout object.
        EXPECT_EQ(desc.resolution, 200);
        EXPECT_EQ(desc.orientationFlags, FAX_ORIENT_90_270);
        EXPECT_EQ(desc.tileListStart, 355) << "the tile-type list";
    }
    Found found = loadBare(bare);
    ASSERT_EQ(found.result, FLT_SUCCESS);
    EXPECT_EQ(found.dataOffset, 367 + 12);
    EXPECT_EQ(found.offsets, (std::vector<uint32_t>{6, 17, 24, 330}));
    EXPECT_EQ(found.sizes, (std::vector<uint32_t>{5, 1, 300, 2}));
}

TEST_F(Load, BlankPageWhoseDocumentEndsWithinTheWindowLoads)
{
    // A one-tile page codes to a few bytes: the file ends 80 bytes after the content portion's
    // tag, inside the window and inside the piece read before the tile sequence.
    for (size_t size : {0, 1, 3, 67, 172}) {
        Bytes file = written(512, 512, {Bytes(size, 0xE0)});
        Found found = loadType2(file, 512, 512);
        EXPECT_EQ(found.result, FLT_SUCCESS) << size;
        EXPECT_EQ(found.offsets, (std::vector<uint32_t>{6})) << size;
        EXPECT_EQ(found.sizes, (std::vector<uint32_t>{(uint32_t)size})) << size;
        found = loadBare(withoutHeader(file));
        EXPECT_EQ(found.result, FLT_SUCCESS) << size;
        EXPECT_EQ(found.sizes, (std::vector<uint32_t>{(uint32_t)size})) << size;
    }
}

TEST_F(Load, DocumentCutShortIsAShortRead)
{
    Bytes file = written(900, 700, {{1, 2, 3, 4, 5}, {6}, Bytes(300, 0x55), {7, 8}});
    // Document offsets: inside a layout object, the attributes before the marker, the tile-type
    // list, the sequence header, the third tile's header.
    for (size_t end : {240, 300, 340, 360, 370, 376, 390, 397}) {
        Bytes cut(file.begin(), file.begin() + CALS_HEADER_SIZE + end);
        EXPECT_EQ(loadType2(cut, 900, 700).result, FLT_ERR_READ) << end;
        EXPECT_EQ(loadBare(withoutHeader(cut)).result, FLT_ERR_READ) << end;
    }
}

TEST_F(Load, ShortReadAnywhereIsAReadFailureOrStillFindsTheTiles)
{
    // A short read of a piece that still holds what the walk needs is as good as a full one; any
    // other is a read failure. Either way nothing stays allocated.
    const std::vector<Bytes> tiles{{1, 2, 3, 4, 5}, {6}, Bytes(300, 0x55), {7, 8}};
    Bytes file = written(900, 700, tiles);
    Found full = loadType2(file, 900, 700);
    for (int k = 1; k <= 14; ++k) {
        for (bool bare : {false, true}) {
            memkern::shortRead(k);
            Found found = bare ? loadBare(withoutHeader(file)) : loadType2(file, 900, 700);
            memkern::shortRead(0);
            EXPECT_EQ(memkern::liveAllocations(), 0);
            if (found.result == FLT_SUCCESS) {
                EXPECT_EQ(found.offsets, full.offsets) << k;
                EXPECT_EQ(found.sizes, full.sizes) << k;
            } else {
                EXPECT_EQ(found.result, FLT_ERR_READ) << k << (bare ? " bare" : "");
            }
        }
    }
}

// Documents that other writers may produce: the loader finds the same tiles whichever way the
// lengths are written, with the header and as a bare document.
TEST_F(Load, HandBuiltDocumentsGiveTheirTiles)
{
    const struct {
        const char *name;
        std::function<void(Document &)> change;
    } cases[] = {
        {"as built", [](Document &) {}},
        {"indefinite [8] element", [](Document &d) { d.tilingForm = Form::Indefinite; }},
        {"indefinite tile-type list", [](Document &d) { d.listForm = Form::Indefinite; }},
        {"short tile-type list", [](Document &d) { d.listForm = Form::Short; }},
        {"tile-type list of form 81", [](Document &d) { d.listForm = Form::Long1; }},
        {"tile-type list of form 82", [](Document &d) { d.listForm = Form::Long2; }},
        {"long tile-type list length not compared", [](Document &d) { d.listLength = 0xFFFFFFFF; }},
        {"zero bytes before the sequence", [](Document &d) { d.afterList = Bytes(100, 0); }},
        {"sequence tagged 24", [](Document &d) { d.sequenceTag = 0x24; }},
        {"short sequence", [](Document &d) { d.sequenceForm = Form::Short; }},
        {"indefinite sequence", [](Document &d) { d.sequenceForm = Form::Indefinite; }},
        {"sequence of form 81", [](Document &d) { d.sequenceForm = Form::Long1; }},
        {"mixed tile lengths",
         [](Document &d) {
             d.tileForms = {Form::Short, Form::Long1, Form::Long2, Form::Long4};
             d.tiles = {{1}, Bytes(200, 2), {3, 3}, Bytes(130, 4)};
         }},
        {"empty and one-byte tiles at the end",
         [](Document &d) {
             d.tileForms = {Form::Short, Form::Short, Form::Short, Form::Short};
             d.tiles = {{1}, {}, {2}, {}};
         }},
        {"width in 2 bytes", [](Document &d) { d.widthBytes = 2; }},
        {"height in 2 bytes", [](Document &d) { d.heightBytes = 2; }},
        {"layout objects with long lengths",
         [](Document &d) {
             d.layouts = {el(0xA2, Bytes(3, 1), Form::Long1), el(0xA2, Bytes(300, 1), Form::Long2),
                          el(0xA2, Bytes(1, 1), Form::Long4), el(0xA2, Bytes(40, 0), Form::Long4)};
         }},
        {"five layout objects",
         [](Document &d) {
             d.layouts.resize(5, el(0xA2, {0x02, 0x01, 0x03, 0x31, 0x01, 0x00}));
         }},
        {"no layout object", [](Document &d) { d.layouts.clear(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Document d;
        c.change(d);
        Bytes bare = d.build();
        Found found = loadType2(doc::withHeader(bare), (int32_t)d.width, (int32_t)d.height);
        ASSERT_EQ(found.result, FLT_SUCCESS);
        EXPECT_EQ(found.dataOffset, (int32_t)(CALS_HEADER_SIZE + d.firstTile));
        EXPECT_EQ(found.offsets, d.offsets);
        EXPECT_EQ(found.sizes, d.sizes);

        found = loadBare(bare);
        ASSERT_EQ(found.result, FLT_SUCCESS);
        EXPECT_EQ(found.dataOffset, (int32_t)d.firstTile);
        EXPECT_EQ(found.offsets, d.offsets);
        EXPECT_EQ(found.sizes, d.sizes);
    }
}

TEST_F(Load, MixedTileLengthFormsStepByTheirHeaders)
{
    Document d;
    d.tileForms = {Form::Short, Form::Long1, Form::Long2, Form::Long4};
    d.tiles = {{1}, {2}, {3}, {4}};
    Found found = loadBare(d.build());
    ASSERT_EQ(found.result, FLT_SUCCESS);
    EXPECT_EQ(found.offsets, (std::vector<uint32_t>{2, 3 + 3, 6 + 4 + 1, 11 + 6 + 1}));
}

TEST_F(Load, DocumentsOutsideTheFormatAreRefused)
{
    const uint32_t huge = 0xFFFFFFF0u;
    const struct {
        const char *name;
        std::function<void(Document &)> change;
        std::function<void(Bytes &)> patch; // applied to the built document
        int32_t result;
        int32_t bareResult = 0; // when it differs
    } cases[] = {
        {"layout object tagged A1", [](Document &d) { d.layouts[1][0] = 0xA1; }, nullptr,
         FLT_ERR_FORMAT},
        // A bare document's window may start anywhere: the sixth is passed over by the scan.
        {"six layout objects",
         [](Document &d) {
             d.layouts.resize(6, el(0xA2, {2, 1, 3, 0x31, 1, 0}));
         },
         nullptr, FLT_ERR_FORMAT, FLT_SUCCESS},
        {"indefinite layout object",
         [](Document &d) {
             d.layouts[0] = el(0xA2, {2, 1, 0}, Form::Indefinite);
         },
         nullptr, FLT_ERR_FORMAT},
        {"layout object of form 83",
         [](Document &d) { d.layouts[0] = {0xA2, 0x83, 0, 0, 3, 2, 1, 0}; }, nullptr,
         FLT_ERR_FORMAT},
        {"layout object running past a 32-bit position",
         [huge](Document &d) {
             d.layouts[0] = cat({{0xA2, 0x84}, be(huge, 4), {2, 1, 0}});
         },
         nullptr, FLT_ERR_FORMAT},
        {"short tile-type list of another length",
         [](Document &d) {
             d.listForm = Form::Short;
             d.listEntries = 3;
         },
         nullptr, FLT_ERR_FORMAT},
        {"indefinite tile-type list not closed",
         [](Document &d) {
             d.listForm = Form::Indefinite;
             d.listEntries = 5;
         },
         nullptr, FLT_ERR_FORMAT},
        {"sequence tagged 31", [](Document &d) { d.sequenceTag = 0x31; }, nullptr, FLT_ERR_FORMAT},
        {"only zero bytes before the sequence", [](Document &d) { d.afterList = Bytes(128, 0); },
         nullptr, FLT_ERR_FORMAT},
        {"last tile tagged 05", [](Document &d) { d.lastTileTag = 0x05; }, nullptr, FLT_ERR_FORMAT},
        {"indefinite tile",
         [](Document &d) {
             d.tileForms = {Form::Long4, Form::Indefinite};
         },
         nullptr, FLT_ERR_FORMAT},
        {"tile length past a 32-bit position", nullptr,
         [huge](Bytes &b) {
             // the last tile's 4 length bytes sit 3 + 4 bytes before the document's end
             std::copy_n(be(huge, 4).begin(), 4, b.end() - 7);
         },
         FLT_ERR_FORMAT},
        {"fewer tiles than the grid", nullptr, [](Bytes &b) { b.erase(b.end() - 9, b.end()); },
         FLT_ERR_READ},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Document d;
        if (c.change) c.change(d);
        Bytes bare = d.build();
        if (c.patch) c.patch(bare);
        EXPECT_EQ(loadType2(doc::withHeader(bare), 900, 700).result, c.result);
        int32_t bareExpected = c.bareResult ? c.bareResult : c.result;
        EXPECT_EQ(loadBare(bare).result, bareExpected);
        if (bareExpected != FLT_SUCCESS) {
            EXPECT_TRUE(recfax::calls().empty());
        }
    }
}

TEST_F(Load, WindowNotAtTheContentPortionIsRefused)
{
    // Five layout objects and then something other than A3.
    Document d;
    d.layouts.resize(5, el(0xA2, {2, 1}));
    Bytes bare = d.build();
    size_t contentAt = d.profile.size();
    for (const Bytes &l : d.layouts)
        contentAt += l.size();
    bare.insert(bare.begin() + contentAt, {0x31, 0x00});
    EXPECT_EQ(loadType2(doc::withHeader(bare), 900, 700).result, FLT_ERR_FORMAT);
}

// A profile with a short length marks a compact document: the attribute set, short, is followed
// directly by the tile sequence, with no tiling marker and no tile-type list.
Bytes compactDocument(Form contentForm, Form sequenceForm, uint8_t setTag = 0x31,
                      uint8_t sequenceTag = 0x30)
{
    Bytes tiles = cat({el(0x04, {1, 2, 3}), el(0x04, Bytes(200, 4), Form::Long1)});
    Bytes set = el(setTag, {0x40, 0x05, '1', ' ', '0', ' ', '0', 0x82, 0x01, 0x01});
    Bytes content = cat({set, el(sequenceTag, tiles, sequenceForm)});
    return cat({el(0xA0, {0x81, 0x01, 0x31}), el(0xA2, {2, 1, 0}), el(0xA3, content, contentForm)});
}

TEST_F(Load, CompactDocuments)
{
    const Form contentForms[] = {Form::Long1, Form::Long2, Form::Long4};
    const Form sequenceForms[] = {Form::Long1, Form::Long2, Form::Long4};
    for (Form contentForm : contentForms) {
        for (Form sequenceForm : sequenceForms) {
            Bytes bare = compactDocument(contentForm, sequenceForm);
            Found found = loadType2(doc::withHeader(bare), 1024, 300);
            ASSERT_EQ(found.result, FLT_SUCCESS);
            size_t firstTile =
                5 + 5 + doc::headerSize(contentForm) + 12 + doc::headerSize(sequenceForm);
            EXPECT_EQ(found.dataOffset, (int32_t)(CALS_HEADER_SIZE + firstTile));
            EXPECT_EQ(found.offsets, (std::vector<uint32_t>{2, 5 + 3}));
            EXPECT_EQ(found.sizes, (std::vector<uint32_t>{3, 200}));
        }
    }
    EXPECT_EQ(loadType2(doc::withHeader(compactDocument(Form::Long1, Form::Long1, 0x30)), 1024, 300)
                  .result,
              FLT_ERR_FORMAT)
        << "no set after the content portion's length";
    EXPECT_EQ(
        loadType2(doc::withHeader(compactDocument(Form::Long1, Form::Long1, 0x31, 0x24)), 1024, 300)
            .result,
        FLT_ERR_FORMAT)
        << "no sequence after the set";
    EXPECT_EQ(
        loadType2(doc::withHeader(compactDocument(Form::Long2, Form::Short)), 1024, 300).result,
        FLT_ERR_FORMAT)
        << "short sequence length";
    // The set's length byte, after A3 81 and its length, turned into a long form.
    Bytes longSet = compactDocument(Form::Long1, Form::Long1);
    longSet[5 + 5 + 3 + 1] = 0x81;
    EXPECT_EQ(loadType2(doc::withHeader(longSet), 1024, 300).result, FLT_ERR_FORMAT)
        << "set with a long length";
}

TEST_F(Load, KindAndTileCountAreCheckedBeforeAnyAllocation)
{
    Bytes file = doc::withHeader(Document().build());
    memkern::setFile("in.cal", file);
    const struct {
        int32_t kind, width, height, result;
    } cases[] = {
        {CALS_KIND_TYPE1, 900, 700, FLT_ERR_PARAMETER},
        {5, 900, 700, FLT_ERR_PARAMETER},
        {CALS_KIND_TYPE2, 0, 700, FLT_ERR_FORMAT},
        {CALS_KIND_TYPE2, 900, -1, FLT_ERR_FORMAT},
        // 256 x 256 tiles: 65536, whose low 16 bits are 0
        {CALS_KIND_TYPE2, 256 * 512, 256 * 512, FLT_ERR_FORMAT},
    };
    for (auto c : cases) {
        CalsHeader desc{};
        desc.width = c.width;
        desc.height = c.height;
        desc.kind = c.kind;
        doc::OpenFile f("in.cal");
        int allocations = memkern::counts().allocations;
        EXPECT_EQ(calsLoadType2(&request, f.handle, &desc), c.result) << c.kind;
        EXPECT_EQ(memkern::counts().allocations, allocations);
    }
}

TEST_F(Load, FailedAllocationOfTheTileArrays)
{
    Bytes file = doc::withHeader(Document().build());
    {
        memkern::setFile("in.cal", file);
        memkern::failAllocation(1);
        CalsHeader desc{};
        desc.kind = CALS_KIND_TYPE2;
        desc.width = 900;
        desc.height = 700;
        doc::OpenFile f("in.cal");
        EXPECT_EQ(calsLoadType2(&request, f.handle, &desc), FLT_ERR_NO_MEMORY);
        EXPECT_EQ(memkern::liveAllocations(), 0);
    }
}

TEST_F(Load, BothReadersFindTheTilingMarkerByOneRule)
{
    // The marker counts once a layout tag and then an [8] or a presentation tag have passed,
    // with the ASCII header as without it.
    Document d;
    Bytes document = d.build();
    const Bytes marked{0xA8, 0x06, 0x80, 0x01, 0x00, 0x80, 0x01, 0x00};
    auto at = std::search(document.begin(), document.end(), marked.begin(), marked.end());
    ASSERT_NE(at, document.end());
    for (uint8_t tag : {0xA8, 0xA6, 0xA7}) {
        *at = tag;
        Found withHeader = loadType2(doc::withHeader(document), d.width, d.height);
        Found bare = loadBare(document);
        EXPECT_EQ(withHeader.result, bare.result) << int(tag);
        // Without the marker the list would follow the window, which this short document ends in.
        EXPECT_EQ(withHeader.result, tag == 0xA7 ? FLT_ERR_READ : FLT_SUCCESS) << int(tag);
        if (withHeader.result != FLT_SUCCESS) continue;
        EXPECT_EQ(withHeader.offsets, d.offsets) << int(tag);
        EXPECT_EQ(bare.offsets, d.offsets) << int(tag);
        EXPECT_EQ(withHeader.sizes, d.sizes) << int(tag);
    }
}

} // namespace
