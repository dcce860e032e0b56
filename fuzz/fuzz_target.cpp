// One libFuzzer target per check of fuzz_checks.h; FUZZ_CHECK names the check.
#include <cstdio>
#include <cstdlib>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string fault = fuzzcheck::FUZZ_CHECK(data, size);
    if (!fault.empty()) {
        // An inconsistency is a crash like any other: the input is kept as an artifact.
        fprintf(stderr, "fault: %s\n", fault.c_str());
        abort();
    }
    return 0;
}
