#!/usr/bin/env bash
# sanitize.sh -- the whole test suite again, built with AddressSanitizer (LeakSanitizer on)
# and UndefinedBehaviorSanitizer, in build-asan. Any report ends the process that made it
# with SIGABRT, so it fails its test even where the test expects the program's own status 1.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
cmake -S . -B build-asan -G Ninja -DFLATSPIN_SANITIZE=ON -DFLATSPIN_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
export LSAN_OPTIONS=exitcode=86
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE web
