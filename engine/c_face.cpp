// The engine's C face (pavoengine.h): the host's records read into the engine's, the request
// checked as the command checks its options, the engine called, and its outcome kept in a record
// of plain strings and numbers for the host to read. No exception leaves a call.
#include "pavoengine.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "cals_header_records.h"
#include "convert.h"
#include "header_records.h"
#include "host_kinds.h"
#include "host_module.h"
#include "host_output.h"
#include "manifest.h"
#include "pavocals.h"
#include "pavofax.h"
#include "write_output.h"

// What a call leaves for its host: the engine's outcome as plain strings and numbers.
struct PavoOutcome {
    // One thing told about a file, used both for the failure and for each warning. A code of 0
    // means that the words match no result code the host could look up.
    struct Said {
        std::string file, text;
        int32_t code = 0;
    };
    // A new outcome is already a success, which is why pavoCheck can hand one out untouched when
    // the request holds.
    int32_t status = PAVO_DONE;
    // Kept apart from the status because a refused request and a failed conversion have different
    // statuses, yet both have a failure for pavoOutcomeFailure to show.
    bool failed = false;
    Said failure;
    // Counts from 1 for the host, while the engine counts from 0; 0 means that the failure is not
    // about one page.
    int32_t failurePage = 0;
    // Index into the host's own header array, or -1 when the failure is not about a header record;
    // recordsResult then stays 0.
    int32_t headerSet = -1;
    int32_t recordsResult = 0;
    std::vector<Said> warnings;
    std::vector<std::string> written;
    std::vector<std::string> skipped;
    std::vector<pavo::PageFacts> pages;
    // Set by pavoPreview alone. pavoOutcomeGrey goes by this flag and not by the size of the
    // image.
    bool hasGrey = false;
    pavo::GreyImage grey;
    // The next input's outcome of a folder conversion, owned by this one: pavoOutcomeFree follows
    // the chain. The other calls leave it null.
    PavoOutcome *next = nullptr;
};

