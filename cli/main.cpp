// The pavocals command: see what CALS and tiled G4 files are, and convert them to and from
// PBM, PNG and TIFF, one file or thousands.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "batch.h"
#include "convert.h"
#include "header_records.h"
#include "host_output.h"
#include "input.h"
#include "signals.h"
#include "stop.h"
#include "memory.h"
#include "module_host.h"
#include "document.h"
#include "read_image.h"
#include "shown_name.h"
#include "view.h"

namespace {

using namespace pavo;

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INCOMPLETE = 3;
constexpr int64_t MAX_DPI = 65535;
constexpr int64_t MAX_JOBS = 1024;
constexpr int64_t MAX_PAGE = 1 << 30; // beyond any page limit: the reader names the real one
constexpr int64_t MAX_PREVIEW_SIDE = 1 << 20;
constexpr int64_t MAX_QUALITY = 100;

const char USAGE[] = "usage: pavocals info [--json] [--verbose] FILE...\n"
                     "       pavocals convert IN OUT [options]\n"
                     "       pavocals convert IN... OUT.pdf|OUT.tif [options]\n"
                     "       pavocals convert IN... -o DIR --to FORMAT [options]\n"
                     "       pavocals view FILE...\n"
                     "       pavocals --help | --version | COMMAND --help\n";

const char HELP[] =
    "pavocals: inspect and convert bilevel images: CALS raster Type 1 and Type 2, tiled G4,\n"
    "PBM, PNG, TIFF and PDF; a PDF is read when its pages each hold one bilevel image.\n"
    "\n"
    "Commands:\n"
    "  info FILE...       what each file is: kind, size, resolution, view perspective\n"
    "  convert IN OUT     convert one file; OUT's extension or --to gives the kind\n"
    "  convert IN... OUT  several files into one PDF or TIFF, a page each, in order\n"
    "  convert IN... -o DIR --to FORMAT\n"
    "                     convert many files into DIR, several at a time\n"
    "  view FILE...       show CALS and tiled G4 files in the browser, served on 127.0.0.1\n"
    "\n"
    "Inputs are recognised by their content, not by their names.\n"
    "Run 'pavocals COMMAND --help' for a command's options.\n";

const char INFO_HELP[] =
    "usage: pavocals info [--json] [--verbose] FILE...\n"
    "\n"
    "Prints one line per file, such as\n"
    "  plan.cal: CALS Raster (50), 1728 x 2200, 200 dpi, view perspective 1\n"
    "and, for a PDF or TIFF of several pages, one line per page, such as\n"
    "  set.pdf: page 2 of 3: PDF, 1728 x 2200, 200 dpi, view perspective 1\n"
    "\n"
    "  --verbose  and below it the CALS header's sixteen records, in order\n"
    "  --json     one JSON object per line instead, with the header's records\n"
    "  --help     this text\n"
    "\n"
    "Exit status: 0 when every file was identified, 1 when one was not.\n";

const char CONVERT_HELP[] =
    "usage: pavocals convert IN OUT [options]\n"
    "       pavocals convert IN... OUT.pdf|OUT.tif [options]\n"
    "       pavocals convert IN... -o DIR --to FORMAT [options]\n"
    "\n"
    "  --to FORMAT        cals1, cals2, tiledg4, pbm, png, tiff, pdf or jpeg; without it\n"
    "                     OUT's extension decides: .cal .cals (CALS Type 1), .tg4, .pbm, .png,\n"
    "                     .tif .tiff, .pdf, .jpg .jpeg (a grey preview, at 1/1 without --fit\n"
    "                     or --scale)\n"
    "  --pdfa             a PDF output is PDF/A-2b (archival: metadata and a grey profile)\n"
    "  --dpi N            the output's resolution, instead of the input's\n"
    "  --auto-orient      turn the pixels upright instead of carrying the view perspective\n"
    "  --page N           the page of a PDF or TIFF of several to convert (from 1); without\n"
    "                     it the first, and with -o DIR every page, each its own file\n"
    "                     (set.pdf gives set-p001.cal, set-p002.cal, ...)\n"
    "  --header KEY=VALUE set a record of the CALS header of a CALS output, or of those a\n"
    "                     PDF keeps, such as srcdocid=DOC-1 (repeatable); the input's\n"
    "                     records are carried\n"
    "  -f, --force        replace an existing output\n"
    "  --strict           an incomplete image is a failure, and nothing is written\n"
    "  --max-pixels N     refuse larger images (default 4294967296)\n"
    "  --max-memory N     the memory all conversions of the run may hold at once, in bytes or\n"
    "                     with K, M or G (default: half the machine's memory); larger images\n"
    "                     fail, and parallel jobs wait for each other\n"
    "  --threads N        workers of one conversion: coding, deflating, turning (default: one\n"
    "                     per core; 1 in a parallel batch)\n"
    "  --fit N            a grey preview whose larger side is N pixels (a smaller image keeps\n"
    "                     its size), each pixel the share of white it covers\n"
    "  --scale 1/N        a grey preview of 1/N the size, each pixel the mean of N x N\n"
    "  --threshold        a preview made bilevel again (below mid-grey is black), for outputs\n"
    "                     other than PNG and JPEG, which hold the grey\n"
    "  --quality Q        a JPEG's quality, 1 to 100 (default 90)\n"
    "  -o, --output-dir DIR\n"
    "                     convert every input into DIR (made if missing), named after it with\n"
    "                     the new extension\n"
    "  -j, --jobs N       files converted at a time with -o (default: one per core)\n"
    "  --help             this text\n"
    "  --                 what follows are file names, even when they begin with -\n"
    "\n"
    "Several inputs and one PDF or TIFF output make one document of a page per input. A PDF\n"
    "takes the G4 data of a CALS Type 1 file or a one-strip G4 TIFF as it is, and shows every\n"
    "view perspective upright.\n"
    "\n"
    "IN may be - for standard input (PBM, PNG or TIFF), OUT may be - for standard output (PBM\n"
    "or PNG, with --to). An output that exists and is not a regular file is never replaced; a\n"
    "symbolic link is followed, and a replaced file keeps its mode and owner. A resolution the\n"
    "output cannot store is clamped, with a warning (refused with --strict).\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 usage error, 3 an image was incomplete (written),\n"
    "130 or 143 interrupted by SIGINT or SIGTERM (temporary files removed).\n";

int usageError(const std::string &message)
{
    fprintf(stderr, "pavocals: %s\n%s", message.c_str(), USAGE);
    return EXIT_USAGE;
}

// Bytes, or with a K, M or G (KiB, MiB, GiB) after the number.
std::optional<uint64_t> parseBytes(const std::string &text)
{
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    std::string unit(end, text.data() + text.size());
    int shift = unit.empty()                 ? 0
                : unit == "K" || unit == "k" ? 10
                : unit == "M" || unit == "m" ? 20
                : unit == "G" || unit == "g" ? 30
                                             : -1;
    if (shift < 0 || value > (UINT64_MAX >> shift)) return std::nullopt;
    value <<= shift;
    if (value < MEBIBYTE) return std::nullopt;
    return value;
}

std::optional<int64_t> parseCount(const std::string &text, int64_t low, int64_t high);

// "1/N" for a whole N of at least 1.
std::optional<int64_t> parseScale(const std::string &text)
{
    if (text.rfind("1/", 0) != 0) return std::nullopt;
    return parseCount(text.substr(2), 1, MAX_PREVIEW_SIDE);
}

std::optional<int64_t> parseCount(const std::string &text, int64_t low, int64_t high)
{
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// Options as "--name value", "--name=value" or, for the short ones, "-n value" and "-nvalue".
class Arguments {
  public:
    Arguments(int argc, char **argv, int first) : argv_(argv + first, argv + argc) {}

    bool done() const { return at_ >= argv_.size(); }
    const std::string &peek() const { return argv_[at_]; }
    std::string take() { return argv_[at_++]; }

    // When the next argument is the option, its value; the problem tells when it lacks one or
    // was given before: a second value would silently win over the first.
    bool option(const char *longName, const char *shortName, std::string &value,
                std::string &problem)
    {
        const std::string &arg = argv_[at_];
        std::string withEquals = std::string(longName) + "=";
        bool attached = arg.rfind(withEquals, 0) == 0 ||
                        (shortName && arg.size() > 2 && arg.rfind(shortName, 0) == 0);
        if (!attached && arg != longName && !(shortName && arg == shortName)) return false;
        std::string name = shortName ? std::string(shortName) + "/" + longName : longName;
        if (!given_.insert(longName).second) {
            problem = name + " is given twice (a name that begins with - goes after --)";
            ++at_;
            return true;
        }
        if (arg.rfind(withEquals, 0) == 0) {
            value = arg.substr(withEquals.size());
            ++at_;
            return true;
        }
        if (attached) {
            value = arg.substr(2); // "-j4", as make takes it
            ++at_;
            return true;
        }
        if (at_ + 1 >= argv_.size()) {
            problem = arg + " needs a value";
            ++at_;
            return true;
        }
        value = argv_[at_ + 1];
        at_ += 2;
        return true;
    }

  private:
    std::vector<std::string> argv_;
    size_t at_ = 0;
    std::set<std::string> given_;
};

// The header's records for --json: a known keyword's as its keyword and value, any other as its
// text; null for a file of the module's kinds that has no header.
std::string jsonRecords(const Description &d)
{
    if (d.calsRecords.empty()) return "null";
    std::string out = "[";
    for (const std::string &record : d.calsRecords) {
        RecordPieces pieces = recordPieces(record);
        if (out.size() > 1) out += ",";
        out += pieces.known ? "{\"keyword\":" + jsonString(pieces.keyword) +
                                  ",\"value\":" + jsonString(pieces.value) + "}"
                            : "{\"text\":" + jsonString(pieces.text) + "}";
    }
    return out + "]";
}

// One line of `info` (and with --verbose the header's records below it); a page of a document of
// several is told by its number.
std::string describeLine(const std::string &path, const Description &d, bool json, bool verbose,
                         size_t page, size_t pages)
{
    if (json) {
        std::string line = "{\"file\":" + jsonString(path);
        if (pages > 1)
            line += ",\"page\":" + std::to_string(page + 1) + ",\"pages\":" + std::to_string(pages);
        line += ",\"kind\":\"" + d.kindName + "\",\"format\":" + jsonString(d.formatName);
        if (d.formatCode) line += ",\"formatCode\":" + std::to_string(d.formatCode);
        line += ",\"width\":" + std::to_string(d.width) +
                ",\"height\":" + std::to_string(d.height) +
                ",\"dpi\":" + (d.dpi > 0 ? std::to_string(d.dpi) : std::string("null")) +
                ",\"viewPerspective\":" + std::to_string(d.viewPerspective);
        // Files of the outside kinds say nothing of a header unless they carry one.
        if (isModuleKind(d.kind) || !d.calsRecords.empty()) line += ",\"header\":" + jsonRecords(d);
        return line + "}";
    }
    std::string line = shownName(path) + ": ";
    if (pages > 1)
        line += "page " + std::to_string(page + 1) + " of " + std::to_string(pages) + ": ";
    line += d.formatName;
    if (d.formatCode) line += " (" + std::to_string(d.formatCode) + ")";
    line += ", " + std::to_string(d.width) + " x " + std::to_string(d.height) + ", ";
    line += d.dpi > 0 ? std::to_string(d.dpi) + " dpi" : std::string("resolution unknown");
    line += ", view perspective " + std::to_string(d.viewPerspective);
    if (!verbose) return line;
    if (d.calsRecords.empty()) {
        if (isModuleKind(d.kind)) line += "\n  no CALS header";
        return line;
    }
    line += "\n  CALS header:";
    std::vector<std::string> shown = describeRecords(d.calsRecords);
    for (size_t i = 0; i < shown.size(); i++) {
        char number[24];
        snprintf(number, sizeof number, "%4zu ", i + 1);
        line += "\n" + std::string(number) + shown[i];
    }
    return line;
}

int runInfo(Arguments &args)
{
    bool json = false, verbose = false;
    std::vector<std::string> files;
    bool optionsEnd = false;
    while (!args.done()) {
        std::string arg = args.take();
        if (!optionsEnd && arg == "--help") {
            fputs(INFO_HELP, stdout);
            return 0;
        }
        if (!optionsEnd && arg == "--json")
            json = true;
        else if (!optionsEnd && arg == "--verbose")
            verbose = true;
        else if (!optionsEnd && arg == "--")
            optionsEnd = true;
        else if (!optionsEnd && arg.size() > 1 && arg[0] == '-')
            return usageError("unknown option " + arg + " for info");
        else
            files.push_back(arg);
    }
    if (files.empty()) return usageError("info needs at least one FILE");
    int status = 0;
    for (const std::string &file : files) {
        std::vector<Description> pages;
        if (Problem problem = describeFile(file, pages); !problem.empty()) {
            fflush(stdout);
            fputs(messageLine(shownName(file) + ": " + problem).c_str(), stderr);
            status = EXIT_FAILED;
            continue;
        }
        for (size_t page = 0; page < pages.size(); ++page)
            printf("%s\n",
                   describeLine(file, pages[page], json, verbose, page, pages.size()).c_str());
    }
    return status;
}

// --header sets records of a CALS header: a CALS output's, or those a PDF keeps.
Problem headerSetsFit(const ConvertOptions &options, Kind to)
{
    if (options.headerSets.empty() || to == Kind::Cals1 || to == Kind::Cals2 || to == Kind::Pdf)
        return {};
    return "--header sets records of a CALS output (cals1 or cals2) or of a PDF, not of " +
           std::string(kindName(to));
}

int reportOutcome(const Outcome &outcome, const std::string &input);

int runConvert(Arguments &args)
{
    ConvertOptions options;
    std::optional<Kind> to;
    std::optional<std::string> folder;
    std::optional<int64_t> jobs, threads;
    std::optional<uint64_t> maxMemory;
    std::optional<int> jpegQuality;
    std::vector<std::string> files;
    bool optionsEnd = false;
    while (!args.done()) {
        std::string value, problem;
        const std::string &arg = args.peek();
        if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
            files.push_back(args.take());
        } else if (arg == "--") {
            optionsEnd = true;
            args.take();
        } else if (arg == "--help") {
            fputs(CONVERT_HELP, stdout);
            return 0;
        } else if (arg == "--auto-orient") {
            options.autoOrient = true;
            args.take();
        } else if (arg == "--force" || arg == "-f") {
            options.force = true;
            args.take();
        } else if (arg == "--strict") {
            options.strict = true;
            args.take();
        } else if (arg == "--pdfa") {
            options.pdfa = true;
            args.take();
        } else if (arg == "--header" || arg.rfind("--header=", 0) == 0) {
            // Repeatable, one record each.
            std::string taken = args.take();
            if (taken == "--header") {
                if (args.done()) return usageError("--header needs a value");
                value = args.take();
            } else {
                value = taken.substr(strlen("--header="));
            }
            HeaderSet set;
            if (Problem bad = parseHeaderSet(value, set); !bad.empty()) return usageError(bad);
            options.headerSets.push_back(set);
        } else if (args.option("--to", nullptr, value, problem)) {
            if (!problem.empty()) return usageError(problem);
            to = kindFromName(value);
            if (!to) return usageError("unknown format " + value + "; choose " + kindNames());
        } else if (args.option("--page", nullptr, value, problem)) {
            if (!problem.empty()) return usageError(problem);
            auto page = parseCount(value, 1, MAX_PAGE);
            if (!page) return usageError("--page takes a page number from 1");
            options.page = (int32_t)(*page - 1);
        } else if (args.option("--dpi", nullptr, value, problem)) {
            if (!problem.empty()) return usageError(problem);
            auto dpi = parseCount(value, 1, MAX_DPI);
            if (!dpi) return usageError("--dpi takes a number from 1 to 65535");
            options.dpi = (int32_t)*dpi;
        } else if (args.option("--max-pixels", nullptr, value, problem)) {
            if (!problem.empty()) return usageError(problem);
            auto limit = parseCount(value, 1, INT64_MAX);
            if (!limit) return usageError("--max-pixels takes a positive number");
            options.limits.maxPixels = (uint64_t)*limit;
        } else if (args.option("--max-memory", nullptr, value, problem)) {
            if (!problem.empty()) return usageError(problem);
            auto budget = parseBytes(value);
            if (!budget)
                return usageError("--max-memory takes a size of at least 1M, such as 512M or 4G");
            maxMemory = *budget;
        } else if (args.option("--threads", nullptr, value, problem)) {
            if (!problem.empty()) return usageError(problem);
            threads = parseCount(value, 0, MAX_JOBS);
            if (!threads) return usageError("--threads takes a number from 0 to 1024");
        } else if (arg == "--threshold") {
            options.threshold = true;
            args.take();
        } else if (args.option("--fit", nullptr, value, problem)) {
            if (!problem.empty()) return usageError(problem);
            auto fit = parseCount(value, 1, MAX_PREVIEW_SIDE);
            if (!fit) return usageError("--fit takes a number of pixels from 1 to 1048576");
            options.preview.fit = (int32_t)*fit;
        } else if (args.option("--scale", nullptr, value, problem)) {
            if (!problem.empty()) return usageError(problem);
            auto scale = parseScale(value);
            if (!scale) return usageError("--scale takes 1/N for a whole N from 1 to 1048576");
            options.preview.scale = (int32_t)*scale;
        } else if (args.option("--quality", nullptr, value, problem)) {
            if (!problem.empty()) return usageError(problem);
            auto quality = parseCount(value, 1, MAX_QUALITY);
            if (!quality) return usageError("--quality takes a number from 1 to 100");
            jpegQuality = (int)*quality;
        } else if (args.option("--output-dir", "-o", value, problem)) {
            if (!problem.empty()) return usageError(problem);
            folder = value;
        } else if (args.option("--jobs", "-j", value, problem)) {
            if (!problem.empty()) return usageError(problem);
            jobs = parseCount(value, 1, MAX_JOBS);
            if (!jobs) return usageError("--jobs takes a number from 1 to 1024");
        } else {
            return usageError("unknown option " + arg + " for convert");
        }
    }

    if (options.preview.fit && options.preview.scale)
        return usageError("--fit and --scale each give the preview's size; give one");
    if (jpegQuality) options.quality = *jpegQuality;
    // What a preview may be written as, once the output's kind is known.
    auto previewProblem = [&](Kind kind) -> std::string {
        if (jpegQuality && kind != Kind::Jpeg) return "--quality is for JPEG output";
        if (options.threshold && !options.preview.active())
            return "--threshold makes a preview bilevel: give --fit N or --scale 1/N";
        if (options.threshold && kind == Kind::Jpeg)
            return "--threshold makes a bilevel preview, which JPEG does not hold";
        if (kind == Kind::Jpeg && !options.preview.active()) options.preview.scale = 1;
        if (options.preview.active() && !holdsGrey(kind) && !options.threshold)
            return "a preview is grey, which " + std::string(kindName(kind)) +
                   " does not hold: write PNG or JPEG, or add --threshold for a bilevel one";
        return {};
    };

    setMemoryBudget(maxMemory ? *maxMemory : defaultMemoryBudget());
    if (folder) {
        if (files.empty()) return usageError("convert -o DIR needs at least one input");
        if (std::find(files.begin(), files.end(), STANDARD_STREAM) != files.end())
            return usageError("- (standard input) is for converting one file, not with -o DIR");
        if (!to) return usageError("convert -o DIR needs --to FORMAT (" + kindNames() + ")");
        if (Problem bad = headerSetsFit(options, *to); !bad.empty()) return usageError(bad);
        if (std::string problem = previewProblem(*to); !problem.empty()) return usageError(problem);
        std::error_code ec;
        if (!std::filesystem::exists(*folder, ec)) std::filesystem::create_directories(*folder, ec);
        if (ec || !std::filesystem::is_directory(*folder, ec)) {
            std::string why = ec ? " (" + ec.message() + ")" : "";
            fputs(messageLine(shownName(*folder) + ": not a folder" + why).c_str(), stderr);
            return EXIT_FAILED;
        }
        BatchOptions batch;
        batch.folder = *folder;
        batch.to = *to;
        batch.jobs = jobs ? (unsigned)*jobs : std::max(1u, std::thread::hardware_concurrency());
        batch.progress = isatty(STDERR_FILENO);
        // Files in parallel each with a one-worker codec keep the machine from oversubscription.
        options.workers = threads ? (uint32_t)*threads : batch.jobs > 1 ? 1 : 0;
        return runBatch(files, batch, options);
    }

    if (jobs) return usageError("-j is for converting many files with -o DIR");
    if (threads) options.workers = (uint32_t)*threads;
    if (files.size() > 2) {
        const std::string &output = files.back();
        std::optional<Kind> kind = to ? to : kindFromExtension(output);
        if (output != STANDARD_STREAM && kind && isDocumentKind(*kind)) {
            if (Problem bad = headerSetsFit(options, *kind); !bad.empty()) return usageError(bad);
            if (options.preview.active() || options.threshold || jpegQuality)
                return usageError("--fit, --scale, --threshold and --quality make one preview "
                                  "of one input, not a document of several");
            std::vector<std::string> inputs(files.begin(), files.end() - 1);
            if (std::count(inputs.begin(), inputs.end(), STANDARD_STREAM) > 1)
                return usageError("- (standard input) can be read only once");
            Outcome outcome = convertDocument(inputs, output, *kind, options,
                                              DocumentOptions{options.pdfa, {}});
            return reportOutcome(outcome, output);
        }
    }
    if (files.size() != 2)
        return usageError("convert takes IN and OUT, several inputs and one PDF or TIFF, or "
                          "several inputs with -o DIR");
    const std::string &input = files[0];
    const std::string &output = files[1];
    if (output == STANDARD_STREAM) {
        if (!to) return usageError("- (standard output) needs --to pbm or --to png");
        if (!kindInfo(*to).toStandardOutput)
            return usageError("only PBM and PNG can be written to standard output; " +
                              std::string(kindName(*to)) + " needs a file it can seek in");
    }
    if (!to) to = kindFromExtension(output);
    if (!to)
        return usageError(shownName(output) + ": unknown output extension; use one of " +
                          knownExtensions() + " or --to FORMAT (" + kindNames() + ")");
    if (Problem bad = headerSetsFit(options, *to); !bad.empty()) return usageError(bad);
    if (std::string problem = previewProblem(*to); !problem.empty()) return usageError(problem);
    return reportOutcome(convertFile(input, output, *to, options), input);
}

// The outcome of one conversion told; `input` is what an interruption is reported about.
int reportOutcome(const Outcome &outcome, const std::string &input)
{
    // A stop that came after the output was named cut nothing short.
    if (outcome.status == Outcome::Failed && stopRequested()) {
        fputs(messageLine(shownName(input) + ": interrupted; nothing written").c_str(), stderr);
        return stopStatus();
    }
    for (const std::string &warning : outcome.warnings)
        fputs(messageLine(warning).c_str(), stderr);
    if (outcome.status == Outcome::Failed) {
        fputs(messageLine(shownName(outcome.file) + ": " + outcome.reason).c_str(), stderr);
        return EXIT_FAILED;
    }
    return outcome.status == Outcome::Incomplete ? EXIT_INCOMPLETE : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Before any other thread: the signal mask is inherited by each.
    startSignalWatch();
    pavohost::noteCreationMode();
    if (argc < 2) return usageError("no command given");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        fputs(USAGE, stdout);
        fputs("\n", stdout);
        fputs(HELP, stdout);
        return 0;
    }
    if (command == "--version") {
        printf("pavocals %s\n", PAVOCALS_VERSION);
        return 0;
    }
    Arguments args(argc, argv, 2);
    if (command == "info") return runInfo(args);
    if (command == "convert") return runConvert(args);
    if (command == "view") return runView(std::vector<std::string>(argv + 2, argv + argc));
    return usageError("unknown command " + command);
}
