#include "kinds.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>

#include "header_records.h"
#include "image_io.h"
#include "module_host.h"

namespace pavo {

namespace {

// PNG's pHYs counts pixels per metre in 31 bits.
constexpr int64_t PNG_MAX_DPI = 54546084; // (2^31 - 1) x 0.0254, rounded down
constexpr ResolutionRange ANY_DPI{1, INT32_MAX};
// JFIF's densities are 16 bits.
constexpr int64_t JFIF_MAX_DPI = 65535;

Problem writeModule(const WriteTarget &target, const Bitmap &image, Kind kind)
{
    Problem problem =
        saveModuleFile(target.name, image, kindInfo(kind).module->formatCode, target.workers);
    // The module writes its own document records; the image's go over them before the rename.
    if (problem.empty() && (kind == Kind::Cals1 || kind == Kind::Cals2))
        problem = writeHeaderRecords(target.fd, image, target.warnings);
    return problem;
}

Problem writePbmFile(const WriteTarget &target, const Bitmap &image, Kind)
{
    return writePbm(target.fd, image);
}

// TIFF and PNG keep the header's records in their own places (header_records.h), all but those
// that hold bytes no text of theirs may.
void tellUnprintable(const WriteTarget &target, const Bitmap &image)
{
    if (recordsAreDefault(image.calsRecords)) return;
    int32_t unprintable = unprintableRecords(image.calsRecords);
    if (unprintable && target.warnings) target.warnings->push_back(unprintableWarning(unprintable));
}

Problem writePngFile(const WriteTarget &target, const Bitmap &image, Kind)
{
    tellUnprintable(target, image);
    return writePng(target.fd, image, target.job, target.workers);
}

Problem writeTiffFile(const WriteTarget &target, const Bitmap &image, Kind)
{
    tellUnprintable(target, image);
    return writeTiff(target.fd, target.name, image, target.workers);
}

Problem writePdfFile(const WriteTarget &target, const Bitmap &image, Kind)
{
    return writePdf(target.fd, image, target.workers);
}

// JPEG holds grey previews only: a conversion to it always goes through one (at 1/1 when no
// size is asked for), so that a bitmap never reaches this.
Problem writeJpegBitmap(const WriteTarget &, const Bitmap &, Kind)
{
    return "JPEG holds grey previews only; give --fit N or --scale 1/N";
}

Problem readNoJpeg(const Input &, ImageHeader &, Bitmap &, const ReadOptions &)
{
    return "JPEG is an output only";
}

const std::array<KindInfo, 8> &kinds()
{
    static const std::array<KindInfo, 8> table{{
        {Kind::Cals1,
         "cals1",
         ".cal",
         {".cal", ".cals"},
         nullptr,
         readModuleFile,
         writeModule,
         "",
         pavohost::moduleKindNamed("cals1"),
         std::nullopt,
         false},
        {Kind::Cals2,
         "cals2",
         ".cal",
         {},
         nullptr,
         readModuleFile,
         writeModule,
         "",
         pavohost::moduleKindNamed("cals2"),
         std::nullopt,
         false},
        {Kind::TiledG4,
         "tiledg4",
         ".tg4",
         {".tg4"},
         nullptr,
         readModuleFile,
         writeModule,
         "",
         pavohost::moduleKindNamed("tiledg4"),
         ResolutionRange{1, pavohost::moduleKindNamed("tiledg4")->maxDpi},
         false},
        {Kind::Pbm,
         "pbm",
         ".pbm",
         {".pbm"},
         isPbm,
         readPbm,
         writePbmFile,
         "PBM",
         nullptr,
         ANY_DPI,
         true},
        {Kind::Png,
         "png",
         ".png",
         {".png"},
         isPng,
         readPng,
         writePngFile,
         "PNG",
         nullptr,
         ResolutionRange{1, PNG_MAX_DPI},
         true},
        {Kind::Tiff,
         "tiff",
         ".tif",
         {".tif", ".tiff"},
         isTiff,
         readTiff,
         writeTiffFile,
         "TIFF",
         nullptr,
         ANY_DPI,
         false},
        // Written only: its G4 images are copied where the input's coding allows.
        {Kind::Pdf,
         "pdf",
         ".pdf",
         {".pdf"},
         nullptr,
         nullptr,
         writePdfFile,
         "PDF",
         nullptr,
         ANY_DPI,
         false},
        {Kind::Jpeg,
         "jpeg",
         ".jpg",
         {".jpg", ".jpeg"},
         nullptr,
         readNoJpeg,
         writeJpegBitmap,
         "JPEG",
         nullptr,
         ResolutionRange{1, JFIF_MAX_DPI},
         true},
    }};
    return table;
}

} // namespace

const KindInfo &kindInfo(Kind kind)
{
    for (const KindInfo &info : kinds())
        if (info.kind == kind) return info;
    return kinds().front(); // every Kind has its row
}

const KindInfo *recogniseOutsideKind(const uint8_t *head, size_t size)
{
    for (const KindInfo &info : kinds())
        if (info.recognise && info.recognise(head, size)) return &info;
    return nullptr;
}

Kind moduleKindOf(int32_t formatCode)
{
    for (const KindInfo &info : kinds())
        if (info.module && info.module->formatCode == formatCode) return info.kind;
    return Kind::Cals2; // the module's codes are its three kinds'
}

std::string_view kindName(Kind kind) { return kindInfo(kind).name; }

std::optional<Kind> kindFromName(std::string_view name)
{
    for (const KindInfo &info : kinds())
        if (info.name == name) return info.kind;
    return std::nullopt;
}

std::string_view kindExtension(Kind kind) { return kindInfo(kind).batchExtension; }

std::optional<Kind> kindFromExtension(std::string_view path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return std::nullopt;
    std::string extension(path.substr(dot));
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return (char)std::tolower(c); });
    for (const KindInfo &info : kinds())
        for (std::string_view known : info.extensions)
            if (!known.empty() && known == extension) return info.kind;
    return std::nullopt;
}

std::string kindNames()
{
    std::string names;
    for (const KindInfo &info : kinds()) {
        if (!names.empty()) names += ", ";
        names += info.name;
    }
    return names;
}

std::string knownExtensions()
{
    std::string names;
    for (const KindInfo &info : kinds())
        for (std::string_view known : info.extensions) {
            if (known.empty()) continue;
            if (!names.empty()) names += ", ";
            names += known;
        }
    return names;
}

} // namespace pavo
