// Many inputs converted into one folder, several at a time.
#pragma once

#include <string>
#include <vector>

#include "convert.h"

namespace pavo {

struct BatchOptions {
    std::string folder;
    Kind to = Kind::Png;
    unsigned jobs = 1;
    bool progress = false; // draw a progress bar on standard error
};

// The output name in the folder: the input's name with the kind's extension.
std::string batchOutputName(const std::string &folder, const std::string &input, Kind to);

// Returns the exit status: 0 all converted, 1 some failed, 3 some incomplete.
int runBatch(const std::vector<std::string> &inputs, const BatchOptions &batch,
             const ConvertOptions &options);

// One failure or warning as the command prints it.
std::string messageLine(const std::string &text);

} // namespace pavo
