// What a conversion tells the face that asked for it: whether it was done, what failed and where,
// and what it warned of. Every message is about a file (an input, an output, the output's folder)
// and, in a document of several pages, one of its pages; the face says them its own way (the
// command as "pavocals: FILE: text", Python as an exception and warnings).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap.h"
#include "kinds.h"

namespace pavo {

struct Failure {
    std::string file;  // what it is about
    int32_t page = -1; // the input's page (from 0) when the input has several; -1 otherwise
    Problem reason;    // empty: nothing failed

    explicit operator bool() const { return !reason.empty(); }
};

// A failure's words after its file: "page 2: damaged TIFF at row 40", the page named when it is
// one of several and the reason does not name it already.
std::string failureText(const Failure &failure);

// A warning: the conversion went on.
struct Notice {
    std::string file;
    std::string text;
};

// What was read of one page, before the stages changed it, for a host that reports it.
struct PageFacts {
    Kind kind = Kind::Pbm;
    int32_t width = 0;
    int32_t height = 0;
    Resolution resolution;
    int32_t viewPerspective = 1;
    bool incomplete = false;
    int32_t pages = 1; // of its input
};

struct Outcome {
    enum Status { Done, Incomplete, Failed } status = Done;
    Failure failure;                  // when Failed
    std::vector<Notice> warnings;     // in the order they arose
    std::vector<std::string> written; // the files made, in order
    std::vector<std::string> skipped; // outputs not written again: their manifest lines hold
    std::vector<PageFacts> read;      // the pages read, in order
};

// The outcome marked as failed for `failure`; a copy of it returned.
Outcome failed(Outcome &outcome, Failure failure);

} // namespace pavo
