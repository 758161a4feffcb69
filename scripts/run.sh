#!/usr/bin/env bash
# run.sh -- installs what building needs, builds the viewer and the bundled models (not the
# tests, benchmarks or man pages) in build/, and runs the viewer in the caller's folder with
# every argument given: a window on a desktop, else the terminal. A key ends it.
#   scripts/run.sh [OPTIONS] [MODEL]   as build/flatspin takes them (default: torus)
#   scripts/run.sh ./my.obj            a file relative to where you are
#   scripts/run.sh --terminal torus    scripts/run.sh --help
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" --build >&2
# The build's messages go to stderr, so that what the viewer prints (--help, --models) is
# all that reaches standard output.
cmake -S "$root" -B "$root/build" -G Ninja >&2
cmake --build "$root/build" -j "$(nproc)" --target flatspin models >&2
[ $# -gt 0 ] || set -- torus
exec "$root/build/flatspin" "$@"
