#!/usr/bin/env bash
# debian12.sh -- .ci/run's check in a fresh minimal Debian 12: makes one in build-ci/root with
# debootstrap from this machine's own Debian mirror, copies this tree into /root/flatspin there
# (a folder only root can enter, as any clone of root's), and runs the README's commands in it
# as written: scripts/test.sh, then scripts/run.sh on a pseudo-terminal, ended by a key once
# the first picture is up. A process left behind in that system fails the run.
# Run as root in a mount namespace of its own (.ci/run does that). Status 75: no such system
# could be made, the reason on the last line of build-ci/why.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
top=$src/build-ci
sys=$top/root
# The mount table escapes blanks, and a path with them would not be found in it.
case $sys in *[[:space:]\\]*) echo "CI: the tree's path has blanks: $sys" >&2; exit 1 ;; esac
mkdir -p "$top"
: >"$top/why"
t0=$SECONDS

mounts() { awk -v p="$sys" '$2 == p || index($2, p "/") == 1 { print $2 }' /proc/self/mounts; }
# The processes whose root is the system: every one started in it.
inside() {
  local p r
  for p in /proc/[0-9]*; do
    r=$(readlink "$p/root" 2>/dev/null) || continue
    [ "$r" = "$sys" ] && echo "${p#/proc/}"
  done
  return 0
}
end_inside() {
  local pids
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    pids=$(inside)
    [ -n "$pids" ] || return 0
    # shellcheck disable=SC2086
    kill -s KILL $pids 2>/dev/null || true
    sleep 0.2
  done
}
unmount_all() {
  local m
  end_inside
  # Deepest first, so each is unmounted before what it sits on.
  for m in $(mounts | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
  if [ -n "$(mounts)" ]; then
    echo "CI: still mounted under $sys: $(mounts | tr '\n' ' ')" >&2
    return 1
  fi
}
# Removes the system only when nothing is mounted in it, and never crosses into another
# file system.
remove_system() {
  unmount_all || return 1
  rm -rf --one-file-system "$sys"
}
trap 'unmount_all' EXIT

remove_system

# The machine's own Debian 12 sources: the suites named bookworm*, as apt sees them.
sources=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
  awk '$2 ~ /^bookworm(-updates|-security)?$/' | sort -u)
mirror=$(awk '$2 == "bookworm" { print $1; exit }' <<<"$sources")
if [ -z "$mirror" ]; then
  echo "this machine's apt has no Debian 12 (bookworm) mirror" >"$top/why"
  exit 75
fi

echo "CI: debootstrap of Debian 12 from $mirror into $sys"
if ! debootstrap --variant=minbase --include=git,ca-certificates bookworm "$sys" "$mirror" \
    >"$top/debootstrap.log" 2>&1; then
  tail -n 20 "$top/debootstrap.log" >&2
  echo "debootstrap failed: $(tail -n 1 "$top/debootstrap.log")" >"$top/why"
  remove_system
  exit 75
fi
t1=$SECONDS

# The machine's package access: its Debian sources, apt settings, certificate authorities
# (added to the system's own), npm's machine-wide settings and name resolution.
awk '{ c[$1 " " $2] = c[$1 " " $2] " " $3 } END { for (k in c) print "deb " k c[k] }' <<<"$sources" \
  >"$sys/etc/apt/sources.list"
cp -a /etc/apt/apt.conf.d/. "$sys/etc/apt/apt.conf.d/"
[ -d /usr/local/share/ca-certificates ] &&
  cp -a /usr/local/share/ca-certificates/. "$sys/usr/local/share/ca-certificates/"
[ -e /etc/npmrc ] && cp /etc/npmrc "$sys/etc/npmrc"
cp -L /etc/resolv.conf "$sys/etc/resolv.conf"
cp /etc/hosts "$sys/etc/hosts"

mount --bind /proc "$sys/proc"
mount --bind /sys "$sys/sys"
mount -o remount,bind,ro "$sys/sys"
# A /dev of its own nodes: what the tests do to /dev stays in the system.
mount -t tmpfs -o mode=755,nosuid dev "$sys/dev"
mknod -m 666 "$sys/dev/null" c 1 3
mknod -m 666 "$sys/dev/zero" c 1 5
mknod -m 666 "$sys/dev/full" c 1 7
mknod -m 666 "$sys/dev/random" c 1 8
mknod -m 666 "$sys/dev/urandom" c 1 9
mknod -m 666 "$sys/dev/tty" c 5 0
mknod -m 666 "$sys/dev/ptmx" c 5 2
ln -s /proc/self/fd "$sys/dev/fd"
ln -s /proc/self/fd/0 "$sys/dev/stdin"
ln -s /proc/self/fd/1 "$sys/dev/stdout"
ln -s /proc/self/fd/2 "$sys/dev/stderr"
mkdir -m 755 "$sys/dev/pts"
mkdir -m 1777 "$sys/dev/shm"
mount --bind /dev/pts "$sys/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$sys/dev/shm"

# As a fresh system gives it: root's environment, no terminal, no display, and the UTF-8
# locale that Debian's installer sets (debootstrap sets none; C.UTF-8 is in every libc).
env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 CI=true)
for v in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY NODE_EXTRA_CA_CERTS \
    SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE GIT_SSL_CAINFO REQUESTS_CA_BUNDLE; do
  [ -n "${!v:-}" ] && env+=("$v=${!v}")
done
in_system() { chroot "$sys" /usr/bin/env -i "${env[@]}" "$@" </dev/null; }
in_system update-ca-certificates >/dev/null
# A system made for one run: dpkg need not sync each file, nor man-db index every page.
echo force-unsafe-io >"$sys/etc/dpkg/dpkg.cfg.d/ci-unsafe-io"
echo 'man-db man-db/auto-update boolean false' | chroot "$sys" debconf-set-selections

mkdir -p "$sys/root/flatspin"
git ls-files -z --cached --others --exclude-standard |
  tar --null --ignore-failed-read -T - -cf - | tar -C "$sys/root/flatspin" -xf -

# Processes left in the system after a step: each is named, ended, and fails the run.
left_behind() {
  local pids p
  pids=$(inside)
  [ -n "$pids" ] || return 0
  echo "CI: processes left behind by $1:"
  for p in $pids; do
    echo "  $p $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"
  done
  end_inside
  return 1
}

echo "CI: scripts/test.sh in /root/flatspin"
status=0
in_system bash -c 'cd /root/flatspin && scripts/test.sh' || status=$?
t2=$SECONDS
left_behind scripts/test.sh || [ "$status" -ne 0 ] || status=1
if [ "$status" -eq 0 ]; then
  echo "CI: scripts/run.sh torus on a terminal"
  in_system bash /root/flatspin/.ci/on-terminal.sh || status=$?
  left_behind scripts/run.sh || [ "$status" -ne 0 ] || status=1
fi
t3=$SECONDS

unmount_all
remove_system
trap - EXIT
echo "CI: fresh Debian 12 made in $((t1 - t0)) s; scripts/test.sh $((t2 - t1)) s (packages, build, every test);" \
  "scripts/run.sh $((t3 - t2)) s; in all $((SECONDS - t0)) s; status $status"
exit "$status"
