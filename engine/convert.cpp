#include "convert.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <unistd.h>
#include <utility>

#include "document.h"
#include "g4_copy.h"
#include "orient.h"
#include "manifest.h"
#include "sha256.h"
#include "source.h"
#include "stages.h"
#include "stop.h"
#include "write_output.h"

namespace pavo {

namespace {

// One page as a conversion carries it from its read to its writer: its G4 data as it stands, a
// bilevel image, or a grey preview written as it is.
struct Page {
    std::optional<CopiedPage> copied;
    Bitmap image;
    GreyImage grey;
    bool isGrey = false;
    PageFacts facts; // as read, before the stages
    // With a record or a verify: the SHA-256 of the pixels as read and as the stages left them.
    std::string pixelsRead, pixelsWritten;
};

// What every page of one conversion shares.
struct Run {
    const ConvertOptions &options;
    const KindInfo &to;
    const std::string &output; // what warnings and failures about the output name
    Outcome &outcome;
    bool copies;      // the output takes copied G4 data (a named file, no stage that needs pixels)
    bool codecWrites; // the output is coded by the codec (the admission's estimate)
    // The pages' pixels are hashed: for the record, or for a verify of a document, whose pages
    // are let go as they are added. A verify of one page compares it with the page kept.
    bool hashes;
    bool recording() const { return options.manifest || options.verify; }
};

// Whether a run of pages hashes them; `keepsPage`: each page is held until its output is read.
bool hashesPages(const ConvertOptions &options, bool keepsPage)
{
    return options.manifest || (options.verify && !keepsPage);
}

std::string pagesText(int32_t pages)
{
    return std::to_string(pages) + (pages == 1 ? " page" : " pages");
}

Failure noSuchPage(const std::string &input, int32_t page, int32_t pages)
{
    return {input, -1,
            "has no page " + std::to_string(page + 1) + " (it has " + pagesText(pages) + ")"};
}

// What the input was read in spite of, as warnings about it.
void tellNotes(const Source &source, Outcome &outcome)
{
    for (std::string &note : source.input.notes)
        outcome.warnings.push_back({source.input.name, std::move(note)});
    source.input.notes.clear();
}

// Opens the input and checks that it has the page asked for, if any.
Failure openInputAt(const std::string &input, const ConvertOptions &options, Source &source,
                    JobMemory &job)
{
    if (Problem problem = openSource(input, source, &job, options.password); !problem.empty())
        return {input, -1, problem};
    if (options.page && *options.page >= source.pages)
        return noSuchPage(input, *options.page, source.pages);
    return {};
}

// The page's G4 data, when the output takes it as it stands.
bool findCopy(const Run &run, const Source &source, int32_t page, CopiedPage &copied)
{
    const KindInfo &from = *source.reader;
    if (!run.copies || !from.findG4 || !(run.to.takesG4From & kindBit(from.kind))) return false;
    if (!from.findG4(source.input, page, run.options.limits, copied)) return false;
    if (run.options.dpi) copied.resolution = Resolution::square(*run.options.dpi);
    return !run.to.acceptsCopy || run.to.acceptsCopy(copied);
}

template <class Image> void noteFacts(PageFacts &facts, Kind kind, const Image &image)
{
    facts.kind = kind;
    facts.width = image.width;
    facts.height = image.height;
    facts.resolution = image.resolution;
    facts.viewPerspective = image.viewPerspective;
    facts.incomplete = image.incomplete;
}

// Page `page` of the open source as the output takes it: copied, or read (whole or as its
// preview) and passed through the stages.
Failure readPage(const Run &run, const Source &source, int32_t page, JobMemory &job, Page &out)
{
    out.facts.pages = source.pages;
    CopiedPage copied;
    if (findCopy(run, source, page, copied)) {
        if (run.recording()) {
            // The data goes as it stands, but the record and the verify need its pixels:
            // decoded for them, and kept for a verify of the page.
            Kind kind;
            MemoryPlan memory{&job, false, false, nullptr};
            if (Problem problem = readBitmap(source, page, out.image, kind, run.options.limits,
                                             memory, run.options.workers);
                !problem.empty())
                return {source.input.name, source.pages > 1 ? page : -1, problem};
            if (run.hashes) out.pixelsRead = out.pixelsWritten = pixelsSha256(out.image);
            if (!run.options.verify) out.image = Bitmap();
        }
        out.facts.kind = copied.from;
        out.facts.width = copied.width;
        out.facts.height = copied.height;
        out.facts.resolution = copied.resolution;
        out.facts.viewPerspective = copied.viewPerspective;
        out.copied = std::move(copied);
        return {};
    }
    const std::string &input = source.input.name;
    const int32_t named = source.pages > 1 ? page : -1;
    PageRoute route{input, named, run.to, run.output};
    MemoryPlan memory{&job, run.options.autoOrient, run.codecWrites, &run.to};
    Kind kind = run.to.kind;
    if (run.options.preview.active()) {
        memory.codecWrites = false;
        if (Problem problem = readPreview(source, page, out.grey, kind, run.options.preview,
                                          run.options.limits, memory, run.options.workers);
            !problem.empty())
            return {input, named, problem};
        noteFacts(out.facts, kind, out.grey);
        if (stopRequested()) return {input, named, "interrupted"};
        if (run.hashes) out.pixelsRead = pixelsSha256(out.grey);
        if (Failure failure = finishGrey(out.grey, out.image, route, run.options, run.outcome))
            return failure;
        out.isGrey = !out.image.bits.data();
        if (run.hashes)
            out.pixelsWritten = out.isGrey ? pixelsSha256(out.grey) : pixelsSha256(out.image);
        return {};
    }
    if (Problem problem = readBitmap(source, page, out.image, kind, run.options.limits, memory,
                                     run.options.workers);
        !problem.empty())
        return {input, named, problem};
    noteFacts(out.facts, kind, out.image);
    if (stopRequested()) return {input, named, "interrupted"};
    if (!run.hashes) return finishBitmap(out.image, route, run.options, run.outcome);
    out.pixelsRead = pixelsSha256(out.image);
    const uint8_t *before = out.image.bits.data();
    const int32_t width = out.image.width, height = out.image.height;
    if (Failure failure = finishBitmap(out.image, route, run.options, run.outcome)) return failure;
    // The stages that change pixels (the turn, repeated rows, a padded width) make new ones.
    const bool same = out.image.bits.data() == before && out.image.width == width &&
                      out.image.height == height;
    out.pixelsWritten = same ? out.pixelsRead : pixelsSha256(out.image);
    return {};
}

// What the record says of page `page` of an input, before its output is read back.
ManifestEntry entryFor(const Run &run, const Source &source, int32_t page, const Page &read,
                       size_t warningsFrom)
{
    ManifestEntry entry;
    entry.inputPath = source.input.name;
    entry.inputPage = page + 1;
    entry.outputKind = run.to.kind;
    entry.pixelsRead = read.pixelsRead;
    entry.pixelsWritten = read.pixelsWritten;
    entry.writtenGrey = read.isGrey;
    // The facts as written; a kind the engine reads back gives its own over them.
    if (read.copied) {
        entry.width = read.copied->width;
        entry.height = read.copied->height;
        entry.resolution = read.copied->resolution;
        entry.viewPerspective = read.copied->viewPerspective;
    } else if (read.isGrey) {
        entry.width = read.grey.width;
        entry.height = read.grey.height;
        entry.resolution = read.grey.resolution;
        entry.viewPerspective = read.grey.viewPerspective;
    } else {
        entry.width = read.image.width;
        entry.height = read.image.height;
        entry.resolution = read.image.resolution;
        entry.viewPerspective = read.image.viewPerspective;
    }
    for (size_t i = warningsFrom; i < run.outcome.warnings.size(); ++i)
        entry.warnings.push_back(run.outcome.warnings[i].text);
    return entry;
}

// The input's size and SHA-256 into the entry, when there is a record to hold them.
Failure noteInput(const Run &run, const Source &source, ManifestEntry &entry)
{
    if (!run.options.manifest) return {};
    Fixity fixity;
    if (Problem problem = inputFixity(*run.options.manifest, source.input, fixity);
        !problem.empty())
        return {source.input.name, -1, problem};
    entry.inputBytes = fixity.bytes;
    entry.inputSha256 = fixity.sha256;
    return {};
}

// The file just written under its temporary name read back, each of its pages against its entry;
// a failure keeps the file from its name. A kind the engine does not read (JPEG) has its bytes
// hashed alone; it is lossy, so that its pixels are not the preview's anyway.
Failure readBack(const Run &run, const std::string &temporary, std::vector<ManifestEntry> &entries,
                 const Page *kept = nullptr)
{
    callWrittenHook(temporary);
    for (size_t k = 0; k < entries.size(); ++k) {
        ManifestEntry &entry = entries[k];
        entry.outputPage = (int32_t)k + 1;
        Problem problem;
        if (run.to.read) {
            PagePixels expected;
            // The page still in memory is compared with as it is: no hash of what is read back.
            if (kept && kept->isGrey)
                expected.grey = &kept->grey;
            else if (kept && kept->image.bits.data())
                expected.bitmap = &kept->image;
            problem = readBackPage(temporary, (int32_t)k, run.options.verify, entry.writtenGrey,
                                   entry, expected, run.options.manifest != nullptr);
        } else {
            if (run.options.manifest)
                problem = sha256Path(temporary, entry.outputSha256, entry.outputBytes);
            if (problem.empty() && run.options.verify) {
                const std::string lossy = "verify: a JPEG is lossy; its pixels are not compared";
                entry.warnings.push_back(lossy);
                run.outcome.warnings.push_back({run.output, lossy});
            }
        }
        if (!problem.empty()) return {run.output, -1, problem};
    }
    return {};
}

// The lines of an output now under its name.
Failure recordLines(const Run &run, const std::string &output, std::vector<ManifestEntry> &entries)
{
    if (!run.options.manifest) return {};
    for (ManifestEntry &entry : entries)
        entry.outputPath = output;
    if (Problem problem = appendManifest(*run.options.manifest, entries); !problem.empty())
        return {run.options.manifest->path, -1, problem};
    return {};
}

// The page written as the whole file to fd: through the kind's writer of copied data, of grey
// or of bilevel images. A failure is the output's, but for a copy whose read failed.
Failure writeWhole(const Run &run, Page &page, int fd, const std::string &name, JobMemory &job)
{
    std::vector<std::string> told;
    WriteTarget target{fd,   name, &job, run.options.workers, &told, run.options.quality,
                       run.options.pdfa};
    Problem problem;
    if (page.copied)
        problem = run.to.writeCopied(target, *page.copied, run.options.headerSets);
    else if (page.isGrey)
        problem = run.to.writeGrey(target, page.grey);
    else
        problem = run.to.write(target, page.image);
    // A copy that failed in reading its input is the input's failure, not the output's.
    if (!problem.empty() && page.copied && page.copied->readFailed && page.copied->input)
        return {page.copied->input->name, -1, problem};
    if (!problem.empty()) return {run.output, -1, problem};
    for (std::string &text : told)
        run.outcome.warnings.push_back({run.output, std::move(text)});
    return {};
}

// The file, whole, to its destination: a named file through the replacement, or standard output.
Failure writeTo(const Run &run, const Destination &output, const pavohost::OutputTarget &target,
                const WriteFile &write)
{
    if (output.path == STANDARD_STREAM) return write(STDOUT_FILENO, output.path);
    Failure failure = writeReplacing(output.path, target, run.options.force, write);
    if (!failure) run.outcome.written.push_back(output.path);
    return failure;
}

bool namedFile(const Destination &output)
{
    return output.path != STANDARD_STREAM;
}

// Page `page` of the open source as the whole output.
Outcome writePage(Run &run, Source &source, int32_t page, JobMemory &job,
                  const Destination &output, const pavohost::OutputTarget &target)
{
    Page read;
    const size_t warningsFrom = run.outcome.warnings.size();
    if (Failure failure = readPage(run, source, page, job, read))
        return failed(run.outcome, failure);
    run.outcome.read.push_back(read.facts);
    std::vector<ManifestEntry> entries;
    if (run.recording()) {
        entries.push_back(entryFor(run, source, page, read, warningsFrom));
        if (Failure failure = noteInput(run, source, entries.back()))
            return failed(run.outcome, failure);
    }
    if (Failure failure = writeTo(run, output, target, [&](int fd, const std::string &name) {
            if (Failure failure = writeWhole(run, read, fd, name, job)) return failure;
            if (!run.recording()) return Failure{};
            for (size_t i = warningsFrom + entries.back().warnings.size();
                 i < run.outcome.warnings.size(); ++i)
                entries.back().warnings.push_back(run.outcome.warnings[i].text);
            return readBack(run, name, entries, &read);
        }))
        return failed(run.outcome, failure);
    if (Failure failure = recordLines(run, output.path, entries))
        return failed(run.outcome, failure);
    return run.outcome;
}

bool copiesInto(const Destination &output, const ConvertOptions &options)
{
    return namedFile(output) && !options.autoOrient && !options.strict &&
           !options.preview.active();
}

// One page of one input into one file.
Outcome convertPage(const std::string &input, const Destination &output, const KindInfo &to,
                    const ConvertOptions &options)
{
    Outcome outcome;
    if (options.manifest &&
        outputStands(*options.manifest, output.path, {input}, options.page.value_or(0))) {
        outcome.skipped.push_back(output.path);
        return outcome;
    }
    pavohost::OutputTarget target;
    if (namedFile(output))
        if (Failure failure = findTarget(output.path, options.force, target))
            return failed(outcome, failure);
    if (stopRequested()) return failed(outcome, {input, -1, "interrupted"});
    JobMemory job;
    Source source;
    if (Failure failure = openInputAt(input, options, source, job)) return failed(outcome, failure);
    tellNotes(source, outcome);
    const int32_t page = options.page.value_or(0);
    if (!options.page && source.pages > 1)
        outcome.warnings.push_back(
            {input, "has " + pagesText(source.pages) +
                        "; page 1 written (--page N picks another, -o DIR writes every page)"});
    Run run{options, to, output.path, outcome, copiesInto(output, options), to.module != nullptr,
            hashesPages(options, true)};
    return writePage(run, source, page, job, output, target);
}

// Each page of a document into a file of its own beside the others, the input opened once for
// them all (a document reopened for each page is read in a time that grows with the square of
// its pages), the pages one after another under one admission to the budget.
std::vector<Outcome> convertEveryPage(const std::string &input, const std::string &output,
                                      const KindInfo &to, const ConvertOptions &options)
{
    std::vector<Outcome> outcomes;
    try {
        JobMemory job;
        Source source;
        Outcome opened;
        if (Failure failure = openInputAt(input, options, source, job))
            return {failed(opened, failure)};
        for (int32_t page = 0; page < source.pages && !stopRequested(); ++page) {
            Outcome outcome;
            if (page == 0) tellNotes(source, outcome);
            Destination named{pageOutputName(output, page, source.pages)};
            if (options.manifest && outputStands(*options.manifest, named.path, {input}, page)) {
                outcome.skipped.push_back(named.path);
                outcomes.push_back(outcome);
                continue;
            }
            pavohost::OutputTarget target;
            if (Failure failure = findTarget(named.path, options.force, target)) {
                outcomes.push_back(failed(outcome, failure));
                continue;
            }
            Run run{options,     to, named.path, outcome, copiesInto(named, options),
                    to.module != nullptr, hashesPages(options, true)};
            outcomes.push_back(writePage(run, source, page, job, named, target));
        }
    } catch (const std::bad_alloc &) {
        Outcome outcome;
        outcomes.push_back(failed(outcome, {input, -1, "out of memory"}));
    }
    return outcomes;
}

// The pages of the inputs, in order, into one document.
Outcome convertDocument(const std::vector<std::string> &inputs, const Destination &output,
                        const KindInfo &to, const ConvertOptions &options)
{
    Outcome outcome;
    if (options.manifest && outputStands(*options.manifest, output.path, inputs, options.page)) {
        outcome.skipped.push_back(output.path);
        return outcome;
    }
    pavohost::OutputTarget target;
    if (namedFile(output))
        if (Failure failure = findTarget(output.path, options.force, target))
            return failed(outcome, failure);
    if (stopRequested()) return failed(outcome, {inputs.front(), -1, "interrupted"});
    // Standard input can be read only once: it is kept from the count to the pages.
    std::unique_ptr<Source> standardInput;
    JobMemory standardJob;
    auto open = [&](const std::string &name, std::unique_ptr<Source> &source,
                    JobMemory &job) -> Failure {
        if (name == STANDARD_STREAM && standardInput) {
            source = std::move(standardInput);
            return {};
        }
        source = std::make_unique<Source>();
        return openInputAt(name, options, *source, job);
    };
    // The pages, counted first: a TIFF's say "k of n", and one page alone is a TIFF of one image.
    size_t count = 0;
    for (const std::string &name : inputs) {
        JobMemory job;
        std::unique_ptr<Source> source;
        const bool standard = name == STANDARD_STREAM;
        if (Failure failure = open(name, source, standard ? standardJob : job))
            return failed(outcome, failure);
        tellNotes(*source, outcome);
        count += options.page ? 1 : (size_t)source->pages;
        if (standard) standardInput = std::move(source);
    }
    const bool copies = copiesInto(output, options);
    if (count == 1) {
        // One page is the single-image form, as a conversion of one page writes it.
        Run single{options, to, output.path, outcome, copies, to.module != nullptr,
                   hashesPages(options, true)};
        JobMemory job;
        std::unique_ptr<Source> source;
        if (Failure failure = open(inputs.front(), source, job)) return failed(outcome, failure);
        return writePage(single, *source, options.page.value_or(0), job, output, target);
    }
    Run run{options, to, output.path, outcome, copies, true, hashesPages(options, false)};
    std::vector<ManifestEntry> entries;
    auto write = [&](int fd, const std::string &temporary) -> Failure {
        entries.clear();
        Document document;
        document.kind = to.kind;
        document.output = output.path;
        document.count = count;
        if (Failure failure = beginDocument(document, fd, temporary, options)) return failure;
        for (const std::string &name : inputs) {
            JobMemory job;
            std::unique_ptr<Source> source;
            if (Failure failure = open(name, source, job)) return failure;
            const int32_t first = options.page.value_or(0);
            const int32_t last = options.page ? first + 1 : source->pages;
            for (int32_t page = first; page < last; ++page) {
                Page read;
                const size_t warningsFrom = outcome.warnings.size();
                if (Failure failure = readPage(run, *source, page, job, read)) return failure;
                outcome.read.push_back(read.facts);
                if (run.recording()) {
                    entries.push_back(entryFor(run, *source, page, read, warningsFrom));
                    if (Failure failure = noteInput(run, *source, entries.back())) return failure;
                }
                DocumentPage documentPage{std::move(read.copied), std::move(read.image)};
                if (Failure failure =
                        addDocumentPage(document, documentPage, options, &job, outcome.warnings))
                    return failure;
                if (run.recording())
                    for (size_t i = warningsFrom + entries.back().warnings.size();
                         i < outcome.warnings.size(); ++i)
                        entries.back().warnings.push_back(outcome.warnings[i].text);
                if (stopRequested()) return {name, -1, "interrupted"};
            }
        }
        if (Failure failure = finishDocument(document)) return failure;
        return run.recording() ? readBack(run, temporary, entries) : Failure{};
    };
    if (Failure failure = writeTo(run, output, target, write)) return failed(outcome, failure);
    if (Failure failure = recordLines(run, output.path, entries)) return failed(outcome, failure);
    return outcome;
}

// The name the export's info.json gives its folder: the base URL and the folder's own name.
std::string folderId(const std::string &folder, const std::string &baseUrl)
{
    std::string name = std::filesystem::path(folder).lexically_normal().filename().string();
    if (name.empty()) name = std::filesystem::path(folder).lexically_normal().parent_path().filename().string();
    if (baseUrl.empty()) return name;
    std::string base = baseUrl;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/" + name;
}

// One page of one input as a folder of files (the IIIF export), read and turned upright. The
// folder is written under a temporary name beside it and renamed when complete, so that its
// name never holds half the files; with --force it replaces a folder there before.
Outcome convertToFolder(const std::string &input, const Destination &output, const KindInfo &to,
                        const ConvertOptions &options)
{
    namespace fs = std::filesystem;
    Outcome outcome;
    if (!namedFile(output))
        return failed(outcome, {output.path, -1, "a folder of tiles cannot go to standard output"});
    std::error_code ec;
    const fs::path target = fs::path(output.path).lexically_normal();
    const fs::file_status there = fs::symlink_status(target, ec);
    const bool exists = fs::exists(there);
    if (exists && !options.force)
        return failed(outcome, {output.path, -1, "exists (--force replaces it)"});
    if (exists && !fs::is_directory(there))
        return failed(outcome, {output.path, -1, "is not a folder of tiles"});
    if (stopRequested()) return failed(outcome, {input, -1, "interrupted"});
    JobMemory job;
    Source source;
    if (Failure failure = openInputAt(input, options, source, job))
        return failed(outcome, failure);
    tellNotes(source, outcome);
    const int32_t page = options.page.value_or(0);
    Run run{options, to, output.path, outcome, false, false, false};
    Page read;
    if (Failure failure = readPage(run, source, page, job, read)) return failed(outcome, failure);
    outcome.read.push_back(read.facts);
    Bitmap upright;
    if (read.image.viewPerspective != 1) {
        if (Problem problem = turnUpright(read.image, upright, options.workers); !problem.empty())
            return failed(outcome, {input, -1, problem});
        read.image = Bitmap();
    } else {
        upright = std::move(read.image);
    }

    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    fs::create_directories(parent, ec);
    std::string pattern = (parent / ("." + target.filename().string() + ".pavocals-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return failed(outcome, {output.path, -1, "cannot make the folder (" + systemReason(errno) + ")"});
    const std::string made = pattern;
    auto discard = [&](const std::string &folder) { fs::remove_all(folder, ec); };
    const std::string id = folderId(output.path, options.baseUrl);
    if (Problem problem = to.writeFolder(FolderTarget{made, id, options.workers}, upright);
        !problem.empty()) {
        discard(made);
        return failed(outcome, {output.path, -1, problem});
    }
    // Readable as the files a web server serves are, whatever mkdtemp gave.
    fs::permissions(made, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, ec);
    std::string old;
    if (exists) {
        old = made + ".old";
        if (rename(target.c_str(), old.c_str()) != 0) {
            discard(made);
            return failed(outcome, {output.path, -1, "cannot replace it (" + systemReason(errno) + ")"});
        }
    }
    if (stopRequested() || rename(made.c_str(), target.c_str()) != 0) {
        const int why = errno;
        if (!old.empty()) rename(old.c_str(), target.c_str());
        discard(made);
        return failed(outcome, {output.path, -1, stopRequested() ? "interrupted" : "cannot name it (" + systemReason(why) + ")"});
    }
    if (!old.empty()) discard(old);
    outcome.written.push_back(output.path);
    return outcome;
}

} // namespace

Outcome convert(const std::vector<std::string> &inputs, const Destination &output, Kind to,
                const ConvertOptions &options)
{
    const KindInfo &kind = kindInfo(to);
    try {
        if (inputs.empty()) {
            Outcome outcome;
            return failed(outcome, {output.path, -1, "no input given"});
        }
        if (kind.writeFolder && inputs.size() == 1)
            return convertToFolder(inputs.front(), output, kind, options);
        // The record and the verify read the output back: a file, not a stream.
        if ((options.manifest || options.verify) && output.path == STANDARD_STREAM) {
            Outcome outcome;
            return failed(outcome, {output.path, -1,
                                    "a manifest and a verify read the output back: it must be a "
                                    "file, not standard output"});
        }
        // A document is written front to back or seeks in its file: never to standard output.
        if (kind.document && output.path != STANDARD_STREAM)
            return convertDocument(inputs, output, kind, options);
        if (inputs.size() > 1) {
            Outcome outcome;
            return failed(outcome, {output.path, -1,
                                    "several inputs make one document: a PDF or a TIFF, not " +
                                        std::string(kind.name)});
        }
        return convertPage(inputs.front(), output, kind, options);
    } catch (const std::bad_alloc &) {
        Outcome outcome;
        return failed(outcome, {inputs.empty() ? output.path : inputs.front(), -1, "out of memory"});
    }
}

Outcome convertImage(Bitmap &&image, const std::string &name, const Destination &output, Kind to,
                     const ConvertOptions &options)
{
    const KindInfo &kind = kindInfo(to);
    Outcome outcome;
    try {
        pavohost::OutputTarget target;
        if (namedFile(output))
            if (Failure failure = findTarget(output.path, options.force, target))
                return failed(outcome, failure);
        Run run{options, kind, output.path, outcome, false, kind.module != nullptr, false};
        Page page;
        noteFacts(page.facts, to, image);
        PageRoute route{name, -1, kind, output.path};
        Failure failure;
        if (options.preview.active()) {
            // Previewed as a page read whole is, then written grey or made bilevel again.
            previewBitmap(image, options.preview, options.workers, page.grey);
            image = Bitmap();
            failure = finishGrey(page.grey, page.image, route, options, outcome);
            page.isGrey = !page.image.bits.data();
        } else {
            page.image = std::move(image);
            failure = finishBitmap(page.image, route, options, outcome);
        }
        if (failure) return failed(outcome, failure);
        outcome.read.push_back(page.facts);
        JobMemory job;
        if (Failure failure = writeTo(run, output, target, [&](int fd, const std::string &file) {
                return writeWhole(run, page, fd, file, job);
            }))
            return failed(outcome, failure);
        return outcome;
    } catch (const std::bad_alloc &) {
        return failed(outcome, {name, -1, "out of memory"});
    }
}

Outcome previewInto(const std::string &input, const ConvertOptions &options, GreyImage &grey)
{
    Outcome outcome;
    try {
        JobMemory job;
        Source source;
        if (Failure failure = openInputAt(input, options, source, job))
            return failed(outcome, failure);
        tellNotes(source, outcome);
        const int32_t page = options.page.value_or(0);
        const int32_t named = source.pages > 1 ? page : -1;
        MemoryPlan memory{&job, false, false, nullptr};
        Kind kind = Kind::Pbm;
        if (Problem problem = readPreview(source, page, grey, kind, options.preview,
                                          options.limits, memory, options.workers);
            !problem.empty())
            return failed(outcome, {input, named, problem});
        PageFacts facts;
        noteFacts(facts, kind, grey);
        facts.pages = source.pages;
        outcome.read.push_back(facts);
        // The stages of a preview written as grey: a kind that holds it stands for the output.
        ConvertOptions asked = options;
        asked.threshold = false;
        PageRoute route{input, named, kindInfo(Kind::Png), input};
        Bitmap none;
        if (Failure failure = finishGrey(grey, none, route, asked, outcome))
            return failed(outcome, failure);
        return outcome;
    } catch (const std::bad_alloc &) {
        return failed(outcome, {input, -1, "out of memory"});
    }
}

std::string folderOutputName(const std::string &folder, const std::string &input, Kind to)
{
    std::filesystem::path name = std::filesystem::path(input).filename();
    name.replace_extension(std::string(kindInfo(to).batchExtension));
    return (std::filesystem::path(folder) / name).string();
}

std::string pageOutputName(const std::string &output, int32_t page, int32_t pages)
{
    std::filesystem::path path(output);
    int digits = std::max(PAGE_DIGITS, (int)std::to_string(pages).size());
    std::string number = std::to_string(page + 1);
    number.insert(0, (size_t)std::max(0, digits - (int)number.size()), '0');
    std::filesystem::path named =
        path.parent_path() / (path.stem().string() + "-p" + number + path.extension().string());
    return named.string();
}

std::vector<Outcome> convertIntoFolder(const std::string &input, const std::string &folder,
                                       Kind to, const ConvertOptions &options)
{
    const std::string output = folderOutputName(folder, input, to);
    const KindInfo &kind = kindInfo(to);
    int32_t pages = 1;
    if (!kind.document && !options.page) {
        JobMemory job;
        Source source;
        if (Problem problem = openSource(input, source, &job, options.password);
            !problem.empty()) {
            Outcome outcome;
            return {failed(outcome, {input, -1, problem})};
        }
        pages = source.pages;
    }
    if (pages == 1) return {convert({input}, Destination{output}, to, options)};
    return convertEveryPage(input, output, kind, options);
}

} // namespace pavo
