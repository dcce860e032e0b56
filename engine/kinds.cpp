/*
 * Keeps one table with a row for each file kind, holding its names, extensions, resolution limits
 * and the functions that read, recognise and write it, and answers lookups over that table. A
 * caller finds a row by content, name, extension, module format code or Kind, then works through
 * the row's functions. The small writers above the table adapt differing write calls to the
 * signatures its fields expect. The table is built once and only read afterwards. Its row order
 * matters, because the lookups return the first match.
 */
#include "kinds.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>

#include "document.h"
#include "g4_copy.h"
#include "header_records.h"
#include "iiif.h"
#include "image_io.h"
#include "module_host.h"
#include "pavocals.h"
#include "pdf_input.h"

namespace pavo {

namespace {

// PNG's pHYs counts pixels per metre in 31 bits: whole dpi up to this, and fractions down to one
// pixel per metre.
constexpr ResolutionRange PNG_DPI{1, 54546084, 0.0127}; // (2^31 - 1) x 0.0254, rounded down
// TIFF's rationals, PBM's comment and a PDF page's size hold any resolution.
constexpr ResolutionRange ANY_DPI{1, INT32_MAX, 1e-6};
// JFIF's densities are 16 bits; the Exif block beside them holds fractions.
constexpr ResolutionRange JPEG_DPI{1, 65535, 1e-6};

// The module writes its own header records; the image's go over them before the rename.
Problem writeModule(const WriteTarget &target, const Bitmap &image, int32_t formatCode)
{
    Problem problem = saveModuleFile(target.name, image, formatCode, target.workers);
    // Runs only after the module has succeeded, as it writes over part of what the module wrote.
    // Tiled G4 is left out, in line with its row, which does not set setsHeader.
    if (problem.empty() && formatCode != FMT_TILED_G4)
        problem = writeHeaderRecords(target.fd, image, target.warnings);
    return problem;
}

// This wrapper and the two after it do no more than fix the format code, which the signature of
// the table's write field has no room for.
Problem writeCals1(const WriteTarget &target, const Bitmap &image)
{
    return writeModule(target, image, FMT_CALS_TYPE1);
}

Problem writeCals2(const WriteTarget &target, const Bitmap &image)
{
    return writeModule(target, image, FMT_CALS_TYPE2);
}

Problem writeTiledG4(const WriteTarget &target, const Bitmap &image)
{
    return writeModule(target, image, FMT_TILED_G4);
}

// TIFF and PNG keep the header's records in their own places (header_records.h), all but those
// that hold bytes no text of theirs may.
void tellUnprintable(const WriteTarget &target, const Bitmap &image)
{
    // Default records hold nothing that could be lost, so no warning is due.
    if (recordsAreDefault(image.calsRecords)) return;
    int32_t unprintable = unprintableRecords(image.calsRecords);
    // The warning does not stop the write. target.warnings may be null, in which case nobody is
    // told.
    if (unprintable && target.warnings) target.warnings->push_back(unprintableWarning(unprintable));
}

// Makes no check for unprintable records, unlike PNG and TIFF; the PBM row does not set
// carriesRecords either.
Problem writePbmFile(const WriteTarget &target, const Bitmap &image)
{
    return writePbm(target.fd, image);
}

Problem writePngFile(const WriteTarget &target, const Bitmap &image)
{
    // Called before the write, so the warning is given even if the write then fails.
    tellUnprintable(target, image);
    return writePng(target.fd, image, target.job, target.workers);
}

Problem writeGreyPngFile(const WriteTarget &target, const GreyImage &image)
{
    return writeGreyPng(target.fd, image, target.job, target.workers);
}

Problem writeTiffFile(const WriteTarget &target, const Bitmap &image)
{
    tellUnprintable(target, image);
    return writeTiff(target.fd, target.name, image, target.workers);
}

Problem writeJpegFile(const WriteTarget &target, const GreyImage &image)
{
    // The one writer here that passes on target.quality.
    return writeJpeg(target.fd, image, target.quality);
}

// Works on a folder and an id instead of an open file, so it sits in writeFolder and the IIIF row
// has no write. The bitmap must already be turned upright.
Problem writeIiifFolder(const FolderTarget &target, const Bitmap &upright)
{
    return iiif::exportImage(upright, target.folder, target.id, target.workers);
}

// Built on the first call, once even if threads race for it, and kept until the program ends, so
// references to its rows stay valid. A new kind needs the 9 raised both here and on the table: too
// many rows do not compile, while too large a number leaves a default row at the end.
const std::array<KindInfo, 9> &kinds()
{
    // Fields a row does not name keep their defaults, and the lookups test for that, as with
    // recognise and module. Cals1 stands first and is what kindInfo falls back on. Cals2 lists no
    // extension, so ".cal" means Cals1 even though both use it as batchExtension. The tiledg4 row
    // dereferences what moduleKindNamed returns, so the module host must know that name.
    // takesG4From is a set of kindBit values, so a row can name several sources, as Pdf does.
    static const std::array<KindInfo, 9> table{{
        {
            .kind = Kind::Cals1,
            .name = "cals1",
            .batchExtension = ".cal",
            .extensions = {".cal", ".cals"},
            .module = pavohost::moduleKindNamed("cals1"),
            .read = readModuleFile,
            .findG4 = findCals1Body,
            .write = writeCals1,
            .writeCopied = writeCopiedCals1,
            .acceptsCopy = cals1TakesCopy,
            .oneResolution = true,
            .setsHeader = true,
            .takesG4From = kindBit(Kind::Pdf),
        },
        {
            .kind = Kind::Cals2,
            .name = "cals2",
            .batchExtension = ".cal",
            .extensions = {},
            .module = pavohost::moduleKindNamed("cals2"),
            .read = readModuleFile,
            .write = writeCals2,
            .oneResolution = true,
            .setsHeader = true,
        },
        {
            .kind = Kind::TiledG4,
            .name = "tiledg4",
            .batchExtension = ".tg4",
            .extensions = {".tg4"},
            .module = pavohost::moduleKindNamed("tiledg4"),
            .read = readModuleFile,
            .write = writeTiledG4,
            .resolution = ResolutionRange{1, (double)pavohost::moduleKindNamed("tiledg4")->maxDpi},
            .oneResolution = true,
        },
        {
            .kind = Kind::Pbm,
            .name = "pbm",
            .batchExtension = ".pbm",
            .extensions = {".pbm"},
            .formatName = "PBM",
            .recognise = isPbm,
            .read = readPbm,
            .write = writePbmFile,
            .resolution = ANY_DPI,
            .toStandardOutput = true,
        },
        {
            .kind = Kind::Png,
            .name = "png",
            .batchExtension = ".png",
            .extensions = {".png"},
            .formatName = "PNG",
            .recognise = isPng,
            .read = readPng,
            .write = writePngFile,
            .writeGrey = writeGreyPngFile,
            .resolution = PNG_DPI,
            .toStandardOutput = true,
            .setsHeader = true,
            .carriesRecords = true,
        },
        {
            .kind = Kind::Tiff,
            .name = "tiff",
            .batchExtension = ".tif",
            .extensions = {".tif", ".tiff"},
            .formatName = "TIFF",
            .recognise = isTiff,
            .read = readTiff,
            .countPages = countTiffPages,
            .findG4 = findTiffStrip,
            .write = writeTiffFile,
            .writeCopied = writeCopiedTiff,
            .resolution = ANY_DPI,
            .document = true,
            .setsHeader = true,
            .carriesRecords = true,
            .takesG4From = kindBit(Kind::Pdf),
        },
        {
            .kind = Kind::Pdf,
            .name = "pdf",
            .batchExtension = ".pdf",
            .extensions = {".pdf"},
            .formatName = "PDF",
            .recognise = isPdfInput,
            .read = readPdf,
            .countPages = countPdfPages,
            .describePages = describePdfPages,
            .findG4 = findPdfPage,
            .write = writePdfImage,
            .writeCopied = writePdfCopied,
            .resolution = ANY_DPI,
            .document = true,
            .setsHeader = true,
            .takesG4From = kindBit(Kind::Cals1) | kindBit(Kind::Tiff) | kindBit(Kind::Pdf),
        },
        // Written only: a grey preview, at 1/1 when no size is asked for.
        {
            .kind = Kind::Jpeg,
            .name = "jpeg",
            .batchExtension = ".jpg",
            .extensions = {".jpg", ".jpeg"},
            .formatName = "JPEG",
            .writeGrey = writeJpegFile,
            .resolution = JPEG_DPI,
            .toStandardOutput = true,
        },
        // Written only: a folder of IIIF tiles for static hosting (iiif.h), of the page upright.
        {
            .kind = Kind::Iiif,
            .name = "iiif",
            .batchExtension = "",
            .formatName = "IIIF tiles",
            .writeFolder = writeIiifFolder,
        },
    }};
    return table;
}

// Images of kinds the engine does not read, by the signatures they begin with.
struct ForeignKind {
    std::string_view signature;
    // Includes the article, so a message built around it should not add another.
    std::string_view name;
};
// The lengths are written out because a string_view made from a bare literal ends at the first
// NUL, which would leave the signature that starts with \0 empty, and an empty signature matches
// everything. Keep each length equal to its literal's bytes.
constexpr ForeignKind FOREIGN_KINDS[] = {
    {{"\xff\xd8\xff", 3}, "a JPEG image"},
    {{"\0\0\0\x0cjP  ", 8}, "a JPEG 2000 image"}, // the JP2 signature box
    {{"\xff\x4f\xff\x51", 4}, "a JPEG 2000 image"}, // a bare codestream: SOC, then SIZ
    {{"\x97JB2\r\n\x1a\n", 8}, "a JBIG2 image"},
    {{"GIF87a", 6}, "a GIF image"},
    {{"GIF89a", 6}, "a GIF image"},
};

} // namespace

// Returns an empty view when no signature matches. A head shorter than a signature does not match
// it, so a truncated file may go unnamed.
std::string_view foreignKindOf(const uint8_t *head, size_t size)
{
    const std::string_view bytes((const char *)head, size);
    for (const ForeignKind &kind : FOREIGN_KINDS)
        if (bytes.starts_with(kind.signature)) return kind.name;
    return {};
}

const KindInfo &kindInfo(Kind kind)
{
    for (const KindInfo &info : kinds())
        if (info.kind == kind) return info;
    return kinds().front(); // every Kind has its row
}

// Goes by the first bytes and not by the file's name. Rows without recognise are passed over: the
// three module kinds, JPEG and IIIF. Whatever no row claims goes to Cals1, whose readModuleFile is
// the reader of all three module kinds, so a result does not prove that the file is CALS.
const KindInfo &readerOf(const Input &input)
{
    for (const KindInfo &info : kinds())
        if (info.recognise && info.recognise(input.head, input.headSize)) return info;
    return kindInfo(Kind::Cals1);
}

Kind moduleKindOf(int32_t formatCode)
{
    // module is null in the rows of kinds the engine handles without the module, so it is tested
    // before its formatCode is read.
    for (const KindInfo &info : kinds())
        if (info.module && info.module->formatCode == formatCode) return info.kind;
    return Kind::Cals2; // the module's codes are its three kinds'
}

std::string_view kindName(Kind kind) { return kindInfo(kind).name; }

// The match is exact and minds case: "png" is found, "PNG" is not. Extensions, by contrast, are
// compared in lower case.
std::optional<Kind> kindFromName(std::string_view name)
{
    for (const KindInfo &info : kinds())
        if (info.name == name) return info.kind;
    return std::nullopt;
}

std::optional<Kind> kindFromExtension(std::string_view path)
{
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: "scans.v2/page" has no extension, while
    // "scans.v2/page.TIF" gives ".tif" and so Tiff.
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

// In table order, from "cals1, cals2, tiledg4" on, including jpeg and iiif, which can be written
// but not read.
std::string kindNames()
{
    std::string names;
    for (const KindInfo &info : kinds()) {
        if (!names.empty()) names += ", ";
        names += info.name;
    }
    return names;
}

// Takes in ".jpg" and ".jpeg" although that row has no reader, so the list is not one of readable
// inputs. Cals2 and IIIF add nothing to it.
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
