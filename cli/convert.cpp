#include "convert.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "image_io.h"
#include "module_host.h"
#include "orient.h"
#include "pavofax.h"
#include "raster_row.h"

namespace pavo {

namespace {

constexpr size_t SNIFF_BYTES = 8;
// The tiled G4 header holds the rows and, read back, the width in pixels in 16 bits each.
constexpr int32_t TILEDG4_MAX_ROWS = 65535;
constexpr int32_t TILEDG4_MAX_WIDTH = 65528;
// The CALS pel count gives five digits to each side.
constexpr int32_t CALS_MAX_SIDE = 99999;

mode_t createMode = 0644;

// The temporary files being written, so that an interrupted run can remove them. Fixed slots,
// because the signal handler may neither allocate nor take a lock.
constexpr size_t PENDING_SLOTS = 1024;
struct PendingSlot {
    std::atomic<bool> taken{false};
    std::atomic<bool> named{false};
    char name[PATH_MAX];
};
PendingSlot pending[PENDING_SLOTS];

// The slot's index, or PENDING_SLOTS when all are taken (the file then is only not removed on
// an interruption).
size_t notePending(const std::string &name)
{
    if (name.size() >= PATH_MAX) return PENDING_SLOTS;
    for (size_t k = 0; k < PENDING_SLOTS; ++k) {
        bool expected = false;
        if (pending[k].taken.compare_exchange_strong(expected, true)) {
            std::memcpy(pending[k].name, name.c_str(), name.size() + 1);
            pending[k].named.store(true);
            return k;
        }
    }
    return PENDING_SLOTS;
}

void forgetPending(size_t slot)
{
    if (slot >= PENDING_SLOTS) return;
    pending[slot].named.store(false);
    pending[slot].taken.store(false);
}

void removePendingAndDie(int signal)
{
    for (PendingSlot &slot : pending)
        if (slot.named.load()) unlink(slot.name);
    ::signal(signal, SIG_DFL);
    raise(signal);
}

std::string folderOf(const std::string &path)
{
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

Problem sniff(const std::string &path, std::optional<Kind> &outside)
{
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) return "cannot open the file (" + systemReason(errno) + ")";
    uint8_t head[SNIFF_BYTES];
    size_t got = fread(head, 1, sizeof head, file);
    fclose(file);
    struct stat about;
    if (stat(path.c_str(), &about) == 0 && S_ISDIR(about.st_mode)) return "is a folder";
    outside = sniffOutsideKind(head, got);
    return {};
}

// What the output kind cannot hold is changed or refused before anything is written.
Problem fitForOutput(Bitmap &image, Kind to, const std::string &output,
                     std::vector<std::string> &warnings)
{
    if (to == Kind::TiledG4) {
        if (image.height > TILEDG4_MAX_ROWS || image.width > TILEDG4_MAX_WIDTH)
            return "tiled G4 holds at most " + std::to_string(TILEDG4_MAX_WIDTH) + " x " +
                   std::to_string(TILEDG4_MAX_ROWS) + " pixels";
        if (image.width % 8) {
            // The header counts whole bytes per row. The rows have room for the white bits
            // (they are padded to 4 bytes), but a decoder may have left anything there.
            int32_t padded = (image.width + 7) / 8 * 8;
            for (int32_t y = 0; y < image.height; ++y)
                image.row(y)[image.width / 8] &= rowTailMask(image.width);
            warnings.push_back(output + ": the width " + std::to_string(image.width) +
                               " is padded with white to " + std::to_string(padded) +
                               ": tiled G4 stores whole bytes per row");
            image.width = padded;
        }
        if (image.viewPerspective != 1)
            warnings.push_back(output + ": tiled G4 keeps no view perspective; the image is " +
                               "written as stored (--auto-orient turns it upright)");
    }
    if ((to == Kind::Cals1 || to == Kind::Cals2) &&
        (image.width > CALS_MAX_SIDE || image.height > CALS_MAX_SIDE))
        return "CALS holds at most " + std::to_string(CALS_MAX_SIDE) + " x " +
               std::to_string(CALS_MAX_SIDE) + " pixels";
    return {};
}

Problem writeKind(const std::string &path, const Bitmap &image, Kind to, uint32_t codecThreads)
{
    switch (to) {
    case Kind::Pbm: return writePbm(path, image);
    case Kind::Png: return writePng(path, image);
    case Kind::Tiff: return writeTiff(path, image);
    default: return saveModuleFile(path, image, to, codecThreads);
    }
}

Problem existingOutput() { return "the output exists (--force replaces it)"; }

// The output appears under its name complete or not at all.
Problem writeReplacing(const std::string &output, const Bitmap &image, Kind to,
                       const ConvertOptions &options, std::string &failedFile)
{
    std::string folder = folderOf(output);
    std::string temporary =
        folder + "/." + std::filesystem::path(output).filename().string() + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        failedFile = folder;
        return "cannot create a file in this folder (" + systemReason(errno) + ")";
    }
    size_t slot = notePending(temporary);
    fchmod(fd, createMode);
    close(fd);
    Problem problem = writeKind(temporary, image, to, options.codecThreads);
    if (problem.empty()) {
        int renamed = options.force ? rename(temporary.c_str(), output.c_str())
                                    : renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD,
                                                output.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && !options.force && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace rename: a hard link fails as well when the
            // name is taken.
            renamed = link(temporary.c_str(), output.c_str());
        }
        if (renamed != 0)
            problem = errno == EEXIST ? existingOutput()
                                      : "cannot rename the finished file to its name (" +
                                            systemReason(errno) + ")";
    }
    unlink(temporary.c_str()); // gone after a rename; after a link, the extra name goes
    forgetPending(slot);
    return problem;
}

} // namespace

