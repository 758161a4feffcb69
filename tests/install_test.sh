#!/usr/bin/env bash
# install_test.sh -- the installed tree, run from elsewhere: cmake --install into a temporary
# prefix, then the programs find their models, man pages and completions there, also after
# the tree is moved; the completions work with bash-completion and with bash alone.
#   install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
sink=$work/sink  # output nobody reads: a file of this run's own, never a device of the system's
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$work/p" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }
progs="flatspin flatspin-record flatspin-convert"
for p in $progs; do
  [ -x "$work/p/bin/$p" ] || fail "bin/$p missing"
  [ -s "$work/p/share/man/man1/$p.1.gz" ] || fail "man page of $p missing"
  [ -s "$work/p/share/bash-completion/completions/$p" ] || fail "completion of $p missing"
done
for m in cube icosphere torus knot gem star jack; do
  [ -s "$work/p/share/flatspin/models/$m.bin" ] || fail "model $m missing"
done

check_tree() {
  local root=$1
  # From another directory, and with no build tree to fall back on.
  (cd / && "$root/bin/flatspin" --models) >"$work/models" || fail "--models in $root"
  grep -qx torus "$work/models" || fail "--models does not list torus: $(cat "$work/models")"
  (cd / && "$root/bin/flatspin-record" torus --time 7 --frames 2 --raw "$work/raw") 2>"$work/rec.err" ||
    fail "flatspin-record torus from /: $(cat "$work/rec.err")"
  cmp -s "$work/raw/frame_00001.raw" "$build/models/torus.bin" && fail "raw frame is not a picture"
  [ "$(stat -c %s "$work/raw/frame_00001.raw")" = 64000 ] || fail "raw frame size"
  rm -rf "$work/raw"
  [ "$(MANPATH="$root/share/man" man -w flatspin)" = "$root/share/man/man1/flatspin.1.gz" ] ||
    fail "man -w flatspin does not find the installed page"
}
check_tree "$work/p"
mv "$work/p" "$work/moved"
check_tree "$work/moved"

for p in $progs; do
  bin=$work/moved/bin/$p
  [ "$("$bin" --version | head -1)" = "$p $version" ] || fail "$p --version: $("$bin" --version)"
  "$bin" --version | grep -q "MIT licence" || fail "$p --version does not give the licence"
  page=$(zcat "$work/moved/share/man/man1/$p.1.gz")
  grep -q "^\.TH .*\"$p $version\"" <<<"$page" || fail "man page of $p lacks version $version"
  man -l "$work/moved/share/man/man1/$p.1.gz" 2>"$sink" | grep "^EXIT STATUS" >"$sink" || fail "man page of $p: no EXIT STATUS"
  # Every option the help lists is in the man page and in the completion.
  for o in $("$bin" --help | grep -oE '^  (-[A-Za-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    grep -qF -- "${o//-/\\-}" <<<"$page" || fail "man page of $p lacks $o"
    grep -qF -- " $o" "$work/moved/share/bash-completion/completions/$p" || fail "completion of $p lacks $o"
  done
done
# The completion, with bash-completion's two helpers stood in for: options, values, models.
complete_words() {
  PATH="$work/moved/bin:$PATH" bash -c '
    _init_completion() { cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; }
    _filedir() { :; }
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _flatspin "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    echo "${COMPREPLY[*]}"' _ "$work/moved/share/bash-completion/completions/flatspin" "$@"
}
[ "$(complete_words flatspin --for)" = "--format" ] || fail "completion of --for: $(complete_words flatspin --for)"
[ "$(complete_words flatspin --format "")" = "kitty sixel symbols 256" ] || fail "completion of --format values"
[ "$(complete_words flatspin-record tor)" = "torus" ] || fail "completion of a bundled model: $(complete_words flatspin-record tor)"
[ "$(complete_words flatspin-convert --up -)" = "-x -y -z" ] || fail "completion of --up values"
[ "$(complete_words flatspin-record --make gif,t)" = "gif,thumbnail" ] ||
  fail "completion of a --make list: $(complete_words flatspin-record --make gif,t)"

# And with bash alone, as a user without the bash-completion package who sources the file.
complete_plain() {
  (cd "$work" && PATH="$work/moved/bin:$PATH" bash --norc --noprofile -c '
    source "$1"; shift
    names=$(declare -F _init_completion _filedir) && exit 3
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _flatspin "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    echo "${COMPREPLY[*]}"' _ "$work/moved/share/bash-completion/completions/flatspin" "$@")
}
mkdir "$work/frames-here"
[ "$(complete_plain flatspin --for)" = "--format" ] || fail "plain completion of --for: $(complete_plain flatspin --for)"
[ "$(complete_plain flatspin -f s)" = "sixel symbols" ] || fail "plain completion of -f values"
[ "$(complete_plain flatspin --up = -)" = "-x -y -z" ] || fail "plain completion of --up=: $(complete_plain flatspin --up = -)"
[ "$(complete_plain flatspin-record --png frames-)" = "frames-here" ] || fail "plain completion of a folder"
[ "$(complete_plain flatspin-record tor)" = "torus" ] || fail "plain completion of a bundled model"

echo "install tree ok"
