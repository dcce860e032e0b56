// Writing the output: to standard output as it goes, or to a named file that appears under its
// name complete or not at all (the host layer's replacement, with the temporary file named to
// the signal handling while it exists).
#pragma once

#include <functional>
#include <string>

#include "bitmap.h"
#include "host_output.h"
#include "kinds.h"
#include "memory.h"

namespace pavo {

// The refusal of an existing output without --force.
Problem existingOutput();

// Writes the image as `to` into the target found for the output; failedFile is set to what a
// failure is about when that is not the output (its folder).
Problem writeReplacing(const pavohost::OutputTarget &target, const Bitmap &image, Kind to,
                       bool force, uint32_t workers, JobMemory &job, std::string &failedFile);

Problem writeToStandardOutput(const Bitmap &image, Kind to, uint32_t workers, JobMemory &job);

// The same for any writer of the output (a preview's grey), which writes to the target's
// descriptor.
using WriteFile = std::function<Problem(const WriteTarget &target)>;
Problem writeReplacingWith(const pavohost::OutputTarget &target, const WriteFile &write,
                           bool force, uint32_t workers, JobMemory &job, std::string &failedFile);
Problem writeToStandardOutputWith(const WriteFile &write, uint32_t workers, JobMemory &job);

} // namespace pavo
