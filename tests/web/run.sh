#!/usr/bin/env bash
# run.sh -- runs the page's tests (every *.test.mjs here) on build-web/site; status 77 (skipped)
# when the site or the tests' npm packages are missing, saying what makes them.
set -euo pipefail
cd "$(dirname "$0")"
root=../..
if [ ! -e "$root/build-web/site/flatspin.wasm" ] || [ ! -d node_modules ]; then
  echo "the page is not built: scripts/test.d/web.sh builds it and runs these tests" >&2
  exit 77
fi
node --test ./*.test.mjs
