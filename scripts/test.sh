#!/usr/bin/env bash
# test.sh -- every test, in this order; any step that fails ends it with its status:
#   1. scripts/setup.sh: installs the Debian packages for building and testing (apt-get,
#      with sudo when not root; without either it says what to run as root), when any
#      is missing.
#   2. Configures and builds everything in build/ (the programs, models, man pages, tests,
#      benchmarks), on all cores.
#   3. ctest in build/, all but the page's tests (label web, which web.sh runs): the unit
#      tests, the programs run on files the tests write, the window under Xvfb, the
#      terminal under tmux and in real terminal emulators under Xvfb, the installed tree
#      (cmake --install) and the Debian package.
#   4. Each scripts/test.d/*.sh, in name order:
#      fuzz.sh      builds the model-file fuzzer with clang in build-fuzz/ and runs it for
#                   60 s (FUZZ_SECONDS) from a seed corpus written by code;
#      sanitize.sh  builds the suite with AddressSanitizer and UndefinedBehaviorSanitizer
#                   in build-asan/ and runs all of it;
#      web.sh       installs emscripten, chromium and npm when missing, builds the web page
#                   in build-web/ (scripts/build-web.sh), installs puppeteer-core from the
#                   lock file (npm ci) and runs the page's tests in headless chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja
cmake --build build -j "$jobs"
# The page's tests (label web) run from test.d/web.sh, once the page is built.
ctest --test-dir build --output-on-failure -j "$jobs" -LE web
for extra in scripts/test.d/*.sh; do
  [ -e "$extra" ] || continue
  echo "== $extra"
  bash "$extra"
done