namespace {

using namespace pavo;

// Names used in messages when the host gives none: for a descriptor, for a raster in memory, and
// for the setting that limits the pixels.
constexpr const char STREAM_NAME[] = "<stream>";
constexpr const char IMAGE_NAME[] = "image";
constexpr const char MAX_PIXELS_NAME[] = "maxPixels";
// The records library's results for a record that cannot be set.
constexpr int32_t RECORD_REFUSALS[] = {CALS_RECORDS_BAD_KEYWORD, CALS_RECORDS_FIXED,
                                       CALS_RECORDS_BAD_VALUE, CALS_RECORDS_FULL};
// The result codes whose words a failure may give: the module's and the codec's lie above this.
constexpr int32_t LOWEST_RESULT_CODE = -255;
constexpr size_t COPY_BUFFER = size_t(1) << 20;

// A record the host made: at least as large as ours, so that every field we read is its own.
template <class Record> bool fromHost(const Record *given, Record &into)
{
    // The host must fill in size before the call, since it is read before anything else. A larger
    // record is accepted and its tail ignored, so a host built with more fields than these still
    // works.
    if (!given || given->size < sizeof(Record)) return false;
    std::memcpy(&into, given, sizeof(Record));
    return true;
}

// The options as a host of an earlier version sized them: the fields it does not know are
// what a user gets by saying nothing.
constexpr size_t FIRST_OPTIONS_SIZE = offsetof(PavoOptions, password);

bool fromHost(const PavoOptions *given, PavoOptions &into)
{
    // The options may be shorter than ours, unlike the other records, but must reach up to
    // password; the template above would refuse them, and this overload is chosen over it for
    // PavoOptions.
    if (!given || given->size < FIRST_OPTIONS_SIZE) return false;
    into = PavoOptions{};
    // The record is zeroed first and then overlaid with as many bytes as the host has. A host
    // whose size is exactly FIRST_OPTIONS_SIZE leaves password null, which readOptions takes as
    // not given. The smaller of the two sizes also keeps a larger host record from running past
    // ours.
    std::memcpy(&into, given, std::min<size_t>(given->size, sizeof into));
    // The copy brought the host's size along; from here on the record is a full one of ours.
    into.size = sizeof into;
    return true;
}

// The way back to the host: the record is filled in whole here and copied in one go, so a host
// record that is refused is left as it was.
template <class Record> int32_t toHost(Record *out, Record value)
{
    if (!out || out->size < sizeof(Record)) return PAVO_ERR_REQUEST;
    // The host's own size is put back before the copy, so a larger record keeps the size its host
    // gave it. Bytes past ours are not written.
    value.size = out->size;
    std::memcpy(out, &value, sizeof(Record));
    return PAVO_DONE;
}

// A name as the host gave it is a file: "-" is the file of that name, not a standard stream.
std::string fileNamed(const char *name)
{
    // The name must not be null; the callers check that first. Without the "./" the engine would
    // take "-" for standard input or output, which belong to the host's process.
    std::string file = name;
    return file == STANDARD_STREAM ? std::string("./") + file : file;
}

// The kinds, in the table's order: every Kind from the first has its row.
int32_t kindCount()
{
    int32_t count = 0;
    // Counts up until a value's row is not its own. This asks kindInfo for one value past the last
    // kind, and the loop ends because the row that comes back is of another kind.
    while (kindInfo((Kind)count).kind == (Kind)count)
        ++count;
    return count;
}

void noteHostUmask()
{
    // Calls may come from several threads at once, so the mode is noted once for the process, by
    // the first conversion. A umask the host changes after that is not noted again by this code.
    static std::once_flag once;
    std::call_once(once, [] { pavohost::noteCreationMode(); });
}

// --- Requests -------------------------------------------------------------------------------

// Why a request cannot be done, and the header record it is about when it is about one.
struct Refusal {
    // Left empty where the check does not know the output's name; the public calls then fill in
    // the name the host knows it by.
    std::string file;
    std::string text;
    int32_t headerSet = -1;
    int32_t recordsResult = 0;
    // The text is what makes this a refusal: a check that returns {} has passed, so one that
    // refuses must give words.
    explicit operator bool() const { return !text.empty(); }
};

// The host's options in the engine's record.
struct Request {
    // Must stay where it is once readOptions has run: options.limits.setting points into
    // maxPixelsName below, and a copy or a move of the request could leave that pointer behind.
    ConvertOptions options;
    // Empty until readRequest settles it. pavoPreview never does, as it writes no output, so
    // nothing on its path may read it.
    std::optional<Kind> kind;
    std::string maxPixelsName = MAX_PIXELS_NAME;
    std::string manifestPath; // opened by the conversions of files alone
};

// The migration's record a conversion of files appends to, opened; and what it and the verify,
// which read the output back, are not for.
Refusal openRecord(Request &request, bool ofFiles, bool toStream)
{
    // Both wishes are checked together, before anything is opened. A raster or a preview in memory
    // is refused first for not being files, then a descriptor for having nothing to read back.
    const bool asked = !request.manifestPath.empty() || request.options.verify;
    if (asked && !ofFiles)
        return {{}, "manifest and verify are for conversions of files, whose outputs they read "
                    "back"};
    if (asked && toStream)
        return {{}, "manifest and verify read the output back: give a file, not a stream"};
    if (request.manifestPath.empty()) return {};
    Problem problem;
    // Reached after the other options have passed, so that a refused request does not open the
    // record. A failure here names the manifest's own path and not the output, and the callers
    // keep that name.
    request.options.manifest = openManifest(request.manifestPath, problem);
    if (!request.options.manifest) return {request.manifestPath, problem};
    return {};
}

std::string number(double value)
{
    // The values shown here have just failed a range check, so they may be infinite or not a
    // number at all; those get words instead of going to dpiNumber.
    return std::isfinite(value) ? dpiNumber(value) : std::string("not a number");
}

// The options alone, whatever the output: ranges, the preview's size, the records.
Refusal readOptions(const PavoOptions &given, Request &request)
{
    ConvertOptions &o = request.options;
    // Zero means "not given" for the numbers below, so that a zeroed record asks for the engine's
    // own defaults. Pages count from 1 here and from 0 in the engine: page 3 becomes 2, and 0
    // leaves o.page as it was.
    if (given.page < 0) return {{}, "a page counts from 1, not " + std::to_string(given.page)};
    if (given.page > 0) o.page = given.page - 1;
    // Written as "not inside the range" because every comparison with a NaN is false: a test for
    // below 0 or above the maximum would let a NaN through.
    if (!(given.dpi >= 0 && given.dpi <= PAVO_MAX_DPI))
        return {{}, "a resolution is 1 to " + std::to_string(PAVO_MAX_DPI) + " dpi, not " +
                        number(given.dpi)};
    if (given.dpi > 0) o.dpi = given.dpi;
    o.autoOrient = given.autoOrient != 0;
    o.force = given.force != 0;
    o.strict = given.strict != 0;
    o.pdfa = given.pdfa != 0;
    if (given.maxPixels) o.limits.maxPixels = given.maxPixels;
    if (given.maxPixelsName && *given.maxPixelsName) request.maxPixelsName = given.maxPixelsName;
    // A borrowed pointer, taken after the name is settled: assigning maxPixelsName later could
    // move its characters and leave this dangling.
    o.limits.setting = request.maxPixelsName.c_str();
    o.workers = given.threads;
    if (given.fit < 0)
        return {{}, "fit is a number of pixels of at least 1, not " + std::to_string(given.fit)};
    if (given.scale < 0)
        return {{}, "scale is a whole number of at least 1, not " + std::to_string(given.scale)};
    // Negative values are refused by now, so nonzero means given.
    if (given.fit && given.scale) return {{}, "fit and scale each give the preview's size; give one"};
    o.preview.fit = given.fit;
    o.preview.scale = given.scale;
    o.threshold = given.threshold != 0;
    if (given.quality < 0 || given.quality > 100)
        return {{}, "quality is 1 to 100, not " + std::to_string(given.quality)};
    // Zero keeps the engine's default quality. That makes o.quality useless for telling whether
    // the host asked for one, so readRequest passes that on to checkForKind separately.
    if (given.quality) o.quality = given.quality;
    if (given.password) o.password = given.password;
    o.verify = given.verify != 0;
    if (given.manifest && *given.manifest) request.manifestPath = given.manifest;
    // A count with no array is refused before the loop reads it; a count of 0 needs no array.
    if (given.headerCount < 0 || (given.headerCount > 0 && !given.header))
        return {{}, "the header records are not given"};
    for (int32_t i = 0; i < given.headerCount; ++i) {
        const PavoRecord &record = given.header[i];
        if (!record.keyword || !record.value) return {{}, "a header record has no keyword or value"};
        HeaderSet set{record.keyword, record.value};
        // Checked one at a time so that the refusal can carry the record's index and the library's
        // result. This looks at a keyword and a value alone; whether a header has room for them
        // shows later, when the record is set, and keep then finds the record by its words.
        if (int32_t result = calsCheckRecord(record.keyword, record.value);
            result != CALS_RECORDS_OK)
            return {{}, headerSetProblem(set, result), i, result};
        o.headerSets.push_back(std::move(set));
    }
    return {};
}

// What the output's kind can be asked for (the engine's rule), in words for any host.
Refusal checkForKind(Request &request, bool qualityGiven, int32_t inputs)
{
    // The kind must be settled before this call, since it is read without a check.
    const KindInfo &kind = kindInfo(*request.kind);
    const std::string name(kind.name);
    // The engine decides and this turns its answer into words, so a new rule in checkRequest needs
    // a case here; without one it would fall through to the empty refusal below and pass.
    switch (checkRequest(request.options, qualityGiven, kind, (size_t)inputs)) {
    case pavo::RequestRefusal::None: return {};
    case pavo::RequestRefusal::HeaderNotKept:
        return {{}, "header sets records of a CALS, TIFF, PNG or PDF output; " + name +
                        " has no CALS header to set"};
    case pavo::RequestRefusal::QualityNotJpeg: return {{}, "quality is for JPEG output"};
    case pavo::RequestRefusal::ThresholdWithoutPreview:
        return {{}, "threshold makes a preview bilevel: give a fit or a scale"};
    case pavo::RequestRefusal::ThresholdNotBilevel:
        return {{}, "threshold makes a bilevel preview, which " + std::string(kind.formatName) +
                        " does not hold"};
    case pavo::RequestRefusal::PreviewOfSeveral:
        return {{}, "fit, scale, threshold and quality make one preview of one input, not a "
                    "document of several"};
    case pavo::RequestRefusal::SeveralNotDocument:
        return {{}, "several inputs make one document: a PDF or a TIFF, not " + name};
    case pavo::RequestRefusal::PreviewNotGrey:
        return {{}, "a preview is grey, which " + name +
                        " does not hold: write png or jpeg, or threshold it for a bilevel one"};
    }
    return {};
}

// The options for an output named `output` (its extension gives the kind when none is named).
Refusal readRequest(const PavoOptions *given, const char *output, int32_t inputs,
                    Request &request)
{
    // The checks run from the general to the particular: the record, the inputs, the options by
    // themselves, the kind, and last what that kind can be asked for. The first that fails gives
    // the words.
    PavoOptions options;
    if (!fromHost(given, options)) return {{}, "the options are not given, or their size is not set"};
    if (inputs < 1) return {{}, "no input given"};
    if (Refusal refusal = readOptions(options, request)) return refusal;
    // A kind that is named wins over the extension: kind "png" with an output "a.tif" writes PNG
    // under that name. The extension is looked at when no kind is named.
    if (options.kind && *options.kind) {
        request.kind = kindFromName(options.kind);
        if (!request.kind)
            return {{}, "the output's kind is one of " + kindNames() + ", not " +
                            std::string(options.kind)};
    } else if (output && *output) {
        request.kind = kindFromExtension(output);
        if (!request.kind)
            return {output, "the extension does not tell the output's kind: name one of " +
                                kindNames() + " (the extensions " + knownExtensions() + ")"};
    } else {
        // Where a folder conversion without a kind ends, as it passes no output name, and an
        // unnamed descriptor too.
        return {{}, "name the output's kind: one of " + kindNames()};
    }
    return checkForKind(request, options.quality != 0, inputs);
}

// --- Outcomes -------------------------------------------------------------------------------

// The reason without the page a reader put before it ("page 2: ...").
std::string withoutPage(const std::string &reason)
{
    // In "page 12: no data" the digits run from 5 to 6, at stops at 7 on the colon, and the text
    // from 9 on, "no data", is returned. The result is compared with whole sentences, so the
    // prefix would hide every match.
    if (reason.rfind("page ", 0) != 0) return reason;
    size_t at = 5;
    while (at < reason.size() && reason[at] >= '0' && reason[at] <= '9')
        ++at;
    // With no digits, or no ": " after them, the words are the reason's own and stay as they are.
    if (at == 5 || reason.compare(at, 2, ": ") != 0) return reason;
    return reason.substr(at + 2);
}

// The module's or the codec's result code whose words a reason gives: its sentence as it is or
// followed by a cause in brackets, the words of a failed load of one of the module's kinds, or
// the module's kinds' sizes (what the module refuses as out of range); else 0.
int32_t resultCodeOf(const std::string &reason)
{
    // The engine gives reasons as words, so the code is found by building each code's sentence and
    // comparing. Should two codes share their words, the higher one is returned, as the loop
    // counts down.
    for (int32_t code = 2; code >= LOWEST_RESULT_CODE; --code) {
        // Success is not a failure's reason, and a code that neither library has words for could
        // match nothing of meaning.
        if (code == FLT_SUCCESS || (!fltResultText(code) && !faxResultText(code))) continue;
        const std::string text = pavohost::resultText(code);
        // The bracket is part of the test so that a sentence which merely begins with a shorter
        // one's words is not taken for it.
        if (reason == text || reason.rfind(text + " (", 0) == 0) return code;
        for (const pavohost::ModuleKind &kind : pavohost::moduleKinds())
            if (reason == pavohost::loadFailureText(kind.formatCode, code)) return code;
    }
    // Sizes beyond every limit make sizeProblem give its sentence for each kind. The match holds
    // as long as that sentence gives the kind's limits and not the size asked for.
    for (const pavohost::ModuleKind &kind : pavohost::moduleKinds())
        if (reason == pavohost::sizeProblem(kind, INT64_MAX, INT64_MAX)) return FLT_ERR_PARAMETER;
    if (reason == existingOutput()) return PAVO_ERR_EXISTS;
    return 0;
}

PavoOutcome *refused(const Refusal &refusal)
{
    // Without memory there is nowhere to keep the words, so null goes on to give, which reports it
    // as PAVO_ERR_NO_MEMORY.
    PavoOutcome *made = new (std::nothrow) PavoOutcome;
    if (!made) return nullptr;
    made->status = PAVO_ERR_REQUEST;
    made->failed = true;
    made->failure = {refusal.file, refusal.text, PAVO_ERR_REQUEST};
    made->headerSet = refusal.headerSet;
    made->recordsResult = refusal.recordsResult;
    return made;
}

// The engine's outcome kept for the host; the header records set are what a failure may be
// about.
void keep(const Outcome &outcome, const std::vector<HeaderSet> &sets, PavoOutcome &made)
{
    made.status = outcome.status == Outcome::Done         ? PAVO_DONE
                  : outcome.status == Outcome::Incomplete ? PAVO_INCOMPLETE
                                                          : PAVO_FAILED;
    if (outcome.status == Outcome::Failed) {
        const Failure &failure = outcome.failure;
        made.failed = true;
        made.failure.file = failure.file;
        made.failure.text = failureText(failure);
        // The engine's page 0 becomes 1, and its -1 for no page becomes 0.
        made.failurePage = failure.page >= 0 ? failure.page + 1 : 0;
        const std::string reason = withoutPage(failure.reason);
        made.failure.code = resultCodeOf(reason);
        // The failure does not say which record it is about, so the words for each record and each
        // refusal are built again and compared with the reason. The loop stops at the first record
        // that matches; if two records give the same words, the earlier one is named.
        for (size_t i = 0; i < sets.size() && made.headerSet < 0; ++i)
            for (int32_t result : RECORD_REFUSALS)
                if (reason == headerSetProblem(sets[i], result)) {
                    made.headerSet = (int32_t)i;
                    made.recordsResult = result;
                }
    }
    // The one warning given a code: a page whose data ended early. It is known by its words, with
    // any page number taken off first.
    const std::string incomplete = pavohost::resultText(FAX_INCOMPLETE);
    for (const Notice &notice : outcome.warnings)
        made.warnings.push_back(
            {notice.file, notice.text, withoutPage(notice.text) == incomplete ? FAX_INCOMPLETE : 0});
    made.written = outcome.written;
    made.skipped = outcome.skipped;
    made.pages = outcome.read;
}

// The outcome given to the host, or PAVO_ERR_NO_MEMORY when there is none to give.
int32_t give(PavoOutcome *made, PavoOutcome **outcome)
{
    if (outcome) *outcome = made;
    else delete made;
    return made ? made->status : PAVO_ERR_NO_MEMORY;
}

int32_t giveRefusal(const Refusal &refusal, PavoOutcome **outcome)
{
    return give(refused(refusal), outcome);
}

// --- Outputs --------------------------------------------------------------------------------

// A folder of its own for an output bound for a descriptor: the engine writes it there as a
// named file (whole documents, G4 data copied), and it is copied to the descriptor when
// complete.
struct Scratch {
    // Set after the folder exists, so that the destructor removes what was made and nothing else.
    // Copying is forbidden because two owners would each remove the same folder.
    std::string folder;
    std::string path;
    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch()
    {
        // The file goes first, since rmdir refuses a folder that is not empty. A failed conversion
        // may have left no file, and unlink then does nothing.
        if (!path.empty()) unlink(path.c_str());
        if (!folder.empty()) rmdir(folder.c_str());
    }
};

Problem makeScratch(Kind kind, Scratch &scratch)
{
    // An empty TMPDIR counts as unset; otherwise the folder would be made at the root.
    const char *base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/pavocals-XXXXXX";
    // mkdtemp writes the name it chose over the six X's in the string itself, and makes the folder
    // for this user alone.
    if (!mkdtemp(folder.data()))
        return "cannot make a temporary folder (" + systemReason(errno) + ")";
    scratch.folder = folder;
    // The file carries the kind's own extension, as a named output would.
    scratch.path = folder + "/output" + std::string(kindInfo(kind).batchExtension);
    return {};
}

// The whole file at `path` appended to the descriptor.
Problem copyToDescriptor(const std::string &path, int fd)
{
    int from = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return "cannot read back the file written (" + systemReason(errno) + ")";
    std::vector<uint8_t> buffer(COPY_BUFFER);
    Problem problem;
    for (;;) {
        ssize_t got = read(from, buffer.data(), buffer.size());
        // A signal the host handles may interrupt the read before any data comes; that is no
        // error, and the read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            problem = "cannot read back the file written (" + systemReason(errno) + ")";
            break;
        }
        if (got == 0) break;
        // A pipe or a socket may take less than it is given. Of 1048576 bytes read, a write that
        // takes 65536 moves put there, and the next one offers the remaining 983040.
        for (ssize_t put = 0; put < got;) {
            ssize_t wrote = write(fd, buffer.data() + put, (size_t)(got - put));
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote < 0) {
                problem = "could not write the file (" + systemReason(errno) + ")";
                break;
            }
            put += wrote;
        }
        // The break above leaves the inner loop alone; this one ends the copy.
        if (!problem.empty()) break;
    }
    // The scratch file is closed here, but fd is not: the descriptor is the host's, and stays open
    // with its position after the bytes written.
    close(from);
    return problem;
}

