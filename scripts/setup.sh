#!/usr/bin/env bash
# setup.sh -- installs what flatspin needs to build and to run its tests (Debian).
#   scripts/setup.sh              everything below: building, testing, packaging
#   scripts/setup.sh --build      only what configuring and building the programs need
#   scripts/setup.sh PACKAGE...   only these (the web build and its tests name their own)
set -euo pipefail
# Configuring needs the test and benchmark libraries too (the build tree has their targets).
build=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libchafa-dev libncurses-dev libgif-dev libpng-dev zlib1g-dev libassimp-dev libmeshoptimizer-dev
  libseccomp-dev libx11-dev libxext-dev libxrender-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
)
tests=(
  help2man lintian
  clang libclang-rt-14-dev
  xvfb xauth xdotool x11-apps imagemagick tmux
  # x11-utils beside xterm: xterm would otherwise bring in luit, which breaks the x11-utils
  # that chromium's xdg-utils asks for later, and the page's packages could not be installed.
  x11-utils xterm mlterm rxvt-unicode stterm fonts-dejavu-core fonts-liberation optipng
)
pkgs=("${build[@]}" "${tests[@]}")
if [ "${1:-}" = --build ]; then
  pkgs=("${build[@]}")
elif [ $# -gt 0 ]; then
  pkgs=("$@")
fi
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup.sh: packages missing and no sudo; as root, run: apt-get update && apt-get install -y ${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
fi
