// Many inputs converted into one folder, several at a time, each by the engine, with a progress
// bar and a summary.
#pragma once

#include <string>
#include <vector>

#include "convert.h"
#include "kinds.h"
#include "options.h"

namespace pavo {

struct BatchOptions {
    std::string folder;
    Kind to = Kind::Png;
    unsigned jobs = 1;
    bool progress = false; // draw a progress bar on standard error
};

// Returns the exit status: 0 all converted, 1 some failed, 3 some incomplete.
int runBatch(const std::vector<std::string> &inputs, const BatchOptions &batch,
             const ConvertOptions &options);

// A failure as the command prints it: its file and its words.
std::string failureLine(const Failure &failure);

} // namespace pavo
