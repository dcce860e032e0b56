#include "convert.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "image_io.h"
#include "input.h"
#include "interrupt.h"
#include "module_host.h"
#include "orient.h"
#include "pavofax.h"
#include "raster_row.h"

namespace pavo {

namespace {

// The tiled G4 header holds the rows and, read back, the width in pixels in 16 bits each.
constexpr int32_t TILEDG4_MAX_ROWS = 65535;
constexpr int32_t TILEDG4_MAX_WIDTH = 65528;
// The tiled G4 header has no way to say "unknown"; 200 dpi is what it reads a blank field as.
constexpr int32_t TILEDG4_UNKNOWN_DPI = 200;
// The CALS pel count gives five digits to each side.
constexpr int32_t CALS_MAX_SIDE = 99999;

// Short, so that any legal output name leaves room for it in its folder.
constexpr const char TEMPORARY_PATTERN[] = ".pavocals-XXXXXX";

mode_t createMode = 0644;

std::string folderOf(const std::string &path)
{
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? "." : parent.string();
}

// Where an output goes: its own name, or the regular file that a symbolic link at its name
// leads to, which is replaced while the link stays. Anything but a regular file is never
// replaced, --force or not.
struct OutputTarget {
    std::string path;
    bool exists = false;
};

Problem findOutput(const std::string &output, OutputTarget &target)
{
    target.path = output;
    struct stat about;
    if (lstat(output.c_str(), &about) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {}; // the folder's own problem comes later
        return "cannot look at the output (" + systemReason(errno) + ")";
    }
    if (S_ISLNK(about.st_mode)) {
        if (stat(output.c_str(), &about) != 0)
            return errno == ENOENT
                       ? "is a symbolic link to a missing file"
                       : "cannot follow the symbolic link (" + systemReason(errno) + ")";
        char *resolved = realpath(output.c_str(), nullptr);
        if (!resolved) return "cannot follow the symbolic link (" + systemReason(errno) + ")";
        target.path = resolved;
        free(resolved);
    }
    if (!S_ISREG(about.st_mode))
        return "is " + fileTypeName(about.st_mode) + ", not a regular file; it is never replaced";
    target.exists = true;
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
            warnings.push_back(shownName(output) + ": the width " + std::to_string(image.width) +
                               " is padded with white to " + std::to_string(padded) +
                               ": tiled G4 stores whole bytes per row");
            image.width = padded;
        }
        if (image.viewPerspective != 1)
            warnings.push_back(shownName(output) +
                               ": tiled G4 keeps no view perspective; the image is " +
                               "written as stored (--auto-orient turns it upright)");
    }
    if ((to == Kind::Cals1 || to == Kind::Cals2) &&
        (image.width > CALS_MAX_SIDE || image.height > CALS_MAX_SIDE))
        return "CALS holds at most " + std::to_string(CALS_MAX_SIDE) + " x " +
               std::to_string(CALS_MAX_SIDE) + " pixels";
    return {};
}

// A resolution the output cannot store is clamped to what it can, with a warning, or refused.
Problem fitResolution(Bitmap &image, Kind to, bool strict, const std::string &output,
                      std::vector<std::string> &warnings)
{
    std::optional<ResolutionRange> range = resolutionRange(to);
    if (!range || image.dpi <= 0 || (image.dpi >= range->low && image.dpi <= range->high))
        return {};
    auto clamped = (int32_t)std::clamp<int64_t>(image.dpi, range->low, range->high);
    std::string text = "the resolution of " + std::to_string(image.dpi) + " dpi is beyond what " +
                       std::string(kindName(to)) + " stores (" + std::to_string(range->low) +
                       " to " + std::to_string(range->high) + " dpi)";
    if (strict) return text;
    warnings.push_back(shownName(output) + ": " + text + "; written as " + std::to_string(clamped) +
                       " dpi");
    image.dpi = clamped;
    return {};
}

Problem writeKind(int fd, const std::string &path, const Bitmap &image, Kind to,
                  uint32_t codecThreads, JobMemory *job)
{
    switch (to) {
    case Kind::Pbm: return writePbm(fd, image);
    case Kind::Png: return writePng(fd, image, job, codecThreads);
    case Kind::Tiff: return writeTiff(fd, path, image, codecThreads);
    default: return saveModuleFile(path, image, to, codecThreads);
    }
}

Problem existingOutput() { return "the output exists (--force replaces it)"; }

// A replaced file keeps its mode, and its owner and group as far as this process may set them.
void keepOwnership(int fd, const std::string &path)
{
    struct stat old;
    if (stat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        int ignored = fchown(fd, (uid_t)-1, old.st_gid); // the group alone, when it is ours
        (void)ignored;
    }
    // After the owner: changing it may clear the set-user and set-group bits.
    fchmod(fd, old.st_mode & 07777);
}

// The output appears under its name complete or not at all.
Problem writeReplacing(const OutputTarget &target, const Bitmap &image, Kind to,
                       const ConvertOptions &options, JobMemory &job, std::string &failedFile)
{
    std::string folder = folderOf(target.path);
    std::string temporary = folder + "/" + TEMPORARY_PATTERN;
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        failedFile = folder;
        return "cannot create a file in this folder (" + systemReason(errno) + ")";
    }
    size_t ticket = notePending(temporary);
    fchmod(fd, createMode);
    Problem problem = writeKind(fd, temporary, image, to, options.codecThreads, &job);
    // A run being stopped keeps no file it has not yet finished naming.
    if (problem.empty() && stopRequested()) problem = "interrupted";
    if (problem.empty()) {
        if (options.force) keepOwnership(fd, target.path);
        int renamed = options.force ? rename(temporary.c_str(), target.path.c_str())
                                    : renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD,
                                                target.path.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && !options.force && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace rename: a hard link fails as well when the
            // name is taken.
            renamed = link(temporary.c_str(), target.path.c_str());
        }
        if (renamed != 0)
            problem = errno == EEXIST ? existingOutput()
                                      : "cannot rename the finished file to its name (" +
                                            systemReason(errno) + ")";
    }
    close(fd);
    unlink(temporary.c_str()); // gone after a rename; after a link, the extra name goes
    forgetPending(ticket);
    return problem;
}

