// Writing an output: to a descriptor as it goes (standard output, a host's stream), or to a named
// file that appears under its name complete or not at all (the host layer's replacement, with
// the temporary file named to the stop of a run while it exists).
#pragma once

#include <functional>
#include <string>

#include "host_output.h"
#include "outcome.h"

namespace pavo {

// The refusal of an existing output without --force.
Problem existingOutput();

// Where the output goes, checked first so that no work is done for an output that would be
// refused at the end: a failure about the output when it cannot be written there, or exists and
// `force` is not given.
Failure findTarget(const std::string &output, bool force, pavohost::OutputTarget &target);

// Writes the complete file to fd; what it fails with is about whatever file the failure names.
using WriteFile = std::function<Failure(int fd, const std::string &name)>;

// The file written under a temporary name beside the target and renamed to it; the writer's
// failure comes back as it is, the replacement's own name the output (as given) or its folder.
Failure writeReplacing(const std::string &output, const pavohost::OutputTarget &target, bool force,
                       const WriteFile &write);

} // namespace pavo
