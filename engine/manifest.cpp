/*
 * Turns page entries into JSON lines and back, keeps them in a log that threads share, and checks
 * files against them. openManifest loads earlier lines into byOutput, and outputStands then hashes
 * the output and its inputs again to tell whether they still match. For a page just written,
 * readBackPage fills in the facts and the verdict, so it has to run before appendManifest puts the
 * entry into the log and into byOutput. openLock guards the table of open records, while each
 * record's own lock guards its maps and its appends.
 */
#include "manifest.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "header_records.h"
#include "json_text.h"
#include "image_io.h"
#include "sha256.h"
#include "source.h"
#include "write_all.h"

namespace pavo {

namespace {

// --- Writing a line ---------------------------------------------------------------------------

std::string jsonDpi(double dpi) { return dpi > 0 ? dpiNumber(dpi) : "null"; }

std::string jsonRecords(const ManifestEntry &entry)
{
    // Null says that the output keeps no records at all, which differs from a kind that can hold
    // them but has none set.
    return entry.holdsRecords ? recordsJson(entry.records) : "null";
}

// --- Reading a line back ----------------------------------------------------------------------

// The scalars of a line by their dotted names ("output.sha256"); arrays are passed over.
struct LineReader {
    // A reference, so the line must outlive the reader.
    const std::string &text;
    size_t at = 0;
    // A name met twice keeps its later value.
    std::map<std::string, std::string> scalars;

    void blanks()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    }
    // Skips blanks before it compares, and consumes the character only on a match, so a failed
    // call can be followed by a test for another one, as the loops in value do with a comma and
    // then a closing bracket.
    bool expect(char c)
    {
        blanks();
        if (at >= text.size() || text[at] != c) return false;
        ++at;
        return true;
    }
    // Reads a quoted string and undoes its escapes. It returns false when the text ends inside the
    // string or inside an escape, which is how a truncated line is refused.
    bool string(std::string &out)
    {
        if (!expect('"')) return false;
        out.clear();
        while (at < text.size() && text[at] != '"') {
            char c = text[at++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= text.size()) return false;
            char e = text[at++];
            if (e == 'u') {
                if (at + 4 > text.size()) return false;
                unsigned long code = strtoul(text.substr(at, 4).c_str(), nullptr, 16);
                at += 4;
                if (code > 0xff) return false; // the lines escape single bytes only
                out += (char)code;
            } else if (e == 'n') {
                out += '\n';
            } else if (e == 't') {
                out += '\t';
            } else {
                // An escaped quote or backslash stands for itself.
                out += e;
            }
        }
        // The loop stops at a closing quote or at the end of the text, and only the quote passes
        // here.
        return expect('"');
    }
    // Descends through one JSON value, building the dotted name on the way: from the empty name at
    // the root, key "input" and then key "path" give "input.path". It must consume the whole value
    // even when nothing is stored, because the caller looks for a comma or a closing bracket right
    // after it.
    bool value(const std::string &name, int depth)
    {
        blanks();
        // The depth limit bounds the recursion, so a deeply nested foreign line is refused instead
        // of using up the stack.
        if (at >= text.size() || depth > 8) return false;
        char c = text[at];
        if (c == '{') {
            ++at;
            if (expect('}')) return true;
            do {
                std::string key;
                if (!string(key) || !expect(':')) return false;
                if (!value(name.empty() ? key : name + "." + key, depth + 1)) return false;
            } while (expect(','));
            return expect('}');
        }
        if (c == '[') {
            ++at;
            if (expect(']')) return true;
            do {
                // The "[]" put into the name marks everything beneath the array, however deep, and
                // the two tests for it below keep those scalars out of the map.
                if (!value(name + "[]", depth + 1)) return false;
            } while (expect(','));
            return expect(']');
        }
        if (c == '"') {
            std::string s;
            if (!string(s)) return false;
            if (name.find("[]") == std::string::npos) scalars[name] = s;
            return true;
        }
        // A number, true, false or null is kept as its raw text up to the next delimiter. One that
        // runs to the end of the text has lost its closing brace, so the line fails.
        size_t end = text.find_first_of(",}] \t", at);
        if (end == std::string::npos || end == at) return false;
        if (name.find("[]") == std::string::npos) scalars[name] = text.substr(at, end - at);
        at = end;
        return true;
    }
};

// Nanoseconds in one integer, so that two changes within the same second can still be told apart
// where the file system records them.
int64_t modifiedOf(const struct stat &about)
{
    return (int64_t)about.st_mtim.tv_sec * 1000000000 + about.st_mtim.tv_nsec;
}

std::mutex openLock;
std::map<std::string, std::weak_ptr<Manifest>> &openManifests()
{
    // Weak pointers let a record close its descriptor once the last conversion using it lets go. A
    // later openManifest for that path then finds an expired entry and reads the file afresh.
    static std::map<std::string, std::weak_ptr<Manifest>> open;
    return open;
}

// Null until a test sets it, and callWrittenHook then does nothing.
WrittenHook writtenHook = nullptr;

Problem writeText(int fd, const std::string &text)
{
    // iovec has no const form; the bytes are only read.
    iovec piece{const_cast<char *>(text.data()), text.size()};
    if (!writeAll(fd, &piece, 1)) return systemReason(errno);
    return {};
}

// The same pixels, whatever the rows' padding and the bits past the width.
bool samePixels(const Bitmap &a, const Bitmap &b)
{
    if (a.width != b.width || a.height != b.height) return false;
    const size_t whole = (size_t)a.width / 8;
    // Masks the used high bits of a row's last, partly filled byte. For a width of 13, whole is 1
    // and the mask is 0xf8, the top five bits. When the width is a multiple of 8 there is no such
    // byte, and the loop must not touch the one at index whole, which would lie past the row's
    // pixels.
    const uint8_t tail = (uint8_t)(0xff << (8 - a.width % 8));
    for (int32_t y = 0; y < a.height; ++y) {
        if (std::memcmp(a.row(y), b.row(y), whole) != 0) return false;
        if (a.width % 8 && ((a.row(y)[whole] ^ b.row(y)[whole]) & tail)) return false;
    }
    return true;
}

} // namespace