// Where the host's output goes, as the engine takes it.
struct Target {
    // Filled in for a named file alone; a descriptor's destination is made later by convertInto,
    // from the scratch path.
    Destination destination;
    std::string shown;    // how messages name it
    std::string kindName; // whose extension tells the kind
    // Negative for a named file. convertInto and the checks on manifest and verify tell the two
    // sorts of output apart by this.
    int fd = -1;          // a descriptor's
    // Lives as long as the target, that is to the end of the public call, so the scratch file is
    // still there while it is copied.
    Scratch scratch;
};

Refusal readOutput(const PavoOutput *given, Target &target)
{
    PavoOutput output;
    if (!fromHost(given, output)) return {{}, "the output is not given, or its size is not set"};
    // A path wins when the host gives both: the descriptor is then not looked at, and target.fd
    // keeps its -1.
    if (output.path) {
        if (!*output.path) return {{}, "the output's name is empty"};
        target.destination = {fileNamed(output.path)};
        target.shown = target.kindName = target.destination.path;
        return {};
    }
    if (output.fd < 0) return {{}, "the output names neither a file nor a descriptor"};
    target.fd = output.fd;
    // A descriptor's name is for messages and for its extension; no file is opened by it. Without
    // one, messages say STREAM_NAME, while the kind's name stays empty so that readRequest asks
    // for a kind.
    target.shown = output.name && *output.name ? output.name : STREAM_NAME;
    target.kindName = output.name ? output.name : "";
    return {};
}