Problem moduleNeedsAName()
{
    return "standard input holds no PBM, PNG or TIFF image; CALS and tiled G4 files are read "
           "only from a named file";
}

Outcome convertOnce(const std::string &input, const std::string &output, Kind to,
                    const ConvertOptions &options)
{
    Outcome outcome;
    auto fail = [&](const std::string &file, Problem reason) {
        outcome.status = Outcome::Failed;
        outcome.file = file;
        outcome.reason = std::move(reason);
        return outcome;
    };
    bool toStandardOutput = output == STANDARD_STREAM;
    // Checked first so that no work is done for an output that would be refused at the end.
    OutputTarget target;
    if (!toStandardOutput) {
        if (Problem problem = findOutput(output, target); !problem.empty())
            return fail(output, problem);
        if (target.exists && !options.force) return fail(output, existingOutput());
    }
    if (stopRequested()) return fail(input, "interrupted");

    JobMemory job;
    MemoryPlan memory{&job, options.autoOrient ? 1 : 0, isModuleKind(to)};
    Input source;
    if (Problem problem = openInput(input, source, &job); !problem.empty())
        return fail(input, problem);
    Bitmap image;
    Kind from = to;
    if (Problem problem =
            readImage(source, image, from, options.limits, memory, options.codecThreads);
        !problem.empty())
        return fail(input, problem);
    if (stopRequested()) return fail(input, "interrupted");
    if (image.incomplete) {
        if (options.strict) return fail(input, resultText(FAX_INCOMPLETE));
        outcome.status = Outcome::Incomplete;
        outcome.warnings.push_back(shownName(input) + ": " + resultText(FAX_INCOMPLETE));
    }
    if (options.dpi) image.dpi = *options.dpi;
    if (options.autoOrient && image.viewPerspective != 1) {
        Bitmap upright;
        if (Problem problem = turnUpright(image, upright, options.codecThreads); !problem.empty())
            return fail(input, problem);
        image = std::move(upright);
    }
    if (Problem problem = fitForOutput(image, to, output, outcome.warnings); !problem.empty())
        return fail(output, problem);
    if (Problem problem = fitResolution(image, to, options.strict, output, outcome.warnings);
        !problem.empty())
        return fail(output, problem);
    if (to == Kind::TiledG4 && image.dpi <= 0) image.dpi = TILEDG4_UNKNOWN_DPI;
    if (toStandardOutput) {
        if (Problem problem =
                writeKind(STDOUT_FILENO, output, image, to, options.codecThreads, &job);
            !problem.empty())
            return fail(output, problem);
        return outcome;
    }
    std::string failedFile = output;
    if (Problem problem = writeReplacing(target, image, to, options, job, failedFile);
        !problem.empty())
        return fail(failedFile, problem);
    return outcome;
}

} // namespace

void noteUmask()
{
    mode_t mask = umask(0);
    umask(mask);
    createMode = 0666 & ~mask;
}

std::string shownName(const std::string &name)
{
    bool plain = std::none_of(name.begin(), name.end(),
                              [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (plain) return name;
    // As a shell's $'...' quoting writes it, so that the name can be pasted back.
    std::string shown = "$'";
    for (unsigned char c : name) {
        switch (c) {
        case '\n': shown += "\\n"; break;
        case '\t': shown += "\\t"; break;
        case '\r': shown += "\\r"; break;
        case '\\': shown += "\\\\"; break;
        case '\'': shown += "\\'"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\x%02x", c);
                shown += escaped;
            } else {
                shown += (char)c;
            }
        }
    }
    return shown + "'";
}

Problem readImage(const Input &input, Bitmap &image, Kind &kind, const Limits &limits,
                  const MemoryPlan &memory, uint32_t codecThreads)
{
    std::optional<Kind> outside = sniffOutsideKind(input.head, input.headSize);
    ReadOptions read{limits, false, memory, codecThreads};
    if (outside) {
        kind = *outside;
        switch (*outside) {
        case Kind::Pbm: return readPbm(input, image, read);
        case Kind::Png: return readPng(input, image, read);
        default: return readTiff(input, image, read);
        }
    }
    if (input.fromStandardInput()) return moduleNeedsAName();
    return loadModuleFile(input.name, image, kind, limits, memory, codecThreads);
}

Problem describeFile(const std::string &path, Description &description)
{
    JobMemory job; // standard input, read whole, counts against the budget
    Input input;
    if (Problem problem = openInput(path, input, &job); !problem.empty()) return problem;
    std::optional<Kind> outside = sniffOutsideKind(input.head, input.headSize);
    if (outside) {
        Bitmap header;
        ReadOptions read{Limits{}, true, {}};
        Problem problem = *outside == Kind::Pbm   ? readPbm(input, header, read)
                          : *outside == Kind::Png ? readPng(input, header, read)
                                                  : readTiff(input, header, read);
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
    if (input.fromStandardInput()) return moduleNeedsAName();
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
    try {
        return convertOnce(input, output, to, options);
    } catch (const std::bad_alloc &) {
        // Every large block is counted and taken without throwing; this is a small one failing
        // on a machine that has nothing left.
        Outcome outcome;
        outcome.status = Outcome::Failed;
        outcome.file = input;
        outcome.reason = "out of memory";
        return outcome;
    }
}

} // namespace pavo
