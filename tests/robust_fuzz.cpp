// robust_fuzz.cpp -- the fuzz target's own checks, run by the test suite on every seed of the
// fuzzer's corpus and on every input kept in fuzz/regress/ (files that once broke the
// program), so the plain and sanitized builds both keep them working. A failing input
// aborts with the target's account of what went wrong.
#include "seeds.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

TEST(FuzzInputs, SeedsAndKeptInputsPassTheTargetsChecks) {
    std::vector<seed> all = seed_models();
    // Both sides of the length limit, which the generated seeds do not reach.
    bytes limit = limit_model();
    for (size_t len : {size_t(65535), size_t(65536)}) {
        bytes b = limit;
        b.resize(len, 0x7F);
        all.push_back({"limit padded to " + std::to_string(len), b});
    }
    std::filesystem::path kept = FUZZ_REGRESS_DIR;
    if (std::filesystem::is_directory(kept))
        for (const auto &e : std::filesystem::directory_iterator(kept)) {
            std::ifstream in(e.path(), std::ios::binary);
            all.push_back({e.path().filename().string(),
                           bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
        }
    for (const seed &s : all) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(LLVMFuzzerTestOneInput(s.data.data(), s.data.size()), 0);
    }
}
