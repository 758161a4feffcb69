#!/usr/bin/env bash
# build-web.sh -- builds the web page into build-web/site/: index.html, the program as
# flatspin.js and flatspin.wasm, the converter as flatspin-convert.js and .wasm, and the
# bundled models. Serve it with
#   python3 -m http.server -d build-web/site
# and build-web/flatspin.html, the same page as one file that runs when opened from disk.
# Installs emscripten (and the Node module its emcc needs) with apt-get when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh emscripten node-acorn cmake ninja-build build-essential
# Debian's emcc runs Node scripts that need acorn, which lives outside Node's own path.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
jobs=${JOBS:-$(nproc)}

# The bundled models, made by the project's generator built for this machine.
host=build-web/host
cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFLATSPIN_TESTS=OFF -DFLATSPIN_BENCH=OFF >/dev/null
cmake --build "$host" -j "$jobs" --target flatspin-mkmodels flatspin-record flatspin-convert
mk=$(find "$host" -name flatspin-mkmodels -type f -perm -u+x | head -n1)
site=build-web/site
mkdir -p "$site/models"
names=$({ "$mk" --help 2>&1 || true; } | sed -n "s/.*each of: //p")
# shellcheck disable=SC2086
"$mk" "$site/models" $names
printf '[%s]\n' "$(printf '"%s.bin",' $names | sed 's/,$//')" > "$site/models/models.json"

# The page: the same sources as the native build, compiled by emscripten.
cmake -S . -B build-web -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/web/toolchain.cmake" >/dev/null
cmake --build build-web -j "$jobs"
node web/single.mjs "$site" build-web/flatspin.html
ls -l "$site"/index.html "$site"/flatspin.js "$site"/flatspin.wasm "$site"/flatspin-convert.js \
  "$site"/flatspin-convert.wasm build-web/flatspin.html