Manifest::~Manifest()
{
    // Also closes the file when openManifest gives up after opening it.
    if (fd >= 0) close(fd);
}

// Gives the line without its newline, which appendManifest adds. The nested key names are the
// dotted names readManifestLine looks up, so renaming one here without the other makes lines
// already written unreadable.
std::string manifestLine(const ManifestEntry &e)
{
    std::string line = "{\"input\":{\"path\":" + jsonString(e.inputPath) +
                       ",\"page\":" + std::to_string(e.inputPage) +
                       ",\"bytes\":" + std::to_string(e.inputBytes) +
                       ",\"sha256\":" + jsonString(e.inputSha256) + "}";
    line += ",\"output\":{\"path\":" + jsonString(e.outputPath) +
            ",\"page\":" + std::to_string(e.outputPage) + ",\"kind\":" +
            jsonString(std::string(kindName(e.outputKind))) +
            ",\"bytes\":" + std::to_string(e.outputBytes) +
            ",\"sha256\":" + jsonString(e.outputSha256) + "}";
    line += ",\"width\":" + std::to_string(e.width) + ",\"height\":" + std::to_string(e.height) +
            ",\"xDpi\":" + jsonDpi(e.resolution.x) + ",\"yDpi\":" + jsonDpi(e.resolution.y) +
            ",\"viewPerspective\":" + std::to_string(e.viewPerspective);
    line += ",\"records\":" + jsonRecords(e);
    line += ",\"pixels\":{\"read\":" + jsonString(e.pixelsRead) +
            ",\"written\":" + jsonString(e.pixelsWritten) + "}";
    line += ",\"verified\":" + std::string(e.verified ? "true" : "false");
    line += ",\"warnings\":[";
    for (size_t i = 0; i < e.warnings.size(); ++i)
        line += (i ? "," : "") + jsonString(e.warnings[i]);
    return line + "]}";
}

