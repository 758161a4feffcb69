#!/usr/bin/env bash
# run.sh -- installs what is needed, builds, and shows a bundled model spinning:
# in a window on a desktop, else in the terminal. A key ends it.
#   scripts/run.sh [MODEL]   a model or mesh file, or a bundled model's name (default: torus)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja
cmake --build build -j "$(nproc)"
model=${1:-torus}
# The bundled models are made in the build directory: models/NAME.bin means build/models/NAME.bin.
if [ ! -e "$model" ] && [ -e "build/$model" ]; then
  model=build/$model
fi
exec build/flatspin -- "$model"
