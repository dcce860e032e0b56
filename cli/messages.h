// The command's messages: a file name as they and its JSON show it, and a line of its own.
#pragma once

#include <string>

namespace pavo {

// As it is, or, when it holds control characters, quoted as a shell's $'...' writes it, so that
// a name cannot break or fake a message line.
std::string shownName(const std::string &name);

// Text as a JSON string, control characters escaped. A file name or a header record is bytes,
// not always UTF-8: by default every byte from 0x80 up is written as the \u escape of its Latin-1
// reading, so that the string, encoded as Latin-1, gives the bytes back; a page that shows names
// takes them as they are, as UTF-8.
enum class JsonHighBytes { Latin1Escapes, AsTheyAre };
std::string jsonString(const std::string &text,
                       JsonHighBytes high = JsonHighBytes::Latin1Escapes);

// What the command says of an output a manifest's lines show unchanged.
constexpr const char SKIPPED_TEXT[] = "its manifest lines still hold: not written again";

// One failure or warning as the command prints it: "pavocals: TEXT" and a newline.
std::string messageLine(const std::string &text);

} // namespace pavo
