/*
 * Writes bytes as a quoted JSON string in one pass, where bytes from 0x80 up are copied or escaped
 * as the caller chose; utf8Length decides which runs may be copied under Utf8Kept.
 */
#include "json_text.h"

#include <cstdio>

namespace pavo {

namespace {

// The length of the valid UTF-8 sequence at `at`, or 0 where there is none.
size_t utf8Length(std::string_view text, size_t at)
{
    auto byte = [&](size_t i) { return (unsigned char)text[i]; };
    unsigned char c = byte(at);
    size_t length = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Lead bytes 0xc0 and 0xc1 could only begin overlong forms, and those above 0xf4 lie past
    // U+10FFFF.
    if (length == 0 || c < 0xc2 || c > 0xf4 || at + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(at + k) & 0xc0) != 0x80) return 0;
    return length;
}

} // namespace

std::string jsonString(std::string_view text, JsonHighBytes high, bool markupEscaped)
{
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = (unsigned char)text[i];
        if (c >= 0x80 && high != JsonHighBytes::Latin1Escapes) {
            size_t length = high == JsonHighBytes::AsTheyAre ? 1 : utf8Length(text, i);
            if (length) {
                out.append(text, i, length);
                // The loop's own ++i steps over the last byte.
                i += length - 1;
                continue;
            }
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c >= 0x7f ||
                   (markupEscaped && (c == '<' || c == '>' || c == '&'))) {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

} // namespace pavo
