#!/usr/bin/env bash
# fuzz.sh -- a bounded fuzz run: the model-file target, built with clang's libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in build-fuzz, for 60 seconds from a seed
# corpus written by code. Any crash, hang (10 s on one input), leak or report fails it; the
# input that did it is left as build-fuzz/crash-* (or timeout-*, leak-*).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DFLATSPIN_FUZZ=ON -DFLATSPIN_SANITIZE=ON \
  -DFLATSPIN_TESTS=OFF -DFLATSPIN_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j "$(nproc)" --target fuzz_model fuzz-seeds
rm -rf build-fuzz/seeds build-fuzz/corpus
mkdir -p build-fuzz/corpus
build-fuzz/fuzz-seeds build-fuzz/seeds
# New inputs go to corpus/; the seeds stay as written. Files up to just past the 64 KiB
# limit, so both sides of it are reached.
# Inputs kept in fuzz/regress (ones that once broke the program) join the seeds.
dirs=(build-fuzz/corpus build-fuzz/seeds)
[ -d fuzz/regress ] && dirs+=(fuzz/regress)
build-fuzz/fuzz_model -max_total_time="$seconds" -max_len=65540 -timeout=10 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/ "${dirs[@]}"
