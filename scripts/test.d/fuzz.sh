#!/usr/bin/env bash
# fuzz.sh -- bounded fuzz runs, built with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz: the model-file target for 60 seconds, then for 14
# seconds each (100 s in all, as when there were five) the converter's own OBJ, STL, PLY, OFF
# and glTF readers, the PLY header scan and the options' whole-number check, each from a seed
# corpus written by code. Any crash, hang (10 s on one input), leak or report
# fails it; the input that did it is left as build-fuzz/crash-* (or timeout-*, leak-*), the
# readers' with the target's name in front (build-fuzz/ply-crash-*).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-60}
reader_seconds=${FUZZ_READER_SECONDS:-14}
readers=(obj stl ply off gltf plyhead whole)
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DFLATSPIN_FUZZ=ON -DFLATSPIN_SANITIZE=ON \
  -DFLATSPIN_TESTS=OFF -DFLATSPIN_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j "$(nproc)" --target fuzz_model fuzz-seeds fuzz-reader-seeds \
  "${readers[@]/#/fuzz_}"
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
# The readers take files of any length: up to 200,000 bytes here, past their buffers' first
# sizes for small files, and long lines.
for r in "${readers[@]}"; do
  echo "== fuzz_$r"
  rm -rf "build-fuzz/seeds-$r" "build-fuzz/corpus-$r"
  mkdir -p "build-fuzz/corpus-$r"
  build-fuzz/fuzz-reader-seeds "$r" "build-fuzz/seeds-$r"
  dirs=("build-fuzz/corpus-$r" "build-fuzz/seeds-$r")
  [ -d fuzz/regress ] && dirs+=(fuzz/regress)
  "build-fuzz/fuzz_$r" -max_total_time="$reader_seconds" -max_len=200000 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/$r-" "${dirs[@]}"
done
