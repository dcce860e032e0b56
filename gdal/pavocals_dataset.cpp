#include "pavocals_dataset.h"

#include <cstring>
#include <string>

#include "cals_header_records.h"
#include "cals_records.h"
#include "cpl_string.h"
#include "gdal_pam.h"
#include "host_kinds.h"
#include "memory_file.h"
#include "module_link.h"
#include "orientation.h"
#include "pavofax.h"
#include "unpack.h"

namespace pavogdal {

namespace {

// The grid the tiled kinds are coded in; reads of a tile's worth then touch one block.
constexpr int TILED_BLOCK_SIZE = FAX_TILE_SIZE;

// The name a creation option KIND gives each kind, shown again in IMAGE_STRUCTURE.
std::string kindName(int32_t formatCode)
{
    const pavohost::ModuleKind *kind = pavohost::moduleKindOfCode(formatCode);
    return kind ? std::string(kind->name) : "cals2";
}

class PavocalsDataset final : public GDALPamDataset {
    friend class PavocalsBand;

  public:
    // `source` holds the bytes of a virtual file, which the module reads in its place.
    PavocalsDataset(const char *path, MemoryFile source, const ImageInfo &info);
    ~PavocalsDataset() override;

    // The whole image, decoded on the first read; null after a failed decode.
    const GByte *decodedBits();
    int bytesPerLine() const { return bytesPerLine_; }
    // The .aux.xml and external overviews GDAL keeps beside a file.
    void loadSidecars(GDALOpenInfo *openInfo);

  private:
    std::string path_;       // as the caller named it: for messages and the files beside it
    MemoryFile source_;      // open until the decode, for a virtual file
    std::string modulePath_; // what the module opens
    ImageInfo info_;
    GByte *bits_ = nullptr;
    int bytesPerLine_ = 0;
    bool tried_ = false;
    std::string failure_; // why the decode failed, told again at every later read
};

class PavocalsBand final : public GDALPamRasterBand {
  public:
    explicit PavocalsBand(PavocalsDataset *dataset, bool tiled);

    CPLErr IReadBlock(int blockX, int blockY, void *data) override;
    CPLErr IRasterIO(GDALRWFlag rw, int xOff, int yOff, int xSize, int ySize, void *data,
                     int bufXSize, int bufYSize, GDALDataType bufType, GSpacing pixelSpace,
                     GSpacing lineSpace, GDALRasterIOExtraArg *extra) override;
    GDALColorTable *GetColorTable() override { return &colours_; }
    GDALColorInterp GetColorInterpretation() override { return GCI_PaletteIndex; }