// A scratch file's names in what the engine said, as the host knows the output.
void nameOutput(Outcome &outcome, const Target &target)
{
    // Whole names are compared, the folder's too, as a failure may be about the folder the file
    // was to go in.
    auto shown = [&](std::string &file) {
        if (file == target.scratch.path || file == target.scratch.folder) file = target.shown;
    };
    shown(outcome.failure.file);
    for (Notice &notice : outcome.warnings)
        shown(notice.file);
    // The scratch file is gone when the call returns, so it is not listed as written. A
    // descriptor's outcome therefore does not count its output among the written files.
    std::erase(outcome.written, target.scratch.path);
}

// One conversion into the host's output: a named file as the engine writes it, a descriptor
// through a scratch file copied to it once complete. `run` converts into a destination.
template <class Run> Outcome convertInto(Target &target, Kind kind, const Run &run)
{
    // Whichever way is taken, run is called at most once; pavoConvertImage relies on this, as its
    // run moves the bitmap away.
    if (target.fd < 0) return run(target.destination);
    Outcome outcome;
    if (Problem problem = makeScratch(kind, target.scratch); !problem.empty())
        return failed(outcome, {target.shown, -1, problem});
    outcome = run(Destination{target.scratch.path});
    // An incomplete conversion is copied as well: it has an output, with warnings. A failed one
    // sends nothing to the descriptor, but a copy that fails midway may already have sent a part.
    if (outcome.status != Outcome::Failed)
        if (Problem problem = copyToDescriptor(target.scratch.path, target.fd); !problem.empty())
            failed(outcome, {target.shown, -1, problem});
    // Must come after the copy, whose failure is already in the host's name, and which still needs
    // the scratch path.
    nameOutput(outcome, target);
    return outcome;
}