void removeTemporariesOnSignals()
{
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::signal(signal, removePendingAndDie);
}

void noteUmask()
{
    mode_t mask = umask(0);
    umask(mask);
    createMode = 0666 & ~mask;
}

Problem readImage(const std::string &path, Bitmap &image, Kind &kind, const Limits &limits,
                  uint32_t codecThreads)
{
    std::optional<Kind> outside;
    if (Problem problem = sniff(path, outside); !problem.empty()) return problem;
    ReadOptions read{limits, false};
    if (outside) {
        kind = *outside;
        switch (*outside) {
        case Kind::Pbm: return readPbm(path, image, read);
        case Kind::Png: return readPng(path, image, read);
        default: return readTiff(path, image, read);
        }
    }
    return loadModuleFile(path, image, kind, limits, codecThreads);
}

Problem describeFile(const std::string &path, Description &description)
{
    std::optional<Kind> outside;
    if (Problem problem = sniff(path, outside); !problem.empty()) return problem;
    if (outside) {
        Bitmap header;
        ReadOptions read{Limits{}, true};
        Problem problem = *outside == Kind::Pbm   ? readPbm(path, header, read)
                          : *outside == Kind::Png ? readPng(path, header, read)
                                                  : readTiff(path, header, read);
        if (!problem.empty()) return problem;
        description.kind = *outside;
        description.formatName = *outside == Kind::Pbm   ? "PBM"
                                 : *outside == Kind::Png ? "PNG"
                                                         : "TIFF";
        description.formatCode = 0;
        description.width = header.width;
        description.height = header.height;
        description.dpi = header.dpi;
        description.viewPerspective = header.viewPerspective;
        return {};
    }
    ImageInfo info{};
    if (Problem problem = identifyModuleFile(path, info); !problem.empty()) return problem;
    description.kind = moduleKindOf(info);
    description.formatName = moduleFormatName(info);
    description.formatCode = info.formatCode;
    description.width = info.width;
    description.height = info.height;
    description.dpi = info.xResolution;
    description.viewPerspective = info.viewPerspective;
    return {};
}

Outcome convertFile(const std::string &input, const std::string &output, Kind to,
                    const ConvertOptions &options)
{
    Outcome outcome;
    auto fail = [&](const std::string &file, Problem reason) {
        outcome.status = Outcome::Failed;
        outcome.file = file;
        outcome.reason = std::move(reason);
        return outcome;
    };
    // Checked first so that no work is done for an output that would be refused at the end.
    if (!options.force && access(output.c_str(), F_OK) == 0) return fail(output, existingOutput());

    Bitmap image;
    Kind from = to;
    if (Problem problem = readImage(input, image, from, options.limits, options.codecThreads);
        !problem.empty())
        return fail(input, problem);
    if (image.incomplete) {
        if (options.strict) return fail(input, resultText(FAX_INCOMPLETE));
        outcome.status = Outcome::Incomplete;
        outcome.warnings.push_back(input + ": " + resultText(FAX_INCOMPLETE));
    }
    if (options.dpi) image.dpi = *options.dpi;
    if (options.autoOrient && image.viewPerspective != 1) {
        Bitmap upright;
        if (Problem problem = turnUpright(image, upright); !problem.empty())
            return fail(input, problem);
        image = std::move(upright);
    }
    if (Problem problem = fitForOutput(image, to, output, outcome.warnings); !problem.empty())
        return fail(output, problem);
    std::string failedFile = output;
    if (Problem problem = writeReplacing(output, image, to, options, failedFile); !problem.empty())
        return fail(failedFile, problem);
    return outcome;
}

} // namespace pavo
