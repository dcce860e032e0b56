// Bytes taken from a file (a record, a name in a PDF, a library's message about the file) as
// every message and listing shows them, so that no byte of a file can move a terminal's cursor,
// clear its screen or fake a line: printable ASCII as it stands, a backslash doubled, any other
// byte as \xHH.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pavo {

// `quote`, when given, is escaped with a backslash too, for text shown between such quotes.
inline std::string shownBytes(std::string_view text, char quote = 0)
{
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\\' || (quote && c == (unsigned char)quote)) {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20 || c > 0x7e) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// A whole line about a file as it reaches a terminal or a log: its control characters (C0,
// DEL, and C1 written as UTF-8) as \xHH, everything else as it stands, so that names and
// reasons already shown are not escaped twice and names in UTF-8 stay readable.
inline std::string controlsShown(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = (unsigned char)text[i];
        bool c1 = c == 0xc2 && i + 1 < text.size() && (unsigned char)text[i + 1] >= 0x80 &&
                  (unsigned char)text[i + 1] <= 0x9f;
        if (c < 0x20 || c == 0x7f || c1) {
            char hex[9];
            if (c1)
                snprintf(hex, sizeof hex, "\\x%02x\\x%02x", c, (unsigned char)text[++i]);
            else
                snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

} // namespace pavo
