// Every input that ever broke something (fuzz/regressions/) and the hand-made seeds
// (fuzz/corpus/), run through the fuzz targets' checks: each must now pass cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_checks.h"

namespace {

namespace fs = std::filesystem;

struct Target {
    const char *name;
    std::string (*check)(const uint8_t *, size_t);
};

void PrintTo(const Target &t, std::ostream *os) { *os << t.name; }

class KeptInputs : public ::testing::TestWithParam<Target> {};

TEST_P(KeptInputs, PassEveryCheck)
{
    const Target &target = GetParam();
    int inputs = 0;
    for (const char *kept : {"regressions", "corpus"}) {
        fs::path dir = fs::path(PAVOCALS_SOURCE_DIR) / "fuzz" / kept / target.name;
        if (!fs::is_directory(dir)) continue;
        for (const fs::directory_entry &entry : fs::directory_iterator(dir)) {
            if (!entry.is_regular_file()) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                       std::istreambuf_iterator<char>());
            std::string fault = target.check(bytes.data(), bytes.size());
            EXPECT_EQ(fault, "") << entry.path();
            ++inputs;
        }
    }
    RecordProperty("inputs", inputs);
}

INSTANTIATE_TEST_SUITE_P(Fuzz, KeptInputs,
                         ::testing::Values(Target{"identify_and_load", fuzzcheck::identifyAndLoad},
                                           Target{"decode_image", fuzzcheck::decodeImage},
                                           Target{"decode_tiles", fuzzcheck::decodeTiles},
                                           Target{"round_trip", fuzzcheck::roundTrip}),
                         [](const ::testing::TestParamInfo<Target> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
