// The command's messages: a file name as they and its JSON show it, and a line of its own.
#pragma once

#include <string>

#include "json_text.h"

namespace pavo {

// As it is, or, when it holds control characters, quoted as a shell's $'...' writes it, so that
// a name cannot break or fake a message line.
std::string shownName(const std::string &name);

// What the command says of an output a manifest's lines show unchanged.
constexpr const char SKIPPED_TEXT[] = "its manifest lines still hold: not written again";

// One failure or warning as the command prints it: "pavocals: TEXT" and a newline.
std::string messageLine(const std::string &text);

} // namespace pavo
