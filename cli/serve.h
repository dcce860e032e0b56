// `pavocals serve`: the images under a folder served by the IIIF Image API.
#pragma once

#include <string>
#include <vector>

namespace pavo {

// Runs `pavocals serve [options] DIR` with the arguments after the command's name; returns the
// exit status once stopped.
int runServe(const std::vector<std::string> &args);

} // namespace pavo
