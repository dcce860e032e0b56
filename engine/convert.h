// One file in, one file out, the pipeline: the output's target checked, the input recognised and
// read (its size checked and its job admitted to the memory budget once, between its header and
// its pixels), turned upright if asked, fitted to what the output's kind holds, and written under
// a temporary name that is renamed only on success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "preview.h"
#include "kinds.h"

namespace pavo {

struct ConvertOptions {
    std::optional<int32_t> dpi; // replaces the input's resolution
    bool autoOrient = false;
    bool force = false;  // replace an existing output
    bool strict = false; // an incomplete image is a failure
    bool pdfa = false;   // a PDF output is PDF/A-2b
    Limits limits;
    // --threads: the workers of the codec (reading and writing G4), of the PNG deflate and of
    // the turn upright; 0: one per core.
    uint32_t workers = 0;
    // --page: the page of a document of pages (PDF, TIFF), from 0; without it the first, with a
    // warning when there are more.
    std::optional<int32_t> page;
    // --header: records set in a CALS output, over those carried from the input.
    std::vector<HeaderSet> headerSets;
    // --fit or --scale: a grey preview, written as it is to PNG and JPEG and, with --threshold,
    // made bilevel again for the other kinds.
    PreviewRequest preview;
    bool threshold = false;
    int quality = 90; // --quality of a JPEG
};

struct Outcome {
    enum Status { Done, Incomplete, Failed } status = Done;
    std::string file;                  // the file the failure is about
    Problem reason;                    // why it failed
    std::vector<std::string> warnings; // "FILE: text", each
};

// The outcome marked as failed, about `file`, for the reason; a copy of it returned.
Outcome failed(Outcome &outcome, const std::string &file, Problem reason);

// A conversion that failed for want of memory about `file`. Every large block is counted and
// taken without throwing; this is for a small one failing on a machine that has nothing left.
Outcome outOfMemoryOutcome(const std::string &file);

// Either name may be "-": standard input (PBM, PNG, TIFF) or standard output (PBM, PNG).
Outcome convertFile(const std::string &input, const std::string &output, Kind to,
                    const ConvertOptions &options);

// A converted page's name: for page 1 (from 0: 0) of 12, "out/set.cal" is "out/set-p001.cal";
// the number counts from 1 and has as many digits as the page count, and at least PAGE_DIGITS.
constexpr int PAGE_DIGITS = 3;
std::string pageOutputName(const std::string &output, int32_t page, int32_t pages);

// Every page of the input, each into its own output named by pageOutputName, or the one page of
// an input of one (or the page --page picks) into `output` itself. One outcome for each output.
std::vector<Outcome> convertEveryPage(const std::string &input, const std::string &output, Kind to,
                                      const ConvertOptions &options);

} // namespace pavo
