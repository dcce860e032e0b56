// What the output's kind cannot hold, changed or refused before anything is written.
#pragma once

#include <string>
#include <vector>

#include "bitmap.h"
#include "kinds.h"

namespace pavo {

// Sizes beyond the kind's limits are refused; a width tiled G4 cannot store is padded with
// white, and a view perspective it cannot keep is dropped, each with a warning.
Problem fitForOutput(Bitmap &image, Kind to, const std::string &output,
                     std::vector<std::string> &warnings);

// A resolution the output cannot store is clamped to what it can, with a warning, or with
// strict refused. An unknown one is what the kind reads back a blank field as, where it has
// no way to say "unknown".
Problem fitResolution(Bitmap &image, Kind to, bool strict, const std::string &output,
                      std::vector<std::string> &warnings);

} // namespace pavo