// Recovers what outputStands compares, plus the pixel hashes and the verdict. Size, resolution,
// perspective, records and warnings are not read back and keep their defaults. On false the entry
// may be half filled and has to be discarded.
bool readManifestLine(const std::string &line, ManifestEntry &entry)
{
    LineReader reader{line, 0, {}};
    if (!reader.value("", 0)) return false;
    const auto &s = reader.scalars;
    // Leaves the target as it was when the name is missing, so optional fields keep their
    // defaults.
    auto text = [&](const char *name, std::string &out) {
        auto found = s.find(name);
        if (found == s.end()) return false;
        out = found->second;
        return true;
    };
    auto number = [&](const char *name, uint64_t &out) {
        std::string digits;
        if (!text(name, digits) || digits.empty()) return false;
        char *end = nullptr;
        out = strtoull(digits.c_str(), &end, 10);
        // The whole text must be digits that strtoull accepts: "12x" and "1.5" stop early and are
        // refused.
        return *end == '\0';
    };
    uint64_t inputPage = 0, outputPage = 0;
    std::string kind;
    if (!text("input.path", entry.inputPath) || !number("input.page", inputPage) ||
        !number("input.bytes", entry.inputBytes) || !text("input.sha256", entry.inputSha256) ||
        !text("output.path", entry.outputPath) || !number("output.page", outputPage) ||
        !text("output.kind", kind) || !number("output.bytes", entry.outputBytes) ||
        !text("output.sha256", entry.outputSha256))
        return false;
    std::optional<Kind> known = kindFromName(kind);
    // The range is tested before the casts below. A page written as -1 wraps to a huge unsigned
    // value in strtoull and is caught by the upper bound.
    if (!known || inputPage < 1 || outputPage < 1 || inputPage > INT32_MAX ||
        outputPage > INT32_MAX)
        return false;
    entry.outputKind = *known;
    entry.inputPage = (int32_t)inputPage;
    entry.outputPage = (int32_t)outputPage;
    // These results are ignored on purpose: a line without pixel hashes or a verdict is still
    // accepted.
    text("pixels.read", entry.pixelsRead);
    text("pixels.written", entry.pixelsWritten);
    std::string verified;
    entry.verified = text("verified", verified) && verified == "true";
    return true;
}

std::shared_ptr<Manifest> openManifest(const std::string &path, Problem &problem)
{
    // Held through the whole load, so two threads asking for the same path cannot both open and
    // read it; the second waits and gets the first one's record.
    std::lock_guard<std::mutex> hold(openLock);
    if (std::shared_ptr<Manifest> open = openManifests()[path].lock()) return open;
    auto manifest = std::make_shared<Manifest>();
    manifest->path = path;
    // O_APPEND sends each write to the current end of the file, whatever other processes have
    // added. Reading below uses pread with its own offsets.
    manifest->fd = open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (manifest->fd < 0) {
        problem = "cannot open the manifest (" + systemReason(errno) + ")";
        return nullptr;
    }
    struct stat about;
    if (fstat(manifest->fd, &about) != 0 || !S_ISREG(about.st_mode)) {
        problem = "the manifest is not a regular file";
        return nullptr;
    }
    std::string text((size_t)about.st_size, '\0');
    for (size_t got = 0; got < text.size();) {
        ssize_t n = pread(manifest->fd, text.data() + got, text.size() - got, (off_t)got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file became shorter after fstat, which counts as a failure too.
        if (n <= 0) {
            problem = "cannot read the manifest (" + systemReason(errno) + ")";
            return nullptr;
        }
        got += (size_t)n;
    }
    // Lines of other writers, and a last line cut short, are passed over.
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // Text after the last newline is never parsed.
        if (end == std::string::npos) break;
        ManifestEntry entry;
        if (readManifestLine(text.substr(at, end - at), entry))
            manifest->byOutput[entry.outputPath].push_back(std::move(entry));
        at = end + 1;
    }
    // A record that ends mid-line (a run cut short) gets its next line on a line of its own.
    if (!text.empty() && text.back() != '\n' && !writeText(manifest->fd, "\n").empty()) {
        problem = "cannot write the manifest (" + systemReason(errno) + ")";
        return nullptr;
    }
    // Registered only after everything succeeded, so a failed open is tried again by the next
    // caller.
    openManifests()[path] = manifest;
    return manifest;
}

