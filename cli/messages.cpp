#include "messages.h"

#include <algorithm>
#include <cstdio>

#include "shown_bytes.h"

namespace pavo {

std::string shownName(const std::string &name)
{
    bool plain = std::none_of(name.begin(), name.end(),
                              [](unsigned char c) { return c < 0x20 || c == 0x7f; });
    if (plain) return name;
    // As a shell's $'...' quoting writes it, so that the name can be pasted back.
    std::string shown = "$'";
    for (unsigned char c : name) {
        switch (c) {
        case '\n': shown += "\\n"; break;
        case '\t': shown += "\\t"; break;
        case '\r': shown += "\\r"; break;
        case '\\': shown += "\\\\"; break;
        case '\'': shown += "\\'"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\x%02x", c);
                shown += escaped;
            } else {
                shown += (char)c;
            }
        }
    }
    return shown + "'";
}

std::string messageLine(const std::string &text)
{
    // The reasons carry words of the file (a PDF's names, a library's message); whatever
    // escaped their first escape stops here.
    return "pavocals: " + controlsShown(text) + "\n";
}

} // namespace pavo
