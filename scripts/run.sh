#!/usr/bin/env bash
# run.sh -- installs what is needed, builds, and shows a bundled model spinning:
# in a window on a desktop, else in the terminal. A key ends it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
exec build/flatspin "${1:-models/torus.bin}"