// Hashes an input, or reuses the hash taken earlier in the run when size and modification time are
// unchanged. Standard input has no file to compare, so it is hashed from memory and not cached.
Problem inputFixity(Manifest &manifest, const Input &input, Fixity &fixity)
{
    if (input.fromStandardInput()) {
        fixity.bytes = input.length;
        fixity.sha256 = sha256Hex(input.bytes.data.get(), input.length);
        return {};
    }
    struct stat about;
    if (fstat(input.fd, &about) != 0) return "cannot read the file (" + systemReason(errno) + ")";
    {
        std::lock_guard<std::mutex> hold(manifest.lock);
        auto known = manifest.inputs.find(input.name);
        if (known != manifest.inputs.end() && known->second.bytes == (uint64_t)about.st_size &&
            known->second.modified == modifiedOf(about)) {
            fixity = known->second;
            return {};
        }
    }
    // Hashing runs without the lock, so a large file does not hold up other threads. Two threads
    // may hash the same input at once, and the later result replaces the earlier.
    if (Problem problem = sha256File(input.fd, fixity.sha256, fixity.bytes); !problem.empty())
        return problem;
    // The time comes from the fstat made before hashing. If the file is modified meanwhile, its
    // new time no longer matches the cached one and the next call hashes it again.
    fixity.modified = modifiedOf(about);
    std::lock_guard<std::mutex> hold(manifest.lock);
    manifest.inputs[input.name] = fixity;
    return {};
}

bool outputStands(Manifest &manifest, const std::string &output,
                  const std::vector<std::string> &inputs, const std::optional<int32_t> &page)
{
    std::vector<ManifestEntry> lines;
    {
        std::lock_guard<std::mutex> hold(manifest.lock);
        auto found = manifest.byOutput.find(output);
        if (found == manifest.byOutput.end()) return false;
        // Copied so that the slow hashing below runs unlocked while appendManifest may extend the
        // original vector.
        lines = found->second;
    }
    // The last line of each of the output's pages is the one that holds.
    std::map<int32_t, ManifestEntry> pages;
    for (ManifestEntry &line : lines)
        pages[line.outputPage] = std::move(line);
    // Page numbers start at 1 and are distinct in the map, so the highest equals the count only
    // when none is missing. Pages 1 and 3 give a count of 2 and a highest of 3, and the output
    // does not stand.
    if (pages.empty() || pages.rbegin()->first != (int32_t)pages.size()) return false;
    std::vector<std::string> named;
    for (const auto &[number, line] : pages) {
        // Runs of pages from one input collapse to one name: pages from a, a, b give the list a, b
        // to compare with the inputs asked for.
        if (named.empty() || named.back() != line.inputPath) named.push_back(line.inputPath);
        // The argument counts from 0 and the line from 1, so page 2 must match an inputPage of 3.
        if (page && line.inputPage != *page + 1) return false;
    }
    if (named != inputs) return false;
    std::string sha;
    uint64_t bytes = 0;
    const ManifestEntry &first = pages.begin()->second;
    if (!sha256Path(output, sha, bytes).empty() || bytes != first.outputBytes ||
        sha != first.outputSha256)
        return false;
    for (const auto &[number, line] : pages) {
        // Standard input cannot be read a second time to compare it, so such an output never
        // stands.
        if (line.inputPath == STANDARD_STREAM) return false;
        // Several pages from one input cost one hash, since inputFixity finds it cached after the
        // first.
        Input input;
        Fixity fixity;
        if (!openInput(line.inputPath, input, nullptr).empty() ||
            !inputFixity(manifest, input, fixity).empty() || fixity.bytes != line.inputBytes ||
            fixity.sha256 != line.inputSha256)
            return false;
    }
    return true;
}

