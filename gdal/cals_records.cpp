#include "cals_records.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "cals_header_records.h"
#include "cpl_error.h"
#include "cpl_string.h"
#include "host_module.h"
#include "host_output.h"

namespace pavogdal {

namespace {

bool readAll(int fd, uint8_t *to, size_t size, size_t &got)
{
    got = 0;
    while (got < size) {
        ssize_t n = pread(fd, to + got, size - got, (off_t)got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += (size_t)n;
    }
    return true;
}

int32_t checkItem(const std::pair<std::string, std::string> &item)
{
    if (item.first.find('\0') != std::string::npos || item.second.find('\0') != std::string::npos)
        return CALS_RECORDS_BAD_VALUE;
    return calsCheckRecord(item.first.c_str(), item.second.c_str());
}

} // namespace

CalsItems readCalsItems(const std::string &name)
{
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    uint8_t header[CALS_HEADER_BYTES];
    size_t got = 0;
    bool read = readAll(fd, header, sizeof header, got);
    close(fd);
    if (!read || got == 0 || header[0] == CALS_BARE_DOCUMENT_BYTE) return {};
    CalsItems items;
    for (int32_t number = 0; number < CALS_HEADER_RECORDS; number++) {
        CalsRecordParts parts;
        if (!calsSplitRecord(header, (int32_t)got, number, &parts)) break;
        if (number == 0 && parts.role < 0) return {}; // no CALS header
        if (parts.keywordLength == 0) continue;
        const char *record = (const char *)header + number * CALS_RECORD_BYTES;
        std::string keyword(record + parts.keywordStart, (size_t)parts.keywordLength);
        bool seen = false;
        for (const auto &item : items)
            if (item.first == keyword) seen = true;
        if (!seen)
            items.emplace_back(keyword,
                               std::string(record + parts.valueStart, (size_t)parts.valueLength));
    }
    return items;
}

bool headerForCopy(const char *path, char **sourceDomain, char **options, CalsItems &given,
                   CalsItems &carried)
{
    for (char **option = options; option && *option; ++option) {
        char *key = nullptr;
        const char *value = CPLParseNameValue(*option, &key);
        if (key && value && EQUALN(key, HEADER_OPTION_PREFIX, strlen(HEADER_OPTION_PREFIX))) {
            std::string keyword = CPLString(key + strlen(HEADER_OPTION_PREFIX)).tolower();
            std::pair<std::string, std::string> item{keyword, value};
            if (int32_t result = checkItem(item); result != CALS_RECORDS_OK) {
                CPLError(CE_Failure, CPLE_IllegalArg, "%s: %s %s", path, key,
                         pavohost::recordsResultText(result).c_str());
                CPLFree(key);
                return false;
            }
            given.push_back(item);
        }
        CPLFree(key);
    }
    for (char **entry = sourceDomain; entry && *entry; ++entry) {
        char *key = nullptr;
        const char *value = CPLParseNameValue(*entry, &key);
        if (key && value) {
            std::pair<std::string, std::string> item{key, value};
            bool overridden = false;
            for (const auto &set : given)
                if (set.first == item.first) overridden = true;
            int32_t result = checkItem(item);
            if (result == CALS_RECORDS_OK && !overridden)
                carried.push_back(item);
            else if (result != CALS_RECORDS_OK && result != CALS_RECORDS_FIXED)
                CPLError(CE_Warning, CPLE_AppDefined,
                         "%s: the source's CALS record %s %s; left out", path, key,
                         pavohost::recordsResultText(result).c_str());
        }
        CPLFree(key);
    }
    return true;
}

std::string writeCalsItems(const char *path, const std::string &name, const CalsItems &given,
                           const CalsItems &carried)
{
    if (given.empty() && carried.empty()) return {};
    int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return "cannot open the file written (" + pavohost::systemReason(errno) + ")";
    uint8_t header[CALS_HEADER_BYTES];
    size_t got = 0;
    std::string why;
    if (!readAll(fd, header, sizeof header, got) || got != sizeof header)
        why = "cannot read back the header written";
    for (const auto &item : given) {
        if (!why.empty()) break;
        int32_t result = calsSetRecord(header, item.first.c_str(), item.second.c_str());
        if (result != CALS_RECORDS_OK)
            why = std::string(HEADER_OPTION_PREFIX) + CPLString(item.first).toupper() + " " +
                  pavohost::recordsResultText(result);
    }
    int dropped = 0;
    for (const auto &item : carried)
        if (why.empty() &&
            calsSetRecord(header, item.first.c_str(), item.second.c_str()) != CALS_RECORDS_OK)
            dropped++;
    if (why.empty() && dropped)
        CPLError(CE_Warning, CPLE_AppDefined,
                 "%s: %d of the source's CALS records left out: no blank record left", path,
                 dropped);
    if (why.empty() && pwrite(fd, header, sizeof header, 0) != (ssize_t)sizeof header)
        why = "could not write the file (" + pavohost::systemReason(errno) + ")";
    close(fd);
    return why;
}

} // namespace pavogdal
