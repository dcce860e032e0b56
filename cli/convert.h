// One file in, one file out: recognise the input by its content, read it, adjust it for the
// output, and write the output under a temporary name that is renamed only on success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "input.h"
#include "kinds.h"
#include "memory.h"

namespace pavo {

struct ConvertOptions {
    std::optional<int32_t> dpi; // replaces the input's resolution
    bool autoOrient = false;
    bool force = false;  // replace an existing output
    bool strict = false; // an incomplete image is a failure
    Limits limits;
    uint32_t codecThreads = 0; // 0: one per core
};

// What a file is, for `info`.
struct Description {
    Kind kind = Kind::Pbm;
    std::string formatName;
    int32_t formatCode = 0; // the module's code; 0 for the outside kinds
    int32_t width = 0;
    int32_t height = 0;
    int32_t dpi = 0;
    int32_t viewPerspective = 1;
};

Problem describeFile(const std::string &path, Description &description);

// Reads any kind the command knows from the opened input; the kind it found is given back.
Problem readImage(const Input &input, Bitmap &image, Kind &kind, const Limits &limits,
                  const MemoryPlan &memory, uint32_t codecThreads);

struct Outcome {
    enum Status { Done, Incomplete, Failed } status = Done;
    std::string file;                  // the file the failure is about
    Problem reason;                    // why it failed
    std::vector<std::string> warnings; // "FILE: text", each
};

// Either name may be "-": standard input (PBM, PNG, TIFF) or standard output (PBM, PNG).
Outcome convertFile(const std::string &input, const std::string &output, Kind to,
                    const ConvertOptions &options);

// A file name as messages show it: as it is, or, when it holds control characters, quoted as
// a shell's $'...' writes it, so that a name cannot break or fake a message line.
std::string shownName(const std::string &name);

} // namespace pavo
