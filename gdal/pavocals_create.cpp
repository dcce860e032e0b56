#include "pavocals_create.h"

#include <cmath>
#include <string>
#include <vector>

#include "cals_records.h"
#include "cpl_string.h"
#include "host_kinds.h"
#include "host_output.h"
#include "memory_file.h"
#include "module_link.h"
#include "orientation.h"
#include "pavocals_dataset.h"

namespace pavogdal {

std::string creationOptions()
{
    std::string kinds;
    for (const pavohost::ModuleKind &kind : pavohost::moduleKinds())
        kinds += "<Value>" + std::string(kind.name) + "</Value>";
    std::string dpi = std::to_string(pavohost::highestDpi());
    return std::string("<CreationOptionList>"
                       "  <Option name='KIND' type='string-select' default='cals2'"
                       "   description='The kind of file: CALS Type 1, CALS Type 2 (512 x 512"
                       " tiles) or tiled G4; tiledg4 for a .tg4 name, otherwise cals2'>") +
           kinds + "</Option><Option name='DPI' type='int' min='1' max='" + dpi +
           "'   description='Resolution in dots per inch, instead of the source&apos;s'/>"
           "  <Option name='HEADER_*' type='string'"
           "   description='A record of the CALS header, such as HEADER_SRCDOCID=DOC-1 (the"
           " keyword in lower case), over the source&apos;s CALS metadata'/>"
           "</CreationOptionList>";
}

namespace {

constexpr int PIXELS_PER_BYTE = 8;

// The command's rule for grey: below the middle of the range is black, and a pixel under half
// transparent is white. Colours count by their luminance, with the weights libpng uses.
constexpr unsigned GREY_MIDDLE = 128;
constexpr unsigned GREY_MIDDLE_16 = 32768;
constexpr unsigned OPAQUE_MIDDLE = 128;
constexpr unsigned LUMA_RED = 6968, LUMA_GREEN = 23434, LUMA_BLUE = 2366, LUMA_SHIFT = 15;

// Rows read from the source at a time: enough to keep RasterIO's overhead small, little
// enough that a wide image's rows fit in memory many times over.
constexpr int ROWS_PER_READ = 256;
// The share of the progress bar the reading of the source takes; the save takes the rest.
constexpr double READ_SHARE = 0.8;

// Which source values are black, indexed by value: 256 entries for a band read as bytes,
// 65536 for one read as 16-bit samples.
struct Threshold {
    bool wide = false;
    std::vector<GByte> black;
};

Threshold thresholdFor(GDALRasterBand *band)
{
    Threshold t;
    t.wide = band->GetRasterDataType() == GDT_UInt16;
    size_t values = t.wide ? 65536 : 256;
    t.black.assign(values, 0);
    if (GDALColorTable *colours = band->GetColorTable()) {
        size_t entries = std::min(values, (size_t)colours->GetColorEntryCount());
        for (size_t i = 0; i < entries; ++i) {
            GDALColorEntry rgb{};
            colours->GetColorEntryAsRGB((int)i, &rgb);
            unsigned grey = (LUMA_RED * (unsigned)rgb.c1 + LUMA_GREEN * (unsigned)rgb.c2 +
                             LUMA_BLUE * (unsigned)rgb.c3) >>
                            LUMA_SHIFT;
            t.black[i] = grey < GREY_MIDDLE && (unsigned)rgb.c4 >= OPAQUE_MIDDLE;
        }
        return t; // values beyond the table are white
    }
    const char *nbits = band->GetMetadataItem("NBITS", "IMAGE_STRUCTURE");
    if (nbits && atoi(nbits) == 1) {
        // One bit without a colour table is min-is-black, as GDAL reads such TIFFs: 0 black.
        t.black[0] = 1;
        return t;
    }
    size_t middle = t.wide ? GREY_MIDDLE_16 : GREY_MIDDLE;
    std::fill(t.black.begin(), t.black.begin() + (ptrdiff_t)middle, 1);
    return t;
}

// The resolution the source's TIFF-style metadata gives, in dots per inch, or 0.
int32_t sourceDpi(GDALDataset *source)
{
    const char *x = source->GetMetadataItem("TIFFTAG_XRESOLUTION");
    if (!x) return 0;
    double value = CPLAtof(x);
    const char *unit = source->GetMetadataItem("TIFFTAG_RESOLUTIONUNIT");
    int unitCode = unit ? atoi(unit) : 2; // TIFF's default unit is the inch
    if (unitCode == 3)
        value *= 2.54;
    else if (unitCode != 2)
        return 0;
    if (!(value >= 1 && value <= pavohost::highestDpi())) return 0;
    return (int32_t)std::lround(value);
}

// The view perspective the source's CALS-style metadata gives; 1 when it has none.
int32_t sourceViewPerspective(GDALDataset *source, const char *path)
{
    const char *pixelPath = source->GetMetadataItem("PIXEL_PATH");
    const char *lineProgression = source->GetMetadataItem("LINE_PROGRESSION");
    if (!pixelPath || !lineProgression) return 1;
    int32_t vp = viewPerspectiveOf(atoi(pixelPath), atoi(lineProgression));
    if (vp == 0) {
        CPLError(CE_Warning, CPLE_AppDefined,
                 "%s: PIXEL_PATH %s and LINE_PROGRESSION %s name no orientation; written as 0,270",
                 path, pixelPath, lineProgression);
        return 1;
    }
    return vp;
}

// The packed image the module saves, with its size and the pixel rows.
struct Packed {
    int32_t width = 0; // as written: tiled G4 rounds it up to whole bytes
    int32_t height = 0;
    int32_t bytesPerLine = 0;
    GByte *bits = nullptr;
    ~Packed() { VSIFree(bits); }
};

bool cancelled(GDALProgressFunc progress, double done, void *data)
{
    if (progress(done, nullptr, data)) return false;
    CPLError(CE_Failure, CPLE_UserInterrupt, "User terminated");
    return true;
}

// The source band thresholded into the packed image.
bool readSource(GDALRasterBand *band, int width, int height, Packed &image,
                GDALProgressFunc progress, void *progressData)
{
    Threshold threshold = thresholdFor(band);
    GDALDataType type = threshold.wide ? GDT_UInt16 : GDT_Byte;
    int rows = std::min(ROWS_PER_READ, height);
    size_t sampleBytes = threshold.wide ? 2 : 1;
    void *buffer = VSI_MALLOC3_VERBOSE(sampleBytes, (size_t)width, (size_t)rows);
    if (!buffer) return false;
    const GByte *black = threshold.black.data();
    bool ok = true;
    for (int y0 = 0; y0 < height && ok; y0 += rows) {
        int count = std::min(rows, height - y0);
        if (band->RasterIO(GF_Read, 0, y0, width, count, buffer, width, count, type, 0, 0,
                           nullptr) != CE_None) {
            ok = false;
            break;
        }
        for (int y = 0; y < count; ++y) {
            GByte *to = image.bits + (size_t)(y0 + y) * (size_t)image.bytesPerLine;
            size_t first = (size_t)y * (size_t)width;
            for (int x = 0; x < width; ++x) {
                unsigned value = threshold.wide
                                     ? static_cast<const uint16_t *>(buffer)[first + (size_t)x]
                                     : static_cast<const GByte *>(buffer)[first + (size_t)x];
                to[x >> 3] |= (GByte)(black[value] << (7 - (x & 7)));
            }
        }
        ok = !cancelled(progress, READ_SHARE * (y0 + count) / height, progressData);
    }
    VSIFree(buffer);
    return ok;
}

// The module's save of the image to a file it opens by name; empty text on success, else the
// reason, told through CPLError.
std::string saveImage(const char *path, const std::string &name, const Packed &image,
                      int32_t formatCode, int32_t viewPerspective, int32_t dpi,
                      const CalsItems &given, const CalsItems &carried)
{
    RasterDesc raster{};
    raster.width = image.width;
    raster.height = image.height;
    raster.viewPerspective = viewPerspective;
    raster.resolution = dpi;
    raster.bits = image.bits;
    raster.bytesPerLine = image.bytesPerLine;
    SaveRequest request{name.c_str(), &raster, 1, formatCode, codecThreads(), 0, 0};
    int32_t result = moduleLink().save(&request);
    std::string why;
    if (result == FLT_SUCCESS) {
        if (formatCode == FMT_TILED_G4) return {};
        why = writeCalsItems(path, name, given, carried);
        if (why.empty()) return {};
    } else {
        why = pavohost::resultText(result);
    }
    CPLError(CE_Failure, CPLE_FileIO, "%s: %s", path, why.c_str());
    return why;
}

} // namespace

GDALDataset *createCopyPavocals(const char *path, GDALDataset *source, int strict, char **options,
                                GDALProgressFunc progress, void *progressData)
{
    if (!progress) progress = GDALDummyProgress;
    if (!moduleProblem().empty()) {
        CPLError(CE_Failure, CPLE_AppDefined, "%s: %s", path, moduleProblem().c_str());
        return nullptr;
    }

    int bands = source->GetRasterCount();
    if (bands == 0 || (strict && bands != 1)) {
        CPLError(CE_Failure, CPLE_NotSupported,
                 "%s: the %s driver writes one band; the source has %d (choose one with -b)", path,
                 DRIVER_NAME, bands);
        return nullptr;
    }
    if (bands > 1)
        CPLError(CE_Warning, CPLE_NotSupported,
                 "%s: the source has %d bands; only band 1 is written", path, bands);

    // A .tg4 name asks for tiled G4, as it does of the command; anything else is Type 2.
    const char *kindOption = CSLFetchNameValueDef(
        options, "KIND", EQUAL(CPLGetExtension(path), "tg4") ? "tiledg4" : "cals2");
    const pavohost::ModuleKind *kind =
        pavohost::moduleKindNamed(CPLString(kindOption).tolower().c_str());
    if (!kind) {
        std::string names;
        for (const pavohost::ModuleKind &known : pavohost::moduleKinds())
            names += (names.empty() ? "" : ", ") + std::string(known.name);
        CPLError(CE_Failure, CPLE_IllegalArg, "%s: KIND=%s is none of %s", path, kindOption,
                 names.c_str());
        return nullptr;
    }
    int32_t dpi = sourceDpi(source);
    if (const char *dpiOption = CSLFetchNameValue(options, "DPI")) {
        char *end = nullptr;
        long value = strtol(dpiOption, &end, 10);
        // The range the resolution fields of the module's kinds can say.
        if (end == dpiOption || *end || value < 1 || value > pavohost::highestDpi()) {
            CPLError(CE_Failure, CPLE_IllegalArg, "%s: DPI=%s is not a number from 1 to %d", path,
                     dpiOption, pavohost::highestDpi());
            return nullptr;
        }
        dpi = (int32_t)value;
    }
    // A kind with no way to say "unknown" (tiled G4) is given what it reads an empty field as.
    if (dpi == 0 && kind->unknownDpi != 0) dpi = kind->unknownDpi;
    int32_t viewPerspective = sourceViewPerspective(source, path);
    CalsItems given, carried;
    if (!headerForCopy(path, source->GetMetadata(CALS_DOMAIN), options, given, carried))
        return nullptr;
    if (kind->formatCode == FMT_TILED_G4 && !given.empty()) {
        CPLError(CE_Failure, CPLE_IllegalArg, "%s: a tiled G4 file has no CALS header to set",
                 path);
        return nullptr;
    }

    // What the kind cannot hold is refused before anything is written.
    int width = source->GetRasterXSize(), height = source->GetRasterYSize();
    Packed image;
    image.width = width;
    image.height = height;
    if (std::string problem = pavohost::sizeProblem(*kind, width, height); !problem.empty()) {
        CPLError(CE_Failure, CPLE_NotSupported, "%s: %s; the source is %d x %d", path,
                 problem.c_str(), width, height);
        return nullptr;
    }
    std::string family(kind->family);
    if (kind->wholeBytes && width % PIXELS_PER_BYTE) {
        image.width = (width + PIXELS_PER_BYTE - 1) / PIXELS_PER_BYTE * PIXELS_PER_BYTE;
        CPLError(CE_Warning, CPLE_AppDefined,
                 "%s: the width %d is padded with white to %d: %s stores whole bytes per row", path,
                 width, image.width, family.c_str());
    }
    if (!kind->viewPerspective && viewPerspective != 1) {
        CPLError(CE_Warning, CPLE_AppDefined,
                 "%s: %s keeps no orientation; the pixels are written as stored", path,
                 family.c_str());
        viewPerspective = 1;
    }
    if (width < 1 || height < 1) {
        CPLError(CE_Failure, CPLE_NotSupported, "%s: the source has no pixels", path);
        return nullptr;
    }

    // Rows of whole 32-bit words, as the module lays out its rasters.
    image.bytesPerLine = (int32_t)(((int64_t)image.width + 31) / 32 * 4);
    image.bits =
        static_cast<GByte *>(VSI_CALLOC_VERBOSE((size_t)image.bytesPerLine, (size_t)image.height));
    if (!image.bits) return nullptr;
    if (cancelled(progress, 0.0, progressData)) return nullptr;
    if (!readSource(source->GetRasterBand(1), width, height, image, progress, progressData))
        return nullptr;

    // The file appears under its name complete or not at all; the module never truncates, so
    // writing in place over a longer file would also keep its tail. A virtual path is saved
    // into memory and written through VSI once the save has succeeded; a local one is saved
    // under a temporary name beside it and renamed.
    MemoryFile saved;
    if (isVirtualPath(path)) {
        std::string why = createMemoryFile("pavocals-output", saved);
        if (!why.empty()) {
            CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path, why.c_str());
            return nullptr;
        }
        why = saveImage(path, saved.name, image, kind->formatCode, viewPerspective, dpi, given,
                        carried);
        if (!why.empty() || cancelled(progress, 1.0, progressData)) return nullptr;
        sealMemoryFile(saved);
        why = writeFromMemory(saved, path);
        if (!why.empty()) {
            CPLError(CE_Failure, CPLE_FileIO, "%s: %s", path, why.c_str());
            return nullptr;
        }
        return openWritten(path, std::move(saved));
    }

