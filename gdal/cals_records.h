// The CALS header's records in GDAL: shown in the metadata domain CALS (keyword=value, one item
// a record that is not blank; of two records of one keyword the first), and set on CreateCopy
// from the source's CALS domain and from the creation options HEADER_<KEYWORD>=value. Each record
// is taken apart and set by the header records library, the one parser the module reads with.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pavogdal {

constexpr const char *CALS_DOMAIN = "CALS";
constexpr const char *HEADER_OPTION_PREFIX = "HEADER_";

// keyword, value (Latin-1 bytes as read, or as given)
using CalsItems = std::vector<std::pair<std::string, std::string>>;

// The records of the CALS header at the start of the named file (which the module opens), in
// order; empty for a file without one (tiled G4, a bare document).
CalsItems readCalsItems(const std::string &name);

// What a CreateCopy sets: the source's CALS domain, less the image's own records (rtype,
// rorient, rpelcnt, rdensty) and those no record can hold, which are passed over with a warning;
// then the HEADER_ options, whose keyword is the option's rest in lower case. A HEADER_ option no
// record can hold is an error naming it (false).
bool headerForCopy(const char *path, char **sourceDomain, char **options, CalsItems &given,
                   CalsItems &carried);

// Sets the records over the header of the CALS file just saved under `name`: the given ones
// (failing when one finds no room), then the carried ones where room is left, those left out
// warned of about `path`. Empty text on success, else the reason.
std::string writeCalsItems(const char *path, const std::string &name, const CalsItems &given,
                           const CalsItems &carried);

} // namespace pavogdal
