// Text as a JSON string. A file name or a header record is bytes, not always UTF-8, so how the
// bytes from 0x80 up are written is the caller's to say; control characters are always escaped.
#pragma once

#include <string>
#include <string_view>

namespace pavo {

enum class JsonHighBytes {
    // Each as the \u escape of its Latin-1 reading, so that the string, encoded as Latin-1,
    // gives the bytes back.
    Latin1Escapes,
    // As they stand, for a page that shows names as UTF-8.
    AsTheyAre,
    // Valid UTF-8 as it stands, any other byte as its Latin-1 escape: a client reads the names
    // it can, and none is lost.
    Utf8Kept,
};

// `markupEscaped` writes < > & as \u escapes too, for JSON that a client may put into HTML.
std::string jsonString(std::string_view text, JsonHighBytes high = JsonHighBytes::Latin1Escapes,
                       bool markupEscaped = false);

} // namespace pavo
