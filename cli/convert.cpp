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
#include "host_kinds.h"
#include "host_output.h"
#include "module_host.h"
#include "orient.h"
#include "pavofax.h"
#include "raster_row.h"

namespace pavo {

namespace {

// What the output kind cannot hold is changed or refused before anything is written.
Problem fitForOutput(Bitmap &image, Kind to, const std::string &output,
                     std::vector<std::string> &warnings)
{
    const pavohost::ModuleKind *kind = moduleKindFor(to);
    if (!kind) return {};
    if (Problem problem = pavohost::sizeProblem(*kind, image.width, image.height); !problem.empty())
        return problem;
    if (kind->wholeBytes && image.width % 8) {
        // The header counts whole bytes per row. The rows have room for the white bits (they
        // are padded to 4 bytes), but a decoder may have left anything there.
        int32_t padded = (image.width + 7) / 8 * 8;
        for (int32_t y = 0; y < image.height; ++y)
            image.row(y)[image.width / 8] &= rowTailMask(image.width);
        warnings.push_back(shownName(output) + ": the width " + std::to_string(image.width) +
                           " is padded with white to " + std::to_string(padded) + ": " +
                           std::string(kind->family) + " stores whole bytes per row");
        image.width = padded;
    }
    if (!kind->viewPerspective && image.viewPerspective != 1)
        warnings.push_back(shownName(output) + ": " + std::string(kind->family) +
                           " keeps no view perspective; the image is written as stored "
                           "(--auto-orient turns it upright)");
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

// The output appears under its name complete or not at all.
Problem writeReplacing(const pavohost::OutputTarget &target, const Bitmap &image, Kind to,
                       const ConvertOptions &options, JobMemory &job, std::string &failedFile)
{
    auto write = [&](int fd, const std::string &temporary) {
        Problem problem = writeKind(fd, temporary, image, to, options.codecThreads, &job);
        // A run being stopped keeps no file it has not yet finished naming.
        if (problem.empty() && stopRequested()) problem = "interrupted";
        return problem;
    };
    size_t ticket = 0;
    pavohost::ReplaceOptions replace;
    replace.replace = options.force;
    replace.created = [&](const std::string &temporary) { ticket = notePending(temporary); };
    replace.gone = [&] { forgetPending(ticket); };
    pavohost::Replacement done = pavohost::replaceOutput(target, write, replace);
    switch (done.status) {
    case pavohost::Replacement::Done: return {};
    case pavohost::Replacement::CannotCreate:
        failedFile = done.folder;
        return "cannot create a file in this folder (" + systemReason(done.error) + ")";
    case pavohost::Replacement::WriteFailed: return done.problem;
    case pavohost::Replacement::Exists: return existingOutput();
    case pavohost::Replacement::CannotRename: break;
    }
    return "cannot rename the finished file to its name (" + systemReason(done.error) + ")";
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
    pavohost::OutputTarget target;
    if (!toStandardOutput) {
        if (Problem problem = pavohost::findOutput(output, target); !problem.empty())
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
    if (const pavohost::ModuleKind *kind = moduleKindFor(to); kind && image.dpi <= 0)
        image.dpi = kind->unknownDpi;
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