  private:
    GDALColorTable colours_;
};

PavocalsDataset::PavocalsDataset(const char *path, MemoryFile source, const ImageInfo &info)
    : path_(path), source_(std::move(source)), info_(info)
{
    modulePath_ = source_.isOpen() ? source_.name : path_;
    nRasterXSize = info.width;
    nRasterYSize = info.height;
    eAccess = GA_ReadOnly;
    bool tiled = info.formatCode != FMT_CALS_TYPE1;
    SetBand(1, new PavocalsBand(this, tiled));

    // The items and spellings of GDAL's CALS driver, so that scripts written for it read ours.
    if (info.xResolution > 0) {
        SetMetadataItem("TIFFTAG_XRESOLUTION", CPLSPrintf("%d", info.xResolution));
        SetMetadataItem("TIFFTAG_YRESOLUTION", CPLSPrintf("%d", info.yResolution));
        SetMetadataItem("TIFFTAG_RESOLUTIONUNIT", "2 (pixels/inch)");
    }
    if (isViewPerspective(info.viewPerspective) && info.viewPerspective != 1) {
        const OrientAngles &angles = ORIENT_ANGLES[info.viewPerspective - 1];
        SetMetadataItem("PIXEL_PATH", CPLSPrintf("%d", angles.pixelPath));
        SetMetadataItem("LINE_PROGRESSION", CPLSPrintf("%d", angles.lineProgression));
    }
    SetMetadataItem("COMPRESSION", "CCITTFAX4", "IMAGE_STRUCTURE");
    SetMetadataItem("KIND", kindName(info.formatCode).c_str(), "IMAGE_STRUCTURE");
    SetMetadataItem("FORMAT", pavohost::formatNameText(info).c_str(), "IMAGE_STRUCTURE");
    // The CALS header's records, a record's bytes read as Latin-1 as GDAL's strings are UTF-8.
    if (info.formatCode != FMT_TILED_G4)
        for (const auto &[keyword, value] : readCalsItems(modulePath_)) {
            char *key = CPLRecode(keyword.c_str(), CPL_ENC_ISO8859_1, CPL_ENC_UTF8);
            char *text = CPLRecode(value.c_str(), CPL_ENC_ISO8859_1, CPL_ENC_UTF8);
            SetMetadataItem(key, text, CALS_DOMAIN);
            CPLFree(key);
            CPLFree(text);
        }
}

PavocalsDataset::~PavocalsDataset()
{
    FlushCache(true);
    VSIFree(bits_);
}

void PavocalsDataset::loadSidecars(GDALOpenInfo *openInfo)
{
    SetDescription(path_.c_str());
    TryLoadXML(openInfo->GetSiblingFiles());
    oOvManager.Initialize(this, path_.c_str(), openInfo->GetSiblingFiles());
}

const GByte *PavocalsDataset::decodedBits()
{
    if (tried_) {
        if (!bits_) CPLError(CE_Failure, CPLE_AppDefined, "%s", failure_.c_str());
        return bits_;
    }
    tried_ = true;
    auto fail = [&](const std::string &reason) -> const GByte * {
        failure_ = path_ + ": " + reason;
        CPLError(CE_Failure, CPLE_AppDefined, "%s", failure_.c_str());
        return nullptr;
    };
    if (!moduleProblem().empty()) return fail(moduleProblem());
    const pavohost::ModuleLink &m = moduleLink();
    // Rows of whole 32-bit words, as the module lays out its rasters.
    bytesPerLine_ = (int)(((int64_t)nRasterXSize + 31) / 32 * 4);
    auto *bits =
        static_cast<GByte *>(VSI_CALLOC_VERBOSE((size_t)bytesPerLine_, (size_t)nRasterYSize));
    if (!bits) return fail("no memory for the decoded image");

    ImageInfo info = info_;
    RasterDesc raster{};
    raster.width = nRasterXSize;
    raster.height = nRasterYSize;
    raster.viewPerspective = isViewPerspective(info.viewPerspective) ? info.viewPerspective : 1;
    raster.resolution = info.xResolution;
    raster.bits = bits;
    raster.bytesPerLine = bytesPerLine_;
    LoadRequest request{modulePath_.c_str(), &raster, codecThreads(), 0, &info};
    int32_t result = m.load(&request);
    // Decoded once, the image needs its file no more.
    source_ = MemoryFile{};
    // A Type 1 decode reports a damaged stream only in the raster; a tiled one returns it too.
    if (result == FAX_INCOMPLETE || raster.codecResult == FAX_INCOMPLETE) {
        CPLError(CE_Warning, CPLE_AppDefined, "%s: %s; the rest of the image is white",
                 path_.c_str(), pavohost::resultText(FAX_INCOMPLETE).c_str());
    } else if (result != FLT_SUCCESS) {
        VSIFree(bits);
        return fail(pavohost::loadFailureText(info_.formatCode, result));
    }
    bits_ = bits;
    return bits_;
}

PavocalsBand::PavocalsBand(PavocalsDataset *dataset, bool tiled)
{
    poDS = dataset;
    nBand = 1;
    eDataType = GDT_Byte;
    if (tiled) {
        nBlockXSize = TILED_BLOCK_SIZE;
        nBlockYSize = TILED_BLOCK_SIZE;
    } else {
        nBlockXSize = dataset->GetRasterXSize();
        nBlockYSize = 1;
    }
    SetMetadataItem("NBITS", "1", "IMAGE_STRUCTURE");
    GDALColorEntry white = {255, 255, 255, 255};
    GDALColorEntry black = {0, 0, 0, 255};
    colours_.SetColorEntry(0, &white);
    colours_.SetColorEntry(1, &black);
}

CPLErr PavocalsBand::IReadBlock(int blockX, int blockY, void *data)
{
    auto *dataset = static_cast<PavocalsDataset *>(poDS);
    const GByte *bits = dataset->decodedBits();
    if (!bits) return CE_Failure;
    int x0 = blockX * nBlockXSize, y0 = blockY * nBlockYSize;
    int width = std::min(nBlockXSize, nRasterXSize - x0);
    int height = std::min(nBlockYSize, nRasterYSize - y0);
    auto *out = static_cast<GByte *>(data);
    // A block at the right or bottom edge is full size; what lies beyond the image is white.
    if (width < nBlockXSize || height < nBlockYSize)
        std::memset(out, 0, (size_t)nBlockXSize * (size_t)nBlockYSize);
    for (int y = 0; y < height; ++y)
        unpackRow(bits + (size_t)(y0 + y) * (size_t)dataset->bytesPerLine(), x0, width,
                  out + (size_t)y * (size_t)nBlockXSize, 1);
    return CE_None;
}

// Whole-resolution reads into bytes go straight from the decoded image, past the block cache.
CPLErr PavocalsBand::IRasterIO(GDALRWFlag rw, int xOff, int yOff, int xSize, int ySize, void *data,
                               int bufXSize, int bufYSize, GDALDataType bufType,
                               GSpacing pixelSpace, GSpacing lineSpace, GDALRasterIOExtraArg *extra)
{
    if (rw != GF_Read || bufType != GDT_Byte || bufXSize != xSize || bufYSize != ySize)
        return GDALPamRasterBand::IRasterIO(rw, xOff, yOff, xSize, ySize, data, bufXSize, bufYSize,
                                            bufType, pixelSpace, lineSpace, extra);
    auto *dataset = static_cast<PavocalsDataset *>(poDS);
    const GByte *bits = dataset->decodedBits();
    if (!bits) return CE_Failure;
    auto *out = static_cast<GByte *>(data);
    for (int y = 0; y < ySize; ++y) {
        unpackRow(bits + (size_t)(yOff + y) * (size_t)dataset->bytesPerLine(), xOff, xSize,
                  out + y * lineSpace, pixelSpace);
        if (extra && extra->pfnProgress &&
            !extra->pfnProgress((y + 1.0) / ySize, "", extra->pProgressData)) {
            CPLError(CE_Failure, CPLE_UserInterrupt, "User terminated");
            return CE_Failure;
        }
    }
    return CE_None;
}

bool onlyThisDriverAllowed(const GDALOpenInfo *openInfo)
{
    const char *const *allowed = openInfo->papszAllowedDrivers;
    return allowed && allowed[0] && !allowed[1] && EQUAL(allowed[0], DRIVER_NAME);
}

// GDAL registers plugins before its own drivers, so a Type 1 file would come to us first. It
// is left to GDAL's CALS driver, which scripts already rely on, unless that driver is skipped
// (GDAL_SKIP=CALS) or the caller asked for drivers without it (-if PAVOCALS).
bool leftToGdalCals(const GDALOpenInfo *openInfo, int32_t formatCode)
{
    if (formatCode != FMT_CALS_TYPE1 || GDALGetDriverByName("CALS") == nullptr) return false;
    const char *const *allowed = openInfo->papszAllowedDrivers;
    return !allowed || CSLFindString(const_cast<char **>(allowed), "CALS") >= 0;
}

// `written`, when open, holds the bytes just saved for a virtual path, read in its place.
GDALDataset *openFile(GDALOpenInfo *openInfo, bool mayLeaveToGdalCals, MemoryFile written)
{
    const char *path = openInfo->pszFilename;
    bool named = onlyThisDriverAllowed(openInfo);
    // A file just written to a virtual path is read from its saved bytes, even where the file
    // system writes but cannot read back.
    if (openInfo->fpL == nullptr && !written.isOpen()) {
        if (named)
            CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path,
                     pavohost::resultText(FLT_ERR_OPEN).c_str());
        return nullptr;
    }
    if (!moduleProblem().empty()) {
        // The first bytes are ours, so the reason is worth a warning even when no driver was
        // named; a warning leaves the file to the other drivers.
        CPLError(named ? CE_Failure : CE_Warning, CPLE_OpenFailed, "%s: %s", path,
                 moduleProblem().c_str());
        return nullptr;
    }
    MemoryFile source = std::move(written);
    if (isVirtualPath(path) && !source.isOpen()) {
        std::string why = copyIntoMemory(path, openInfo->fpL, source);
        if (!why.empty()) {
            CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path, why.c_str());
            return nullptr;
        }
    }
    ImageInfo info{};
    int32_t result = identifyFile(source.isOpen() ? source.name.c_str() : path, info);
    if (result != FLT_SUCCESS) {
        // Its first bytes only looked like ours: the other drivers may still take it.
        if (named)
            CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path,
                     pavohost::resultText(result).c_str());
        return nullptr;
    }
    if (mayLeaveToGdalCals && leftToGdalCals(openInfo, info.formatCode)) return nullptr;
    if (openInfo->eAccess == GA_Update) {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "%s: the %s driver cannot update a file in place; write a new one with "
                 "gdal_translate -of %s",
                 path, DRIVER_NAME, DRIVER_NAME);
        return nullptr;
    }
    if (info.width < 1 || info.height < 1) {
        CPLError(CE_Failure, CPLE_OpenFailed, "%s: the header gives no image size (%d x %d)", path,
                 info.width, info.height);
        return nullptr;
    }

    auto *dataset = new PavocalsDataset(path, std::move(source), info);
    dataset->loadSidecars(openInfo);
    return dataset;
}

} // namespace

