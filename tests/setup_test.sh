#!/usr/bin/env bash
# setup_test.sh -- scripts/setup.sh run by a user who is neither root nor has sudo: it installs
# nothing and says in one line what to run as root, naming only the packages that are missing.
# usage: setup_test.sh SETUP_SH
set -u
work=$(mktemp -d)
sink=$work/sink  # output nobody reads: a file of this run's own, never a device of the system's
trap 'rm -rf "$work"' EXIT
# The script is copied where any user can read it: the checkout may be in a folder only its
# owner can enter (a clone in /root).
chmod 755 "$work"
cp "$1" "$work/setup.sh"
chmod 644 "$work/setup.sh"
mkdir -m 755 "$work/bin"
for c in bash dpkg-query grep id; do
    ln -s "$(command -v "$c")" "$work/bin/$c"
done
user=()
if [ "$(id -u)" -eq 0 ]; then
    setpriv=$(command -v setpriv) || { echo "skipped: no setpriv to run as another user than root"; exit 77; }
    user=("$setpriv" --reuid=65534 --regid=65534 --clear-groups)
    "${user[@]}" true 2>"$sink" || { echo "skipped: the system does not let root become nobody"; exit 77; }
fi
cd "$work" || exit 1
# bash is installed wherever this runs; the other name is no package at all.
env -i PATH="$work/bin" "${user[@]}" bash setup.sh bash flatspin-test-absent >out 2>err
st=$?
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ "$st" = 1 ] || fail "status $st, expected 1"
[ ! -s out ] || fail "wrote to standard output: $(head -c 200 out)"
[ "$(wc -l <err)" = 1 ] || fail "not one line on standard error: $(cat err)"
want="as root, run: apt-get update && apt-get install -y flatspin-test-absent"
[[ "$(cat err)" == *"$want" ]] || fail "said: $(cat err)"
[ "$failures" = 0 ] || exit 1
echo "setup.sh without root or sudo: $(cat err)"
