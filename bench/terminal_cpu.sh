#!/usr/bin/env bash
# terminal_cpu.sh -- what a live picture costs, the viewer's CPU and the terminal's over the
# same seconds, in % of one core: per terminal (a 200x60 tmux pane; xterm and mlterm of 200x60
# cells on a virtual X server, whose own CPU is given too), per model and per picture kind.
#
#   terminal_cpu.sh FLATSPIN [SECONDS [TERMINAL...]]    TERMINAL: tmux, xterm, mlterm
#
# Models: FS_MODELS (default "knot torus cube"). Each run starts the viewer fresh, lets it run
# 2 s, then reads user + system time from /proc for SECONDS (default 10), and the bytes the
# viewer wrote in that time (a loaded machine may let it write fewer pictures).
set -u -f
fs=$(realpath "$1") secs=${2:-10}
shift $(($# < 2 ? $# : 2))
[ $# -gt 0 ] || set -- tmux xterm mlterm
models=${FS_MODELS:-knot torus cube}
hz=$(getconf CLK_TCK)
# User + system ticks of a process: the fields after its name, which may hold spaces (tmux's
# server is "tmux: server").
ticks() { sed 's/.*) //' "/proc/$1/stat" 2>"$sink" | awk '{print $12 + $13}' | grep . || echo 0; }
pct() { echo "scale=1; ($2 - $1) * 100 / $hz / $secs" | bc -l; }
work=$(mktemp -d)
sink=$work/sink  # output nobody reads: a file of this run's own, never a device of the system's
sock="fs-cpu-$$" xpid="" tpid=""
tm() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tm kill-server 2>"$sink"
  [ -n "$tpid" ] && kill "$tpid" 2>"$sink"
  [ -n "$xpid" ] && kill "$xpid" 2>"$sink"
  wait 2>"$sink"
  rm -rf "$work"
}
trap cleanup EXIT

# Bytes a process has written so far: the viewer's pictures, to tell a viewer that costs less
# a picture from one that wrote fewer of them.
wrote() { awk '/^wchar:/ {print $2}' "/proc/$1/io" 2>"$sink" | grep . || echo 0; }

# The viewer's pid: the newest flatspin whose parent is $1.
viewer_of() { pgrep -n -P "$1" -x flatspin; }

# measure LABEL VIEWER_PID TERMINAL_PID [XSERVER_PID]
measure() {
  local label=$1 v=$2 t=$3 x=${4:-}
  local v0 t0 x0=0 v1 t1 x1=0 w0 w1
  v0=$(ticks "$v") t0=$(ticks "$t") w0=$(wrote "$v")
  [ -n "$x" ] && x0=$(ticks "$x")
  sleep "$secs"
  v1=$(ticks "$v") t1=$(ticks "$t") w1=$(wrote "$v")
  [ -n "$x" ] && x1=$(ticks "$x")
  local line
  line=$(printf '%-28s flatspin %5.1f%%  terminal %5.1f%%  together %5.1f%%' "$label" \
    "$(pct "$v0" "$v1")" "$(pct "$t0" "$t1")" "$(pct $((v0 + t0)) $((v1 + t1)))")
  [ -n "$x" ] && line+=$(printf '  X server %5.1f%%' "$(pct "$x0" "$x1")")
  line+=$(printf '  written %5.0f kB/s' "$(echo "($w1 - $w0) / 1000 / $secs" | bc -l)")
  echo "$line"
}

for term in "$@"; do
  case $term in
  tmux)
    for m in $models; do
      for kind in symbols 256; do
        tm kill-server 2>"$sink"
        sleep 0.2
        tm new-session -d -x 200 -y 60 \
          "env TERM=tmux-256color COLORTERM=truecolor LANG=C.UTF-8 '$fs' --format $kind $m; sleep 60"
        sleep 2
        pane=$(tm list-panes -F '#{pane_pid}' | head -n1)
        server=$(tm display -p '#{pid}')
        v=$([ -n "$pane" ] && viewer_of "$pane")
        [ -n "$v" ] || { echo "tmux $m $kind: not running"; continue; }
        measure "tmux $m $kind" "$v" "$server"
      done
    done
    tm kill-server 2>"$sink"
    ;;
  xterm | mlterm)
    [ -n "$(command -v "$term")" ] || { echo "$term is not installed"; continue; }
    if [ -z "$xpid" ]; then
      : >"$work/display"
      Xvfb -displayfd 3 -screen 0 2200x1400x24 -nolisten tcp 3>"$work/display" >"$sink" 2>&1 &
      xpid=$!
      for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
      export DISPLAY=":$(cat "$work/display")"
    fi
    kinds="sixel symbols"
    for m in $models; do
      for kind in $kinds; do
        cmd=(mlterm --sbmod=none -g 200x60 -e)
        [ "$term" = xterm ] && cmd=(xterm -ti vt340 -xrm 'XTerm*decTerminalID: vt340'
                                    -xrm 'XTerm*numColorRegisters: 256' -geometry 200x60 -e)
        # Sixels as the terminal itself leads to them (xterm is asked, and says how large an
        # image it draws); symbols named.
        fmt=(--format "$kind")
        [ "$kind" = sixel ] && fmt=()
        env -u COLORTERM -u TMUX LANG=C.UTF-8 "${cmd[@]}" "$fs" --terminal "${fmt[@]}" "$m" \
          >"$sink" 2>&1 &
        tpid=$!
        sleep 3
        v=$(viewer_of "$tpid")
        if [ -z "$v" ]; then
          echo "$term $m $kind: not running"
        else
          measure "$term $m $kind" "$v" "$tpid" "$xpid"
        fi
        kill "$tpid" 2>"$sink"
        wait "$tpid" 2>"$sink"
        tpid=""
      done
    done
    ;;
  *) echo "unknown terminal $term (tmux, xterm or mlterm)" ;;
  esac
done