int identifyPavocals(GDALOpenInfo *openInfo)
{
    int32_t kind = calsIdentifyBytes(openInfo->pabyHeader, openInfo->nHeaderBytes);
    // What GDAL read first may end before the answer: a CALS header's record type may lie in
    // any of the records the module reads, and it decides whether GDAL's CALS driver keeps the
    // file.
    if (kind < 0 && openInfo->nHeaderBytes < CALS_IDENTIFY_BYTES &&
        openInfo->TryToIngest(CALS_IDENTIFY_BYTES))
        kind = calsIdentifyBytes(openInfo->pabyHeader, openInfo->nHeaderBytes);
    // Still open, the file ends first: a CALS header cut short goes to the module, which says
    // so; anything else cut that short is not ours.
    if (kind == CALS_IDENTIFY_TYPE_MORE) return TRUE;
    if (kind > 0) return leftToGdalCals(openInfo, kind) ? FALSE : TRUE;
    // When ours is the only driver asked for, Open runs anyway and says why the file is refused.
    return onlyThisDriverAllowed(openInfo) ? GDAL_IDENTIFY_UNKNOWN : FALSE;
}

// GDAL calls a driver's Open without its Identify, so Open asks first.
GDALDataset *openPavocals(GDALOpenInfo *openInfo)
{
    if (identifyPavocals(openInfo) == FALSE) return nullptr;
    return openFile(openInfo, true, {});
}

GDALDataset *openWritten(const char *path, MemoryFile written)
{
    GDALOpenInfo openInfo(path, GA_ReadOnly);
    return openFile(&openInfo, false, std::move(written));
}

} // namespace pavogdal