int32_t giveOutcome(const Outcome &outcome, const std::vector<HeaderSet> &sets,
                    PavoOutcome **given)
{
    PavoOutcome *made = new (std::nothrow) PavoOutcome;
    if (made) keep(outcome, sets, *made);
    return give(made, given);
}

// A failure that is none of the engine's words: a call cut short by what it did not foresee.
int32_t giveFailure(const std::string &file, const std::string &text, PavoOutcome **given)
{
    // The page is -1, which keep turns into the host's 0, and no header records are passed, so the
    // failure is not tied to one.
    Outcome outcome;
    failed(outcome, {file, -1, text});
    return giveOutcome(outcome, {}, given);
}

// --- Images ---------------------------------------------------------------------------------

Refusal checkImage(const PavoImage &image)
{
    // Run before recordsOf and bitmapOf, which use the sizes and pointers without checking them
    // again.
    if (image.width < 1 || image.height < 1)
        return {{}, "the image has no pixels (" + std::to_string(image.width) + " x " +
                        std::to_string(image.height) + ")"};
    if (!image.bits) return {{}, "the image has no bits"};
    // Widened to 64 bits first, since adding 7 to a width near the 32-bit maximum would overflow.
    // A row of 2550 pixels needs 2557 / 8 = 319 bytes.
    if (image.bytesPerLine < ((int64_t)image.width + 7) / 8)
        return {{}, "rows of " + std::to_string(image.bytesPerLine) + " bytes cannot hold " +
                        std::to_string(image.width) + " pixels"};
    if (image.viewPerspective < 1 || image.viewPerspective > 8)
        return {{}, "a view perspective is 1 to 8, not " + std::to_string(image.viewPerspective)};
    // Zero passes as unknown, and a NaN fails, as both comparisons must hold.
    for (double dpi : {image.xDpi, image.yDpi})
        if (!(dpi >= 0 && dpi <= PAVO_MAX_DPI))
            return {{}, "a resolution is 1 to " + std::to_string(PAVO_MAX_DPI) + " dpi, not " +
                            number(dpi)};
    if (image.recordPairCount < 0 || (image.recordPairCount > 0 && !image.recordPairs))
        return {{}, "the image's records are not given"};
    for (int32_t i = 0; i < image.recordPairCount; ++i)
        if (!image.recordPairs[i].keyword || !image.recordPairs[i].value)
            return {{}, "a record of the image has no keyword or value"};
    return {};
}

// The host's raster as the engine's bitmap: lent as it is when its rows are whole 32-bit words,
// as every stage reads them, else copied into rows that are.
Problem bitmapOf(const PavoImage &image, Bitmap &bitmap)
{
    const size_t rowBytes = ((size_t)image.width + 7) / 8;
    // For 2550 pixels, rows of 320 bytes are lent and rows of 319 are copied. Lent bits stay the
    // host's memory, so the host must keep them in place until the call returns.
    if (image.bytesPerLine % 4 == 0) {
        bitmap.width = image.width;
        bitmap.height = image.height;
        bitmap.bytesPerLine = image.bytesPerLine;
        bitmap.bits.borrow(image.bits, (size_t)image.bytesPerLine * (size_t)image.height);
    } else {
        if (Problem problem = allocateBitmap(bitmap, image.width, image.height); !problem.empty())
            return problem;
        // Row by row, because the two rasters have different row lengths. Just the bytes that hold
        // pixels are copied, not the padding after them.
        for (int32_t y = 0; y < image.height; ++y)
            std::memcpy(bitmap.row(y), image.bits + (size_t)y * (size_t)image.bytesPerLine,
                        rowBytes);
    }
    clearRowTails(bitmap);
    // An unknown vertical resolution follows the horizontal one: 300 and 0 give 300 x 300. With no
    // horizontal one the bitmap's resolution is left as it was, even if a vertical one is given.
    if (image.xDpi > 0) bitmap.resolution = {image.xDpi, image.yDpi > 0 ? image.yDpi : image.xDpi};
    bitmap.viewPerspective = image.viewPerspective;
    return {};
}

// The records the image carries: its header as it stood, with its records of keyword and value
// set where they fit (over the module's header for the image when it has none); the records
// the output sets go first, so that the image's own never take the room they need, and are set
// again over whatever is carried.
Refusal recordsOf(const PavoImage &image, const std::vector<HeaderSet> &sets,
                  CalsRecords &records)
{
    // Nothing to carry, so no header is made up and the size limit of a CALS header does not
    // apply.
    if (!image.records && image.recordPairCount == 0) return {};
    uint8_t header[CALS_HEADER_BYTES];
    if (image.records) {
        // The host's header is read as exactly CALS_HEADER_BYTES bytes, so it must have at least
        // that many. The copy is what gets changed, not the host's own.
        std::memcpy(header, image.records, sizeof header);
    } else if (calsFormatHeader(header, 1, image.width, image.height, image.viewPerspective,
                                (int32_t)std::lround(image.xDpi)) != CALS_RECORDS_OK) {
        return {{}, "the image is larger than a CALS header can say (at most " +
                        std::to_string(CALS_PEL_COUNT_MAX) + " pixels each way): its records "
                        "have nowhere to go"};
    }
    if (image.recordPairCount > 0) {
        // This pass claims room in the header before the image's pairs can fill it. Without pairs
        // there is nothing to compete with, and it is skipped.
        for (const HeaderSet &set : sets)
            calsSetRecord(header, set.first.c_str(), set.second.c_str());
        for (int32_t i = 0; i < image.recordPairCount; ++i) {
            const PavoRecord &pair = image.recordPairs[i];
            // A keyword that the output sets is passed over, so the image's value cannot replace
            // the one just put there.
            const bool set = std::any_of(sets.begin(), sets.end(), [&](const HeaderSet &given) {
                return given.first == pair.keyword;
            });
            std::string value;
            // A record that says it already stays as it stood.
            if (set || (recordValue(splitHeader(header, sizeof header), pair.keyword, value) &&
                        value == pair.value))
                continue;
            // The result is dropped on purpose of the rule above: a pair that does not fit is left
            // out, and the conversion goes on.
            calsSetRecord(header, pair.keyword, pair.value);
        }
    }
    records = splitHeader(header, sizeof header);
    return {};
}

