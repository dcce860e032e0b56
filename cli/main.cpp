// The pavocals command: see what CALS and tiled G4 files are, and convert them to and from PBM,
// PNG, TIFF, PDF and JPEG, one file or thousands. It reads the command line against the option
// table, asks the engine, and says what came of it.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "batch.h"
#include "convert.h"
#include "header_records.h"
#include "host_output.h"
#include "input.h"
#include "manifest.h"
#include "manual.h"
#include "memory.h"
#include "messages.h"
#include "options.h"
#include "signals.h"
#include "source.h"
#include "stop.h"
#include "serve.h"
#include "view.h"

namespace {

using namespace pavo;
using cli::Arguments;

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_INCOMPLETE = 3;
constexpr int64_t MAX_DPI = 65535;
constexpr int64_t MAX_JOBS = 1024;
constexpr int64_t MAX_PAGE = 1 << 30; // beyond any page limit: the reader names the real one
constexpr int64_t MAX_PREVIEW_SIDE = 1 << 20;
constexpr int64_t MAX_QUALITY = 100;
// A password file's line; PDF's own passwords are at most 127 bytes.
constexpr size_t MAX_PASSWORD_BYTES = 4096;
constexpr char PASSWORD_VARIABLE[] = "PAVOCALS_PDF_PASSWORD";

// A usage error: the message, then the usage of the subcommand it is about (of the command as a
// whole when it is about none) and where its options are told.
int usageError(const std::string &message, uint32_t command = 0)
{
    std::string usage = cli::usageLines(cli::commandSpec(command));
    if (command)
        usage += "Run 'pavocals " + std::string(cli::commandName(cli::Command(command))) +
                 " --help' for its options.\n";
    fprintf(stderr, "pavocals: %s\n%s", message.c_str(), usage.c_str());
    return EXIT_USAGE;
}

int infoUsageError(const std::string &message) { return usageError(message, cli::INFO); }
int convertUsageError(const std::string &message) { return usageError(message, cli::CONVERT); }

// A folder named where an output file goes, no kind given: the folder form of convert was
// meant. With --to the kind was chosen, and the folder is an output never replaced.
bool folderForAFile(const std::string &output, const std::optional<Kind> &to)
{
    std::error_code ec;
    return !to && output != STANDARD_STREAM && std::filesystem::is_directory(output, ec);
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

std::optional<int64_t> parseCount(const std::string &text, int64_t low, int64_t high)
{
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// "1/N" for a whole N of at least 1.
std::optional<int64_t> parseScale(const std::string &text)
{
    if (text.rfind("1/", 0) != 0) return std::nullopt;
    return parseCount(text.substr(2), 1, MAX_PREVIEW_SIDE);
}

std::string jsonDpi(double dpi) { return dpi > 0 ? dpiNumber(dpi) : std::string("null"); }

// One line of `info` (and with --verbose the header's records below it); a page of a document of
// several is told by its number.
std::string describeLine(const std::string &path, const Description &d, bool json, bool verbose,
                         size_t page, size_t pages)
{
    const Resolution &r = d.resolution;
    if (json) {
        std::string line = "{\"file\":" + jsonString(path);
        if (pages > 1)
            line += ",\"page\":" + std::to_string(page + 1) + ",\"pages\":" + std::to_string(pages);
        line += ",\"kind\":\"" + std::string(kindName(d.kind)) +
                "\",\"format\":" + jsonString(d.formatName);
        if (d.formatCode) line += ",\"formatCode\":" + std::to_string(d.formatCode);
        line += ",\"width\":" + std::to_string(d.width) +
                ",\"height\":" + std::to_string(d.height) + ",\"dpi\":" + jsonDpi(r.x);
        if (!d.box.empty())
            line += ",\"box\":" + jsonString(d.box) + ",\"imageWidth\":" +
                    std::to_string(d.imageWidth) + ",\"imageHeight\":" + std::to_string(d.imageHeight);
        // The resolution down is said only where it differs.
        if (r.known() && !r.isSquare()) line += ",\"dpiY\":" + jsonDpi(r.y);
        line += ",\"viewPerspective\":" + std::to_string(d.viewPerspective);
        // Files of the outside kinds say nothing of a header unless they carry one.
        if (isModuleKind(d.kind) || !d.calsRecords.empty())
            line += ",\"header\":" + recordsJson(d.calsRecords);
        return line + "}";
    }
    std::string line = shownName(path) + ": ";
    if (pages > 1)
        line += "page " + std::to_string(page + 1) + " of " + std::to_string(pages) + ": ";
    line += d.formatName;
    if (d.formatCode) line += " (" + std::to_string(d.formatCode) + ")";
    line += ", " + std::to_string(d.width) + " x " + std::to_string(d.height);
    // A page that shows part of its image: what is read is the part its box leaves.
    if (!d.box.empty())
        line += " (its " + d.box + ", of an image of " + std::to_string(d.imageWidth) + " x " +
                std::to_string(d.imageHeight) + ")";
    line += ", ";
    if (!r.known())
        line += "resolution unknown";
    else if (r.isSquare())
        line += dpiNumber(r.x) + " dpi";
    else
        line += dpiNumber(r.x) + " x " + dpiNumber(r.y) + " dpi";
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

// The password of encrypted PDF inputs: --password, the first line of --password-file, or
// $PAVOCALS_PDF_PASSWORD, in that order; a usage error's words, or none. It is never shown.
std::string readPassword(const Arguments &parsed, std::string &password)
{
    if (parsed.has("--password") && parsed.has("--password-file"))
        return "--password and --password-file each give the password; give one";
    if (parsed.has("--password")) {
        password = parsed.value("--password");
        return {};
    }
    if (parsed.has("--password-file")) {
        const std::string &file = parsed.value("--password-file");
        FILE *stream = fopen(file.c_str(), "rb");
        if (!stream)
            return "cannot read the password file " + shownName(file) + " (" +
                   systemReason(errno) + ")";
        char line[MAX_PASSWORD_BYTES + 2];
        size_t got = fread(line, 1, sizeof line, stream);
        fclose(stream);
        std::string text(line, got);
        text = text.substr(0, text.find('\n'));
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.size() > MAX_PASSWORD_BYTES)
            return "the password file " + shownName(file) + " holds a line longer than " +
                   std::to_string(MAX_PASSWORD_BYTES) + " bytes";
        password = text;
        return {};
    }
    if (const char *given = getenv(PASSWORD_VARIABLE)) password = given;
    return {};
}

// A reason without the page a reader put before it ("page 2: ...").
std::string withoutPage(const std::string &reason)
{
    if (reason.rfind("page ", 0) != 0) return reason;
    size_t at = reason.find(": ");
    return at == std::string::npos ? reason : reason.substr(at + 2);
}

int runInfo(const std::vector<std::string> &args)
{
    Arguments parsed;
    std::string problem;
    if (!cli::parseArguments(cli::INFO, args, parsed, problem)) return infoUsageError(problem);
    if (parsed.has("--help")) {
        fputs(cli::commandHelp(cli::INFO).c_str(), stdout);
        return 0;
    }
    const bool json = parsed.has("--json"), verbose = parsed.has("--verbose");
    if (parsed.operands.empty()) return infoUsageError("info needs at least one FILE");
    std::string password;
    if (std::string bad = readPassword(parsed, password); !bad.empty()) return infoUsageError(bad);
    int status = 0;
    for (const std::string &file : parsed.operands) {
        std::vector<Description> pages;
        std::vector<std::string> notes;
        Problem problem = describeFile(file, pages, &notes, password);
        if (!notes.empty()) fflush(stdout);
        for (const std::string &note : notes)
            fputs(messageLine(shownName(file) + ": " + note).c_str(), stderr);
        if (!problem.empty()) {
            fflush(stdout);
            fputs(messageLine(shownName(file) + ": " + problem).c_str(), stderr);
            status = EXIT_FAILED;
            continue;
        }
        for (size_t page = 0; page < pages.size(); ++page) {
            const Description &d = pages[page];
            if (d.problem.empty()) {
                printf("%s\n", describeLine(file, d, json, verbose, page, pages.size()).c_str());
                continue;
            }
            // A bad page among good ones is named with its reason, in its place; --json gives
            // it a line of its own too, so that every page has one.
            if (json)
                printf("{\"file\":%s,\"page\":%zu,\"pages\":%zu,\"problem\":%s}\n",
                       jsonString(file).c_str(), page + 1, pages.size(),
                       jsonString(withoutPage(d.problem)).c_str());
            fflush(stdout);
            std::string where = d.problem.rfind("page ", 0) == 0
                                    ? std::string()
                                    : "page " + std::to_string(page + 1) + " of " +
                                          std::to_string(pages.size()) + ": ";
            fputs(messageLine(shownName(file) + ": " + where + d.problem).c_str(), stderr);
            fflush(stderr);
            status = EXIT_FAILED;
        }
    }
    return status;
}

// The outcome of one conversion told; `input` is what an interruption is reported about.
int reportOutcome(const Outcome &outcome, const std::string &input)
{
    // A stop that came after the output was named cut nothing short.
    if (outcome.status == Outcome::Failed && stopRequested()) {
        fputs(messageLine(shownName(input) + ": interrupted; nothing written").c_str(), stderr);
        return stopStatus();
    }
    for (const Notice &warning : outcome.warnings)
        fputs(messageLine(shownName(warning.file) + ": " + warning.text).c_str(), stderr);
    for (const std::string &kept : outcome.skipped)
        fputs(messageLine(shownName(kept) + ": " + SKIPPED_TEXT).c_str(), stderr);
    if (outcome.status == Outcome::Failed) {
        fputs(messageLine(failureLine(outcome.failure)).c_str(), stderr);
        return EXIT_FAILED;
    }
    return outcome.status == Outcome::Incomplete ? EXIT_INCOMPLETE : 0;
}

// What a conversion may be asked for, once the output's kind is known (the engine's rule), in
// the command's words.
std::string kindProblem(ConvertOptions &options, bool qualityGiven, const KindInfo &kind,
                        size_t inputs = 1)
{
    switch (checkRequest(options, qualityGiven, kind, inputs)) {
    case RequestRefusal::None: return {};
    case RequestRefusal::HeaderNotKept:
        return "--header sets records of a CALS, TIFF, PNG or PDF output, not of " +
               std::string(kind.name);
    case RequestRefusal::QualityNotJpeg: return "--quality is for JPEG output";
    case RequestRefusal::ThresholdWithoutPreview:
        return "--threshold makes a preview bilevel: give --fit N or --scale 1/N";
    case RequestRefusal::ThresholdNotBilevel:
        return "--threshold makes a bilevel preview, which " + std::string(kind.formatName) +
               " does not hold";
    case RequestRefusal::PreviewOfSeveral:
        return "--fit, --scale, --threshold and --quality make one preview of one input, not a "
               "document of several";
    case RequestRefusal::SeveralNotDocument:
        return "convert takes IN and OUT, several inputs and one PDF or TIFF, or several inputs "
               "with -o DIR";
    case RequestRefusal::PreviewNotGrey:
        return "a preview is grey, which " + std::string(kind.name) +
               " does not hold: write PNG or JPEG, or add --threshold for a bilevel one";
    }
    return {};
}

// The options of `convert` into the engine's record; a usage error's words, or none.
std::string readConvertOptions(const Arguments &parsed, ConvertOptions &options,
                               std::optional<Kind> &to)
{
    options.autoOrient = parsed.has("--auto-orient");
    options.force = parsed.has("--force");
    options.strict = parsed.has("--strict");
    options.pdfa = parsed.has("--pdfa");
    options.threshold = parsed.has("--threshold");
    if (parsed.has("--base-url")) options.baseUrl = parsed.value("--base-url");
    if (std::string bad = readPassword(parsed, options.password); !bad.empty()) return bad;
    options.verify = parsed.has("--verify");
    if (parsed.has("--header"))
        for (const std::string &value : parsed.values.find("--header")->second) {
            HeaderSet set;
            if (Problem bad = parseHeaderSet(value, set); !bad.empty()) return bad;
            options.headerSets.push_back(set);
        }
    if (parsed.has("--to")) {
        to = kindFromName(parsed.value("--to"));
        if (!to) return "unknown format " + parsed.value("--to") + "; choose " + kindNames();
    }
    if (parsed.has("--page")) {
        auto page = parseCount(parsed.value("--page"), 1, MAX_PAGE);
        if (!page) return "--page takes a page number from 1";
        options.page = (int32_t)(*page - 1);
    }
    if (parsed.has("--dpi")) {
        auto dpi = parseCount(parsed.value("--dpi"), 1, MAX_DPI);
        if (!dpi) return "--dpi takes a number from 1 to 65535";
        options.dpi = (double)*dpi;
    }
    if (parsed.has("--max-pixels")) {
        auto limit = parseCount(parsed.value("--max-pixels"), 1, INT64_MAX);
        if (!limit) return "--max-pixels takes a positive number";
        options.limits.maxPixels = (uint64_t)*limit;
    }
    if (parsed.has("--fit")) {
        auto fit = parseCount(parsed.value("--fit"), 1, MAX_PREVIEW_SIDE);
        if (!fit) return "--fit takes a number of pixels from 1 to 1048576";
        options.preview.fit = (int32_t)*fit;
    }
    if (parsed.has("--scale")) {
        auto scale = parseScale(parsed.value("--scale"));
        if (!scale) return "--scale takes 1/N for a whole N from 1 to 1048576";
        options.preview.scale = (int32_t)*scale;
    }
    if (parsed.has("--quality")) {
        auto quality = parseCount(parsed.value("--quality"), 1, MAX_QUALITY);
        if (!quality) return "--quality takes a number from 1 to 100";
        options.quality = (int)*quality;
    }
    if (options.preview.fit && options.preview.scale)
        return "--fit and --scale each give the preview's size; give one";
    return {};
}

int runConvert(const std::vector<std::string> &args)
{
    Arguments parsed;
    std::string problem;
    if (!cli::parseArguments(cli::CONVERT, args, parsed, problem)) return convertUsageError(problem);
    if (parsed.has("--help")) {
        fputs(cli::commandHelp(cli::CONVERT).c_str(), stdout);
        return 0;
    }
    ConvertOptions options;
    std::optional<Kind> to;
    if (std::string bad = readConvertOptions(parsed, options, to); !bad.empty())
        return convertUsageError(bad);
    std::optional<int64_t> jobs, threads;
    if (parsed.has("--threads")) {
        threads = parseCount(parsed.value("--threads"), 0, MAX_JOBS);
        if (!threads) return convertUsageError("--threads takes a number from 0 to 1024");
    }
    if (parsed.has("--jobs")) {
        jobs = parseCount(parsed.value("--jobs"), 1, MAX_JOBS);
        if (!jobs) return convertUsageError("--jobs takes a number from 1 to 1024");
    }
    std::optional<uint64_t> maxMemory;
    if (parsed.has("--max-memory")) {
        maxMemory = parseBytes(parsed.value("--max-memory"));
        if (!maxMemory)
            return convertUsageError("--max-memory takes a size of at least 1M, such as 512M or 4G");
    }
    const bool qualityGiven = parsed.has("--quality");
    const std::vector<std::string> &files = parsed.operands;
    if ((parsed.has("--manifest") || options.verify) && !files.empty() &&
        files.back() == STANDARD_STREAM && !parsed.has("--output-dir"))
        return usageError("--manifest and --verify read the output back: write it to a file");
    if (parsed.has("--manifest")) {
        Problem problem;
        options.manifest = openManifest(parsed.value("--manifest"), problem);
        if (!options.manifest) {
            fputs(messageLine(shownName(parsed.value("--manifest")) + ": " + problem).c_str(),
                  stderr);
            return EXIT_FAILED;
        }
    }

    setMemoryBudget(maxMemory ? *maxMemory : defaultMemoryBudget());
    if (parsed.has("--output-dir")) {
        const std::string folder = parsed.value("--output-dir");
        if (files.empty()) return convertUsageError("convert -o DIR needs at least one input");
        if (std::find(files.begin(), files.end(), STANDARD_STREAM) != files.end())
            return convertUsageError("- (standard input) is for converting one file, not with -o DIR");
        if (!to) return convertUsageError("convert -o DIR needs --to FORMAT (" + kindNames() + ")");
        if (std::string bad = kindProblem(options, qualityGiven, kindInfo(*to)); !bad.empty())
            return convertUsageError(bad);
        std::error_code ec;
        if (!std::filesystem::exists(folder, ec)) std::filesystem::create_directories(folder, ec);
        if (ec || !std::filesystem::is_directory(folder, ec)) {
            std::string why = ec ? " (" + ec.message() + ")" : "";
            fputs(messageLine(shownName(folder) + ": not a folder" + why).c_str(), stderr);
            return EXIT_FAILED;
        }
        BatchOptions batch;
        batch.folder = folder;
        batch.to = *to;
        batch.jobs = jobs ? (unsigned)*jobs : std::max(1u, std::thread::hardware_concurrency());
        batch.progress = isatty(STDERR_FILENO);
        // Files in parallel each with a one-worker codec keep the machine from oversubscription.
        options.workers = threads ? (uint32_t)*threads : batch.jobs > 1 ? 1 : 0;
        return runBatch(files, batch, options);
    }

    if (files.size() >= 2 && folderForAFile(files.back(), to))
        return convertUsageError(shownName(files.back()) +
                                 " is a folder: to convert into it, give -o " +
                                 shownName(files.back()) + " --to FORMAT");
    if (jobs) return convertUsageError("-j is for converting many files with -o DIR");
    if (threads) options.workers = (uint32_t)*threads;
    if (files.size() > 2) {
        const std::string &output = files.back();
        std::optional<Kind> kind = to ? to : kindFromExtension(output);
        if (output != STANDARD_STREAM && kind && kindInfo(*kind).document) {
            std::vector<std::string> inputs(files.begin(), files.end() - 1);
            if (std::string bad = kindProblem(options, qualityGiven, kindInfo(*kind), inputs.size());
                !bad.empty())
                return convertUsageError(bad);
            if (std::count(inputs.begin(), inputs.end(), STANDARD_STREAM) > 1)
                return convertUsageError("- (standard input) can be read only once");
            Outcome outcome = convert(inputs, Destination{output}, *kind, options);
            return reportOutcome(outcome, output);
        }
    }
    if (files.size() != 2)
        return convertUsageError("convert takes IN and OUT, several inputs and one PDF or TIFF, or "
                          "several inputs with -o DIR");
    const std::string &input = files[0];
    const std::string &output = files[1];
    if (output == STANDARD_STREAM) {
        if (!to) return convertUsageError("- (standard output) needs --to pbm or --to png");
        if (!kindInfo(*to).toStandardOutput)
            return convertUsageError("only PBM and PNG can be written to standard output; " +
                              std::string(kindName(*to)) + " needs a file it can seek in");
    }
    if (!to) to = kindFromExtension(output);
    if (!to)
        return convertUsageError(shownName(output) + ": unknown output extension; use one of " +
                          knownExtensions() + " or --to FORMAT (" + kindNames() + ")");
    if (std::string bad = kindProblem(options, qualityGiven, kindInfo(*to)); !bad.empty())
        return convertUsageError(bad);
    return reportOutcome(convert({input}, Destination{output}, *to, options),
                         input);
}

// `pavocals --generate man DIR | bash | zsh`, for the build: the manual pages into DIR, or a
// shell's completion script on standard output, made from the option table.
int runGenerate(const std::vector<std::string> &args)
{
    if (args.size() == 2 && args[0] == "man") {
        for (const cli::ManualPage &page : cli::manualPages(PAVOCALS_VERSION)) {
            const std::string path = (std::filesystem::path(args[1]) / page.file).string();
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << page.text;
            if (!out.flush()) {
                fputs(messageLine(shownName(path) + ": cannot be written").c_str(), stderr);
                return EXIT_FAILED;
            }
        }
        return 0;
    }
    if (args.size() == 1 && (args[0] == "bash" || args[0] == "zsh")) {
        std::vector<std::string> kinds;
        const std::string names = kindNames();
        for (size_t at = 0; at < names.size();) {
            size_t end = names.find(", ", at);
            if (end == std::string::npos) end = names.size();
            kinds.push_back(names.substr(at, end - at));
            at = end + 2;
        }
        const std::string script =
            args[0] == "bash" ? cli::bashCompletion(kinds) : cli::zshCompletion(kinds);
        fputs(script.c_str(), stdout);
        return fflush(stdout) == 0 ? 0 : EXIT_FAILED;
    }
    return usageError("--generate takes man DIR, bash or zsh");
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
        fputs(cli::mainHelp().c_str(), stdout);
        return 0;
    }
    if (command == "--version") {
        printf("pavocals %s\n", PAVOCALS_VERSION);
        return 0;
    }
    std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "--generate") return runGenerate(args);
    if (command == "info") return runInfo(args);
    if (command == "convert") return runConvert(args);
    if (command == "view") return runView(args);
    if (command == "serve") return runServe(args);
    return usageError("unknown command " + command + "; the commands are info, convert, view and serve");
}
