#!/usr/bin/env bash
# deb_test.sh -- the Debian package: cpack -G DEB makes it, it holds the installed tree under
# /usr with a copyright file (machine-readable, MIT), a changelog and the thumbnailer (running
# /usr/bin/flatspin-record), its Depends name the programs' libraries and its Recommends what
# they load at run time, its programs run from another directory, and lintian finds no error
# in it.
#   deb_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$work/out/flatspin_${version}_$(dpkg --print-architecture).deb
[ -s "$deb" ] || fail "no $deb: $(ls "$work/out")"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#' >"$work/list"
for f in /usr/bin/flatspin /usr/bin/flatspin-record /usr/bin/flatspin-convert \
  /usr/share/flatspin/models/torus.bin /usr/share/man/man1/flatspin.1.gz \
  /usr/share/man/man1/flatspin-record.1.gz /usr/share/man/man1/flatspin-convert.1.gz \
  /usr/share/bash-completion/completions/flatspin /usr/share/doc/flatspin/copyright \
  /usr/share/doc/flatspin/changelog.gz /usr/share/thumbnailers/flatspin.thumbnailer; do
  grep -qx "$f" "$work/list" || fail "$f not in the package"
done
grep -v '^/usr/' "$work/list" | grep -v '^/$' && fail "files outside /usr"
dpkg-deb -c "$deb" | awk '$2 != "root/root"' | grep . && fail "files not owned by root"

[ "$(dpkg-deb -f "$deb" Package)" = flatspin ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
deps=$(dpkg-deb -f "$deb" Depends)
for lib in libsdl2-2.0 libchafa libassimp libpng zlib1g libmeshoptimizer libseccomp libc6 libstdc++6; do
  grep -q "$lib" <<<"$deps" || fail "Depends lacks $lib: $deps"
done
recs=$(dpkg-deb -f "$deb" Recommends)
for p in bash-completion ncurses-term libgl1-mesa-dri; do
  grep -q "$p" <<<"$recs" || fail "Recommends lacks $p: $recs"
done
dpkg-deb -x "$deb" "$work/root"
# The copyright file is machine-readable and gives the licence; it holds no made-up address.
cr=$work/root/usr/share/doc/flatspin/copyright
head -1 "$cr" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "copyright is not in the machine-readable format"
grep -qx "Copyright: 2026 the flatspin developers" "$cr" || fail "copyright lacks the project's notice"
grep -qx "License: Expat" "$cr" || fail "copyright does not name the MIT (Expat) licence"
grep -q "example" "$cr" && fail "copyright holds a placeholder address"
zcat "$work/root/usr/share/doc/flatspin/changelog.gz" >"$work/changelog"
head -1 "$work/changelog" | grep -q "^flatspin ($version)" || fail "changelog does not start with this version"
grep -qx 'Exec=/usr/bin/flatspin-record --thumbnail %o --size %s -- %i' \
  "$work/root/usr/share/thumbnailers/flatspin.thumbnailer" || fail "the thumbnailer does not run /usr/bin/flatspin-record"
(cd / && "$work/root/usr/bin/flatspin" --models) >"$work/models" || fail "unpacked flatspin --models"
grep -qx torus "$work/models" || fail "unpacked flatspin --models lacks torus"

if [ -n "$(command -v lintian)" ]; then
  lintian --allow-root "$deb" >"$work/lintian" 2>&1 || true
  grep '^E:' "$work/lintian" && fail "lintian reports errors"
  grep -q . "$work/lintian" && cat "$work/lintian"
else
  fail "lintian not installed (scripts/setup.sh installs it)"
fi
echo "package ok"