// --- Conversions ----------------------------------------------------------------------------

// The host's inputs as the engine names them; false when one has no name.
bool inputNames(const char *const *inputs, int32_t count, std::vector<std::string> &names)
{
    // A count of 0 or less passes here and is refused by readRequest, whose words say that there
    // is no input. A null entry and an empty name are refused alike.
    if (count > 0 && !inputs) return false;
    for (int32_t i = 0; i < count; ++i) {
        if (!inputs[i] || !*inputs[i]) return false;
        names.push_back(fileNamed(inputs[i]));
    }
    return true;
}

} // namespace

// --- Kinds and texts ------------------------------------------------------------------------

int32_t pavoKindCount(void) { return kindCount(); }

int32_t pavoKindAt(int32_t index, PavoKind *kind)
{
    // The index is the Kind's own value, the same number that pavoKindNamed and pavoKindOfPath
    // return, so their answers can be passed straight in.
    if (index < 0 || index >= kindCount()) return PAVO_ERR_REQUEST;
    const KindInfo &info = kindInfo((Kind)index);
    PavoKind facts{};
    // These pointers go to the kinds' table and are not the host's to free. They carry no length,
    // so the table's names must end in a NUL.
    facts.name = info.name.data();
    facts.extension = info.batchExtension.data();
    for (size_t i = 0; i < 2; ++i)
        facts.extensions[i] = info.extensions[i].empty() ? nullptr : info.extensions[i].data();
    // A kind of the module is told by its formatCode and has no format name here; the other kinds
    // are the reverse, and their formatCode stays 0.
    facts.formatName = info.module ? nullptr : info.formatName.data();
    if (info.module) {
        facts.formatCode = info.module->formatCode;
        facts.maxWidth = info.module->maxWidth;
        facts.maxHeight = info.module->maxHeight;
        facts.unknownDpi = info.module->unknownDpi;
        facts.wholeBytes = info.module->wholeBytes;
    }
    if (info.resolution) {
        facts.lowDpi = info.resolution->low;
        facts.highDpi = info.resolution->high;
        facts.leastDpi = info.resolution->least;
    }
    // What a kind can do is read from which of its functions the table has, so the facts follow
    // the table without being listed twice.
    facts.reads = info.read != nullptr;
    facts.writesBilevel = info.write != nullptr;
    facts.holdsGrey = info.writeGrey != nullptr;
    facts.document = info.document;
    facts.setsHeader = info.setsHeader;
    facts.carriesRecords = info.carriesRecords;
    facts.oneResolution = info.oneResolution;
    // Kinds outside the module are reported as keeping the view perspective.
    facts.keepsViewPerspective = info.module ? info.module->viewPerspective : 1;
    facts.copiesG4 = info.takesG4From != 0;
    return toHost(kind, facts);
}

int32_t pavoKindNamed(const char *name)
{
    // No name and an unknown name both give -1, since 0 is the first kind.
    if (!name) return -1;
    std::optional<Kind> kind = kindFromName(name);
    return kind ? (int32_t)*kind : -1;
}

int32_t pavoKindOfPath(const char *path)
{
    if (!path) return -1;
    std::optional<Kind> kind = kindFromExtension(path);
    return kind ? (int32_t)*kind : -1;
}

int32_t pavoKindOfFormat(int32_t formatCode) { return (int32_t)moduleKindOf(formatCode); }

int32_t pavoCoveringBox(int64_t width, int64_t height, int64_t wantedWidth, int64_t wantedHeight)
{
    // Zero is the answer for sizes that make no sense, which also keeps them from reaching
    // coveringFactor.
    if (width < 1 || height < 1 || wantedWidth < 1 || wantedHeight < 1) return 0;
    return coveringFactor(width, height, wantedWidth, wantedHeight);
}

const char *pavoModuleResultText(int32_t code) { return fltResultText(code); }

const char *pavoCodecResultText(int32_t code) { return faxResultText(code); }

int32_t pavoResultText(int32_t code, char *text, int32_t size)
{
    try {
        const std::string said = pavohost::resultText(code);
        // The full length is returned whatever was kept, so a host can call with no buffer to
        // learn it, then again with one byte more. A text of 10 bytes in a buffer of 4 keeps 3 and
        // a NUL, and returns 10.
        if (text && size > 0) {
            const size_t kept = std::min(said.size(), (size_t)size - 1);
            std::memcpy(text, said.data(), kept);
            text[kept] = '\0';
        }
        return (int32_t)said.size();
    } catch (...) {
        if (text && size > 0) text[0] = '\0';
        return 0;
    }
}

int32_t pavoDefaultOptions(PavoOptions *options)
{
    // All zero but for the size, as zero is what readOptions takes for "not given". The host must
    // set size in its own record before this call too, since toHost checks it.
    PavoOptions defaults{};
    defaults.size = sizeof defaults;
    return toHost(options, defaults);
}

// --- Conversions ----------------------------------------------------------------------------

int32_t pavoCheck(const char *output, int32_t inputs, const PavoOptions *options,
                  PavoOutcome **outcome)
{
    try {
        // Judges the request without touching a file: the inputs are just a count, and openRecord
        // is not called, so a manifest is not opened and the rules on manifest and verify are left
        // to the conversion.
        Request request;
        if (Refusal refusal = readRequest(options, output, inputs, request)) {
            if (refusal.file.empty() && output) refusal.file = output;
            return giveRefusal(refusal, outcome);
        }
        return give(new (std::nothrow) PavoOutcome, outcome);
    } catch (...) {
        return give(nullptr, outcome);
    }
}

