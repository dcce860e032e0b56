// The record of a migration, as an archive keeps one beside what it converted (BagIt's fixity
// manifests are the model): a line of JSON for each page written, naming the input and the
// output with their sizes and SHA-256, the image's facts and records as the output holds them,
// a SHA-256 of the pixels as read and as written, and the warnings. Every face writes it through
// the engine, so that the lines are the same whoever converts. A run that finds an output's
// lines still true of the files (both unchanged) does not write it again.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bitmap.h"
#include "grey_image.h"
#include "input.h"
#include "kinds.h"

namespace pavo {

// One output page as its line says it.
struct ManifestEntry {
    std::string inputPath;
    int32_t inputPage = 1; // from 1
    uint64_t inputBytes = 0;
    std::string inputSha256;
    std::string outputPath;
    int32_t outputPage = 1; // from 1: its place in a document of pages
    Kind outputKind = Kind::Pbm;
    uint64_t outputBytes = 0;
    std::string outputSha256;
    int32_t width = 0;
    int32_t height = 0;
    Resolution resolution;
    int32_t viewPerspective = 1;
    CalsRecords records; // as the output holds them; none for a kind without records
    bool holdsRecords = false;
    std::string pixelsRead;    // SHA-256 of the input page's pixels as decoded (sha256.h)
    std::string pixelsWritten; // of the pixels the output should hold: after the stages
    bool verified = false;     // the output was read back and gave pixelsWritten
    std::vector<std::string> warnings;
    bool writtenGrey = false; // not in the line: the page was written as a grey preview
};

// A file's size and SHA-256, and what it was when they were taken.
struct Fixity {
    uint64_t bytes = 0;
    std::string sha256;
    int64_t modified = 0; // ns since the epoch
};

// An open record: its lines by output, those read when it was opened and those written since,
// and the inputs' fixity, taken once a run. Shared by every conversion of a run, in any thread.
struct Manifest {
    std::string path;
    int fd = -1; // open for appending
    std::mutex lock;
    std::map<std::string, std::vector<ManifestEntry>> byOutput;
    std::map<std::string, Fixity> inputs;
    ~Manifest();
};

// The record at `path`, made if missing, its lines read; the same record for the same path
// within a process. Null with the problem when it cannot be read or written.
std::shared_ptr<Manifest> openManifest(const std::string &path, Problem &problem);

std::string manifestLine(const ManifestEntry &entry);
// A line as manifestLine writes it; false for any other.
bool readManifestLine(const std::string &line, ManifestEntry &entry);

// The input's fixity, from its bytes (standard input's in memory).
Problem inputFixity(Manifest &manifest, const Input &input, Fixity &fixity);

// Whether the output's lines still hold: the output as they say, and every input as they say,
// those named `inputs` (in their order) and, when `page` is given, at that page (from 0).
bool outputStands(Manifest &manifest, const std::string &output,
                  const std::vector<std::string> &inputs, const std::optional<int32_t> &page);

// The lines appended, each whole, and kept for the run.
Problem appendManifest(Manifest &manifest, const std::vector<ManifestEntry> &entries);

// The pixels a written page should hold, where they are still in memory.
struct PagePixels {
    const Bitmap *bitmap = nullptr;
    const GreyImage *grey = nullptr;
};

// Page `page` (from 0) of a written file read back: its facts and records into the entry, and
// with `verify` its pixels, which must be `expected` where it is given, else hash to
// entry.pixelsWritten; a problem when they are not or the file cannot be read. A grey preview
// (grey: PNG's) is read back as grey. `hashFile`: the file's size and SHA-256 into the entry.
Problem readBackPage(const std::string &path, int32_t page, bool verify, bool grey,
                     ManifestEntry &entry, const PagePixels &expected = {}, bool hashFile = true);

// For tests: called with each written file's temporary name before it is read back.
using WrittenHook = void (*)(const std::string &temporary);
void setWrittenHook(WrittenHook hook);
void callWrittenHook(const std::string &temporary);

} // namespace pavo