// The file is written before the map is updated, so a failed write leaves byOutput without lines
// that were never recorded.
Problem appendManifest(Manifest &manifest, const std::vector<ManifestEntry> &entries)
{
    std::string lines;
    for (const ManifestEntry &entry : entries)
        lines += manifestLine(entry) + "\n";
    std::lock_guard<std::mutex> hold(manifest.lock);
    // One write for the file's lines, at the end of whatever other writers appended.
    if (Problem problem = writeText(manifest.fd, lines); !problem.empty())
        return manifest.path + ": cannot write the manifest (" + problem + ")";
    for (const ManifestEntry &entry : entries)
        manifest.byOutput[entry.outputPath].push_back(entry);
    return {};
}

// Works from the file on disk, not from what the writer held. With verify, the pixels are compared
// directly where expected supplies them; otherwise entry.pixelsWritten must already be set by the
// caller.
Problem readBackPage(const std::string &path, int32_t page, bool verify, bool grey,
                     ManifestEntry &entry, const PagePixels &expected, bool hashFile)
{
    JobMemory job;
    Source source;
    if (Problem problem = openSource(path, source, &job); !problem.empty())
        return "cannot read back the file written: " + problem;
    // Hashes the same open descriptor that is decoded below, so hash and pixels describe one file.
    // Without hashFile the entry's output size and hash stay as they are.
    if (hashFile)
        if (Problem problem = sha256File(source.input.fd, entry.outputSha256, entry.outputBytes);
            !problem.empty())
            return problem;
    const KindInfo &reader = *source.reader;
    ImageHeader header;
    Bitmap none;
    ReadOptions options;
    options.page = page;
    // Wanted for its header. No admit callback is set here, and readModuleFile, for one, returns
    // before decoding when it has none.
    if (Problem problem = reader.read(source.input, header, none, options); !problem.empty())
        return "cannot read back the file written: " + problem;
    entry.width = (int32_t)header.width;
    entry.height = (int32_t)header.height;
    entry.resolution = header.resolution;
    entry.viewPerspective = header.viewPerspective;
    entry.records = header.calsRecords;
    // A module kind counts as holding records even when none were found, so its line shows them
    // instead of null.
    entry.holdsRecords = reader.module || !header.calsRecords.empty();
    // Cleared first, so that no failure below can leave an earlier verdict standing.
    entry.verified = false;
    if (!verify) return {};
    const Problem differ = "verify: the pixels read back differ from those written";
    std::string read;
    if (grey) {
        GreyImage back;
        if (Problem problem = readGreyPng(source.input, back, &job); !problem.empty())
            return "cannot read back the file written: " + problem;
        if (expected.grey) {
            if (back.width != expected.grey->width || back.height != expected.grey->height ||
                back.pixels != expected.grey->pixels)
                return differ;
            entry.verified = true;
            return {};
        }
        read = pixelsSha256(back);
    } else {
        Bitmap back;
        Kind kind;
        MemoryPlan memory{&job, false, false, nullptr};
        if (Problem problem = readBitmap(source, page, back, kind, Limits{}, memory, 0);
            !problem.empty())
            return "cannot read back the file written: " + problem;
        if (expected.bitmap) {
            // Padding and bits past the width may differ between writer and reader, hence
            // samePixels and not a plain comparison of the buffers.
            if (!samePixels(back, *expected.bitmap)) return differ;
            entry.verified = true;
            return {};
        }
        read = pixelsSha256(back);
    }
    // Reached only when the expected pixels were no longer in memory; both grey and bilevel pages
    // end up comparing hashes here.
    if (read != entry.pixelsWritten)
        return differ + " (SHA-256 " + read + ", not " + entry.pixelsWritten + ")";
    entry.verified = true;
    return {};
}

void setWrittenHook(WrittenHook hook) { writtenHook = hook; }

void callWrittenHook(const std::string &temporary)
{
    if (writtenHook) writtenHook(temporary);
}

} // namespace pavo
