// robust_canary.cpp -- the sanitized build really stops at a report: an out-of-bounds read,
// a signed overflow and a float cast out of range each end the process with the sanitizer's
// report, rather than printing it and going on (which would leave the suite green).
#include "robust_heap.h"

#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>

#ifdef ROBUST_ASAN
namespace {

volatile int sink;
volatile size_t block = 16;  // sizes and places the compiler cannot see through

[[noreturn]] void read_past_block() {
    char *b = static_cast<char *>(malloc(block));
    sink = b[block];
    free(b);
    exit(0);
}

[[noreturn]] void overflow_int() {
    volatile int big = INT_MAX;
    sink = big + 1;
    exit(0);
}

[[noreturn]] void cast_out_of_range() {
    volatile float f = 1e20f;
    sink = int(f);
    exit(0);
}

}  // namespace
#endif

TEST(SanitizerCanary, EveryReportEndsTheProcess) {
#ifndef ROBUST_ASAN
    GTEST_SKIP() << "not a sanitized build";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(read_past_block(), "AddressSanitizer: heap-buffer-overflow");
    EXPECT_DEATH(overflow_int(), "runtime error: signed integer overflow");
    EXPECT_DEATH(cast_out_of_range(), "runtime error: .* is outside the range");
#endif
}