    pavohost::OutputTarget target;
    if (std::string why = pavohost::findOutput(path, target); !why.empty()) {
        CPLError(CE_Failure, CPLE_OpenFailed, "%s: %s", path, why.c_str());
        return nullptr;
    }
    bool told = false; // the reason of a failed write is already told
    auto write = [&](int, const std::string &temporary) -> std::string {
        std::string why = saveImage(path, temporary, image, kind->formatCode, viewPerspective, dpi,
                                    given, carried);
        if (why.empty() && cancelled(progress, 1.0, progressData)) why = "User terminated";
        told = !why.empty();
        return why;
    };
    pavohost::ReplaceOptions replace;
    replace.replace = true; // GDAL's CreateCopy writes over an existing file
    pavohost::Replacement done = pavohost::replaceOutput(target, write, replace);
    switch (done.status) {
    case pavohost::Replacement::Done: break;
    case pavohost::Replacement::CannotCreate:
        CPLError(CE_Failure, CPLE_OpenFailed, "%s: cannot create a file in %s (%s)", path,
                 done.folder.c_str(), pavohost::systemReason(done.error).c_str());
        return nullptr;
    case pavohost::Replacement::WriteFailed:
        if (!told) CPLError(CE_Failure, CPLE_FileIO, "%s: %s", path, done.problem.c_str());
        return nullptr;
    case pavohost::Replacement::Exists:
    case pavohost::Replacement::CannotRename:
        CPLError(CE_Failure, CPLE_FileIO, "%s: cannot rename the finished file to its name (%s)",
                 path, pavohost::systemReason(done.error).c_str());
        return nullptr;
    }
    return openWritten(path, {});
}

} // namespace pavogdal