int32_t pavoConvert(const char *const *inputs, int32_t count, const PavoOutput *output,
                    const PavoOptions *options, PavoOutcome **outcome)
{
    // Declared outside the try so that the handlers can still name the output; it is empty until
    // readOutput has succeeded.
    std::string shown;
    try {
        noteHostUmask();
        Target target;
        // The output is read first because the later refusals name it, and because its name may
        // tell the kind.
        if (Refusal refusal = readOutput(output, target)) return giveRefusal(refusal, outcome);
        shown = target.shown;
        std::vector<std::string> names;
        if (!inputNames(inputs, count, names))
            return giveRefusal({shown, "an input has no name"}, outcome);
        Request request;
        // openRecord comes second: it needs the manifest's path from the options, and should open
        // nothing for a request that is already refused.
        Refusal refusal = readRequest(options, target.kindName.c_str(), count, request);
        if (!refusal) refusal = openRecord(request, true, target.fd >= 0);
        if (refusal) {
            if (refusal.file.empty()) refusal.file = shown;
            return giveRefusal(refusal, outcome);
        }
        const Kind kind = *request.kind;
        Outcome done = convertInto(target, kind, [&](const Destination &destination) {
            return convert(names, destination, kind, request.options);
        });
        // The header sets go along so that keep can trace a failure back to the record it is
        // about.
        return giveOutcome(done, request.options.headerSets, outcome);
    } catch (const std::bad_alloc &) {
        return give(nullptr, outcome);
    } catch (const std::exception &error) {
        return giveFailure(shown, error.what(), outcome);
    }
}

int32_t pavoConvertImage(const PavoImage *given, const PavoOutput *output,
                         const PavoOptions *options, PavoOutcome **outcome)
{
    std::string shown;
    try {
        noteHostUmask();
        Target target;
        if (Refusal refusal = readOutput(output, target)) return giveRefusal(refusal, outcome);
        shown = target.shown;
        PavoImage image;
        if (!fromHost(given, image))
            return giveRefusal({shown, "the image is not given, or its size is not set"}, outcome);
        const std::string name = image.name && *image.name ? image.name : IMAGE_NAME;
        Request request;
        Refusal refusal = readRequest(options, target.kindName.c_str(), 1, request);
        // A raster in memory is not a file, so this refuses manifest and verify and has nothing to
        // open.
        if (!refusal) refusal = openRecord(request, false, target.fd >= 0);
        if (!refusal) refusal = checkImage(image);
        Bitmap bitmap;
        // After checkImage, which vouches for the pairs' array and the sizes used here. The
        // records go straight into the bitmap, whose pixels are filled in below.
        if (!refusal) refusal = recordsOf(image, request.options.headerSets, bitmap.calsRecords);
        if (refusal) {
            if (refusal.file.empty()) refusal.file = shown;
            return giveRefusal(refusal, outcome);
        }
        // Getting the pixels can fail for want of memory, and that is a failure about the image,
        // so it is named by the image and not by the output.
        if (Problem problem = bitmapOf(image, bitmap); !problem.empty())
            return giveFailure(name, problem, outcome);
        const Kind kind = *request.kind;
        Outcome done = convertInto(target, kind, [&](const Destination &destination) {
            // The bitmap is given up here, so nothing after the conversion may use it.
            return convertImage(std::move(bitmap), name, destination, kind, request.options);
        });
        return giveOutcome(done, request.options.headerSets, outcome);
    } catch (const std::bad_alloc &) {
        return give(nullptr, outcome);
    } catch (const std::exception &error) {
        return giveFailure(shown, error.what(), outcome);
    }
}

int32_t pavoConvertIntoFolder(const char *input, const char *folder, const PavoOptions *options,
                              PavoOutcome **outcome)
{
    const std::string shown = folder ? folder : "";
    try {
        noteHostUmask();
        if (!input || !*input || !folder || !*folder)
            return giveRefusal({shown, "name the input and the folder"}, outcome);
        Request request;
        // No output name is passed, so the kind has to be named in the options: a folder has no
        // extension to tell it.
        Refusal refusal = readRequest(options, nullptr, 1, request);
        if (!refusal) refusal = openRecord(request, true, false);
        if (refusal) {
            if (refusal.file.empty()) refusal.file = shown;
            return giveRefusal(refusal, outcome);
        }
        std::vector<Outcome> done =
            convertIntoFolder(fileNamed(input), folder, *request.kind, request.options);
        // next points at the link to fill, at first the head itself and then the last outcome's
        // own, so the chain keeps the order of the results with no special case for the first.
        PavoOutcome *first = nullptr, **next = &first;
        int32_t worst = PAVO_DONE;
        for (const Outcome &each : done) {
            PavoOutcome *made = new (std::nothrow) PavoOutcome;
            if (!made) {
                // The outcomes chained so far are freed, as the host gets none of them.
                pavoOutcomeFree(first);
                return give(nullptr, outcome);
            }
            keep(each, request.options.headerSets, *made);
            // A failure replaces anything, and an incomplete result replaces a success alone:
            // done, failed, incomplete gives PAVO_FAILED.
            if (made->status == PAVO_FAILED || (made->status == PAVO_INCOMPLETE && worst == PAVO_DONE))
                worst = made->status;
            *next = made;
            next = &made->next;
        }
        if (!first) return give(nullptr, outcome);
        give(first, outcome);
        // The call's status is the worst of the chain, while pavoOutcomeStatus on the first
        // outcome tells of that one alone.
        return worst;
    } catch (const std::bad_alloc &) {
        return give(nullptr, outcome);
    } catch (const std::exception &error) {
        return giveFailure(shown, error.what(), outcome);
    }
}

