// Headers made from record texts, for the CALS reader and writer tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace calsfix {

constexpr size_t RECORD = 128;

// The eleven records a header of ours begins with, for a 1728 x 2200 raster at 200 dpi in view
// perspective 1.
inline std::vector<std::string> writerRecords()
{
    return {"srcdocid: NONE",         "dstdocid: NONE",  "txtfilid: NONE", "figid: NONE",
            "srcgph: NONE",           "doccls: UNCLASS", "rtype: 1",       "rorient: 000,270",
            "rpelcnt: 001728,002200", "rdensty: 0200",   "notes: NONE"};
}

// Each text padded with spaces to 128 bytes (a text of 128 bytes or more is cut there), then
// blank records up to `recordCount`.
inline std::vector<uint8_t> header(const std::vector<std::string> &records, size_t recordCount = 16)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < recordCount; i++) {
        std::string text = i < records.size() ? records[i] : std::string();
        text.resize(RECORD, ' ');
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    return bytes;
}

} // namespace calsfix
