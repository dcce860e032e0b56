// Writing the output: to standard output as it goes, or to a named file that appears under its
// name complete or not at all (the host layer's replacement, with the temporary file named to
// the signal handling while it exists).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "bitmap.h"
#include "host_output.h"
#include "kinds.h"
#include "memory.h"

namespace pavo {

// The refusal of an existing output without --force.
Problem existingOutput();

// Writes the image as `to` into the target found for the output.
// failedFile is set to what a failure is about when that is not the output (its folder); what
// the writer tells without failing goes to warnings, about the output, when given.
Problem writeReplacing(const pavohost::OutputTarget &target, const Bitmap &image, Kind to,
                       bool force, uint32_t workers, JobMemory &job, std::string &failedFile,
                       std::vector<std::string> *warnings = nullptr);

// The same with any writer of the temporary file, for outputs not made from a bitmap.
using WriteFile = std::function<Problem(int fd, const std::string &temporary)>;
Problem writeReplacingWith(const pavohost::OutputTarget &target, bool force, const WriteFile &write,
                           std::string &failedFile);

Problem writeToStandardOutput(const Bitmap &image, Kind to, uint32_t workers, JobMemory &job);

// The same for a writer of the output given a kind's target (a preview's grey): its job's
// memory and workers come with the descriptor.
using WriteTo = std::function<Problem(const WriteTarget &target)>;
Problem writeReplacingTo(const pavohost::OutputTarget &target, const WriteTo &write, bool force,
                         uint32_t workers, JobMemory &job, std::string &failedFile);
Problem writeToStandardOutputWith(const WriteTo &write, uint32_t workers, JobMemory &job);

} // namespace pavo
