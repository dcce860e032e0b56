// A file name as the command's messages show it.
#pragma once

#include <string>

namespace pavo {

// As it is, or, when it holds control characters, quoted as a shell's $'...' writes it, so that
// a name cannot break or fake a message line.
std::string shownName(const std::string &name);

} // namespace pavo
