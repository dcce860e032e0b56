/*
 * Connects the engine's images to the loadable codec library: it identifies and decodes files by
 * name, saves bitmaps, and reads or amends CALS header records through a file descriptor. Each
 * load or save goes through module(), whose problem text must be checked before any of its
 * functions are called. readModuleFile fills the header first, lets the caller admit or refuse the
 * image, and then decodes either to a bitmap or, through reduceModuleFile, to a grey preview.
 */
#include "module_host.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <filesystem>
#include <vector>

#include "cals_header_records.h"
#include "header_records.h"
#include "host_kinds.h"
#include "host_module.h"
#include "input.h"
#include "grey_reduce.h"
#include "pavofax.h"

namespace pavo {

namespace {

// The module's development name in each place, and its soname there, which is all a package
// that carries the libraries under their sonames has (the Python package's _libs).
constexpr const char MODULE_FILE[] = "libpavocals.so";
constexpr const char SONAME_SUFFIX[] = ".0";

// Gives two candidates for each place, the plain name and then the same name with the suffix:
// dir/libpavocals.so, dir/libpavocals.so.0.
std::vector<std::string> hostPaths()
{
    std::vector<std::string> paths;
    for (const std::string &path : pavohost::ownLibraryPaths(MODULE_FILE)) {
        paths.push_back(path);
        paths.push_back(path + SONAME_SUFFIX);
    }
    return paths;
}

// Loaded once, on first use: conversions among the outside kinds never need it.
const pavohost::ModuleLink &module() { return pavohost::sharedModule(hostPaths); }

// fltLoad of a grey preview: the load's loadParam2 asks the codec for boxes of the target's
// factor, and the raster describes the grey image it fills, so the grey boxes are all the load
// makes.
Problem reduceModuleFile(const pavohost::ModuleLink &m, const Input &input, ImageInfo &info,
                         GreyTarget &target, uint32_t workers)
{
    // Width and height stay those of the full image, while the buffer and its row length belong to
    // the reduced one.
    RasterDesc raster{};
    raster.width = info.width;
    raster.height = info.height;
    raster.viewPerspective =
        info.viewPerspective >= 1 && info.viewPerspective <= 8 ? info.viewPerspective : 1;
    raster.resolution = std::max(info.xResolution, 0);
    raster.bits = target.pixels;
    // One byte for each grey pixel, so the row length is the reduced width itself.
    raster.bytesPerLine = greyReducedSize(info.width, target.factor);
    LoadRequest request{input.name.c_str(), &raster, workers, (uint32_t)target.factor, &info};
    const int32_t result = m.load(&request);
    if (result == FAX_INCOMPLETE || raster.codecResult == FAX_INCOMPLETE)
        target.incomplete = true;
    else if (result != FLT_SUCCESS)
        return pavohost::loadFailureText(info.formatCode, result);
    // Set for a damaged file as well: what could be decoded is kept and marked incomplete, and
    // only other failures return a problem.
    target.done = true;
    return {};
}

} // namespace

Problem readModuleFile(const Input &input, ImageHeader &header, Bitmap &image,
                       const ReadOptions &options)
{
    // The module opens files by name, and standard input has none to give it.
    if (input.fromStandardInput())
        return "standard input holds no PBM, PNG or TIFF image; CALS and tiled G4 files are read "
               "only from a named file";
    const pavohost::ModuleLink &m = module();
    if (!m.problem.empty()) return m.problem;
    ImageInfo info{};
    if (int32_t result = pavohost::identifyFile(m, input.name.c_str(), info); result != FLT_SUCCESS)
        return pavohost::resultText(result);
    header.width = info.width;
    header.height = info.height;
    // An unreadable density is no resolution.
    if (info.xResolution > 0 && info.yResolution > 0)
        header.resolution = {(double)info.xResolution, (double)info.yResolution};
    // The header keeps the value as the file states it; only the rasters and the bitmap below
    // replace one outside 1 to 8 with 1.
    header.viewPerspective = info.viewPerspective;
    header.working = codecBytes(info.width);
    header.formatCode = info.formatCode;
    header.formatName = pavohost::formatNameText(info);
    header.calsRecords = readHeaderRecords(input.fd, info.formatCode);
    // Without an admit callback the caller wants the header alone, and no pixel memory is
    // allocated.
    if (!options.admit) return {};
    // Asked before any bitmap is allocated, so an image the caller refuses costs only its
    // identification and header.
    if (Problem problem = (*options.admit)(header); !problem.empty()) return problem;
    // The grey path fills the caller's target and leaves image untouched.
    if (options.reduce && options.reduce->pixels)
        return reduceModuleFile(m, input, info, *options.reduce, options.workers);
    // Decoded into a local bitmap and moved out at the end, so a failed load leaves the caller's
    // image as it was.
    Bitmap loaded;
    if (Problem problem = allocateBitmap(loaded, info.width, info.height); !problem.empty())
        return problem;
    loaded.resolution = header.resolution;
    loaded.viewPerspective =
        info.viewPerspective >= 1 && info.viewPerspective <= 8 ? info.viewPerspective : 1;

    RasterDesc raster = rasterOf(loaded, loaded.viewPerspective);
    // The zero stands where reduceModuleFile passes its factor: no reduction, a full bilevel
    // decode.
    LoadRequest request{input.name.c_str(), &raster, options.workers, 0, &info};
    int32_t result = m.load(&request);
    // A Type 1 decode reports a damaged stream only in the raster; a tiled one returns it too.
    if (result == FAX_INCOMPLETE || raster.codecResult == FAX_INCOMPLETE)
        loaded.incomplete = true;
    else if (result != FLT_SUCCESS)
        return pavohost::loadFailureText(info.formatCode, result);
    image = std::move(loaded);
    return {};
}

Problem saveModuleFile(const std::string &path, const Bitmap &image, int32_t formatCode,
                       uint32_t workers)
{
    const pavohost::ModuleLink &m = module();
    if (!m.problem.empty()) return m.problem;
    RasterDesc raster = rasterOf(image, image.viewPerspective);
    SaveRequest request{path.c_str(), &raster, 1, formatCode, workers, 0, 0};
    int32_t result = m.save(&request);
    if (result != FLT_SUCCESS) return pavohost::resultText(result);
    return {};
}


// Never fails: a read error or a short file ends the loop, and moduleFileRecords is told how many
// bytes there are. pread leaves the descriptor's offset alone for whoever reads next.
CalsRecords readHeaderRecords(int fd, int32_t formatCode)
{
    uint8_t bytes[CALS_HEADER_BYTES];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = pread(fd, bytes + got, sizeof bytes - got, (off_t)got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    return moduleFileRecords(formatCode, bytes, got);
}

// Amends the header of a file already written, so it runs after the save, on a descriptor open for
// both reading and writing. With no records or sets to carry, the file is left as the module wrote
// it.
Problem writeHeaderRecords(int fd, const Bitmap &image, std::vector<std::string> *warnings)
{
    if (image.calsRecords.empty() && image.headerSets.empty()) return {};
    uint8_t header[CALS_HEADER_BYTES];
    // The whole header block must be there; a shorter file is an error here, unlike in
    // readHeaderRecords.
    if (pread(fd, header, sizeof header, 0) != (ssize_t)sizeof header)
        return "cannot read back the header written (" + systemReason(errno) + ")";
    std::vector<std::string> told;
    if (Problem problem = carryHeaderRecords(header, image.calsRecords, image.headerSets, &told);
        !problem.empty())
        return problem;
    // Written back at offset 0 with the same length, so the image data behind the header does not
    // move.
    if (pwrite(fd, header, sizeof header, 0) != (ssize_t)sizeof header)
        return "could not write the file (" + systemReason(errno) + ")";
    // Passed on only once the header is on file, so a failed call adds no warnings.
    if (warnings) warnings->insert(warnings->end(), told.begin(), told.end());
    return {};
}

} // namespace pavo
