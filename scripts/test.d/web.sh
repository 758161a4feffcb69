#!/usr/bin/env bash
# web.sh -- builds the web page and runs its tests in headless chromium and firefox-esr
# (puppeteer-core from npm, pinned by tests/web/package-lock.json, driving the browsers on PATH).
set -euo pipefail
cd "$(dirname "$0")/../.."
need=()
[ -n "$(command -v chromium)" ] || need+=(chromium)
[ -n "$(command -v firefox-esr)" ] || need+=(firefox-esr)
[ -n "$(command -v npm)" ] || need+=(npm)
[ -n "$(command -v python3)" ] || need+=(python3)
[ ${#need[@]} -eq 0 ] || scripts/setup.sh "${need[@]}"
scripts/build-web.sh
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
# The tests themselves are the suite's web label.
mkdir -p build
cmake -S . -B build -G Ninja >build/configure.log
ctest --test-dir build -L web --output-on-failure
