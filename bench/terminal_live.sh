#!/usr/bin/env bash
# terminal_live.sh -- CPU of flatspin spinning a model live in a tmux pane, in % of one core,
# the whole process and the terminal writer thread apart.
#
#   terminal_live.sh FLATSPIN [SECONDS [COLSxROWS [MODEL...]]]
#
# Each model runs in a fresh pane of a private tmux server for 2 s before SECONDS (default 10)
# of user + system time are read from /proc. Default size 200x60, default models knot, torus,
# cube (names of bundled models, or files).
set -u
fs=$1 secs=${2:-10} size=${3:-200x60}
shift $(($# < 3 ? $# : 3))
[ $# -gt 0 ] || set -- knot torus cube
[ -n "$(command -v tmux)" ] || { echo "tmux is not installed"; exit 77; }
cols=${size%x*} rows=${size#*x}
sock="fs-live-$$"
work=$(mktemp -d)
sink=$work/sink  # output nobody reads: a file of this run's own, never a device of the system's
tm() { tmux -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server 2>"$sink"; rm -rf "$work"' EXIT
hz=$(getconf CLK_TCK)
# User + system ticks: the fields after the name, which may hold spaces.
ticks() { sed 's/.*) //' "$1" 2>"$sink" | awk '{print $12 + $13}' | grep . || echo 0; }
for m in "$@"; do
  tm kill-server 2>"$sink"
  tm new-session -d -x "$cols" -y "$rows" "env TERM=tmux-256color COLORTERM=truecolor LANG=C.UTF-8 $(printf '%q' "$fs") $(printf '%q' "$m")"
  sleep 2
  pid=$(tm list-panes -F '#{pane_pid}' | head -n1)
  # The pane runs env, which execs flatspin: the pane's process is the viewer.
  [ -n "$pid" ] && [ -d "/proc/$pid" ] || { echo "$m: not running"; continue; }
  declare -A t0=()
  a=$(ticks "/proc/$pid/stat")
  for t in /proc/"$pid"/task/*; do t0[$t]=$(ticks "$t/stat"); done
  sleep "$secs"
  b=$(ticks "/proc/$pid/stat")
  line=$(printf '%-10s %sx%s tmux pane, %s s: flatspin %5.1f%% of one core' "$m" "$cols" "$rows" "$secs" \
    "$(echo "($b - $a) * 100 / $hz / $secs" | bc -l)")
  for t in /proc/"$pid"/task/*; do
    d=$(( $(ticks "$t/stat") - ${t0[$t]:-0} ))
    [ "$d" -gt 0 ] || continue
    name="thread ${t##*/}"
    [ "${t##*/}" = "$pid" ] && name="main thread"
    line+=$(printf ', %s %.1f%%' "$name" "$(echo "$d * 100 / $hz / $secs" | bc -l)")
  done
  echo "$line"
  unset t0
done