int32_t pavoPreview(const char *input, const PavoOptions *given, PavoOutcome **outcome)
{
    const std::string shown = input ? input : "";
    try {
        if (!input || !*input) return giveRefusal({shown, "no input given"}, outcome);
        PavoOptions options;
        // The options are read here and not by readRequest, which would insist on an output's
        // kind; a kind that is given is ignored.
        if (!fromHost(given, options))
            return giveRefusal({shown, "the options are not given, or their size is not set"},
                               outcome);
        Request request;
        Refusal refusal = readOptions(options, request);
        if (!refusal) refusal = openRecord(request, false, false);
        // These would have no effect on a grey image in memory, so they are refused rather than
        // passed over in silence.
        if (!refusal && (options.headerCount || options.threshold || options.quality))
            refusal = {{}, "header, threshold and quality are for an output written; a preview "
                           "in memory is grey as it is"};
        if (refusal) {
            refusal.file = shown;
            return giveRefusal(refusal, outcome);
        }
        // With neither fit nor scale given the page is shown at a scale of 1, so that the engine
        // is always asked for a preview.
        if (!request.options.preview.active()) request.options.preview.scale = 1;
        GreyImage grey;
        Outcome done = previewInto(fileNamed(input), request.options, grey);
        PavoOutcome *made = new (std::nothrow) PavoOutcome;
        if (!made) return give(nullptr, outcome);
        keep(done, {}, *made);
        // An incomplete page still has its pixels, so the host gets them with the warnings; a
        // failed one has none to show.
        made->hasGrey = done.status != Outcome::Failed;
        if (made->hasGrey) made->grey = std::move(grey);
        return give(made, outcome);
    } catch (const std::bad_alloc &) {
        return give(nullptr, outcome);
    } catch (const std::exception &error) {
        return giveFailure(shown, error.what(), outcome);
    }
}

// --- Outcomes -------------------------------------------------------------------------------

int32_t pavoOutcomeStatus(const PavoOutcome *outcome)
{
    // A null outcome has a status too, so a host may ask without checking first.
    return outcome ? outcome->status : PAVO_ERR_REQUEST;
}

int32_t pavoOutcomeFailure(const PavoOutcome *outcome, PavoFailure *failure)
{
    if (!outcome || !outcome->failed) return PAVO_ERR_REQUEST;
    PavoFailure said{};
    // Borrowed from the outcome, like the other texts and pixels handed out below: they last until
    // pavoOutcomeFree, and a host that needs them longer copies them.
    said.file = outcome->failure.file.c_str();
    said.page = outcome->failurePage;
    said.text = outcome->failure.text.c_str();
    said.code = outcome->failure.code;
    said.headerSet = outcome->headerSet;
    said.recordsResult = outcome->recordsResult;
    return toHost(failure, said);
}

int32_t pavoOutcomeWarningCount(const PavoOutcome *outcome)
{
    return outcome ? (int32_t)outcome->warnings.size() : 0;
}

int32_t pavoOutcomeWarning(const PavoOutcome *outcome, int32_t index, PavoWarning *warning)
{
    // The sign is tested before the cast, which would turn a negative index into a huge one. The
    // calls below that take an index do the same.
    if (!outcome || index < 0 || (size_t)index >= outcome->warnings.size()) return PAVO_ERR_REQUEST;
    const PavoOutcome::Said &notice = outcome->warnings[(size_t)index];
    PavoWarning said{};
    said.file = notice.file.c_str();
    said.text = notice.text.c_str();
    said.code = notice.code;
    return toHost(warning, said);
}

int32_t pavoOutcomePageCount(const PavoOutcome *outcome)
{
    return outcome ? (int32_t)outcome->pages.size() : 0;
}

int32_t pavoOutcomePage(const PavoOutcome *outcome, int32_t index, PavoPage *page)
{
    if (!outcome || index < 0 || (size_t)index >= outcome->pages.size()) return PAVO_ERR_REQUEST;
    const PageFacts &facts = outcome->pages[(size_t)index];
    PavoPage said{};
    said.kind = kindName(facts.kind).data();
    said.width = facts.width;
    said.height = facts.height;
    said.xDpi = facts.resolution.x;
    said.yDpi = facts.resolution.y;
    said.viewPerspective = facts.viewPerspective;
    said.incomplete = facts.incomplete;
    said.pages = facts.pages;
    return toHost(page, said);
}

int32_t pavoOutcomeWrittenCount(const PavoOutcome *outcome)
{
    return outcome ? (int32_t)outcome->written.size() : 0;
}

const char *pavoOutcomeWritten(const PavoOutcome *outcome, int32_t index)
{
    if (!outcome || index < 0 || (size_t)index >= outcome->written.size()) return nullptr;
    return outcome->written[(size_t)index].c_str();
}

int32_t pavoOutcomeSkippedCount(const PavoOutcome *outcome)
{
    return outcome ? (int32_t)outcome->skipped.size() : 0;
}

const char *pavoOutcomeSkipped(const PavoOutcome *outcome, int32_t index)
{
    if (!outcome || index < 0 || (size_t)index >= outcome->skipped.size()) return nullptr;
    return outcome->skipped[(size_t)index].c_str();
}

int32_t pavoOutcomeGrey(const PavoOutcome *outcome, PavoGrey *grey)
{
    // An outcome that is not a successful preview is refused here, before the record is touched.
    if (!outcome || !outcome->hasGrey) return PAVO_ERR_REQUEST;
    const GreyImage &image = outcome->grey;
    PavoGrey said{};
    said.width = image.width;
    said.height = image.height;
    said.pixels = image.pixels.data();
    said.xDpi = image.resolution.x;
    said.yDpi = image.resolution.y;
    said.viewPerspective = image.viewPerspective;
    said.incomplete = image.incomplete;
    return toHost(grey, said);
}

const PavoOutcome *pavoOutcomeNext(const PavoOutcome *outcome)
{
    // Null at the end of the chain and for a null outcome, so a loop over a folder's outcomes
    // needs one test.
    return outcome ? outcome->next : nullptr;
}

void pavoOutcomeFree(PavoOutcome *outcome)
{
    while (outcome) {
        // Read before the delete, as the link goes with its outcome. This frees everything from
        // the given outcome on, so a host passes the first one, once, and not those it reached by
        // pavoOutcomeNext. Null is allowed and does nothing.
        PavoOutcome *next = outcome->next;
        delete outcome;
        outcome = next;
    }
}
