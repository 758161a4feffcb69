#!/usr/bin/env bash
# web.sh -- builds the web page and runs its tests in headless chromium and firefox-esr
# (puppeteer-core from npm, pinned by tests/web/package-lock.json, driving the browsers on PATH).
set -euo pipefail
cd "$(dirname "$0")/../.."
need=()
command -v chromium >/dev/null || need+=(chromium)
command -v firefox-esr >/dev/null || need+=(firefox-esr)
command -v npm >/dev/null || need+=(npm)
command -v python3 >/dev/null || need+=(python3)
[ ${#need[@]} -eq 0 ] || scripts/setup.sh "${need[@]}"
scripts/build-web.sh
(cd tests/web && npm ci --no-audit --no-fund --loglevel=error)
# The tests themselves are the suite's web label.
cmake -S . -B build -G Ninja >/dev/null
ctest --test-dir build -L web --output-on-failure
