#!/usr/bin/env bash
# window_live.sh -- flatspin's window on a virtual X server, driven as a person would drive it.
#
#   window_live.sh FLATSPIN WINDOW_X MODELS_DIR           run the checks (status 0: all pass)
#   window_live.sh FLATSPIN WINDOW_X MODELS_DIR cpu [S [MODEL...]]   CPU of each model (default:
#                                                   every bundled one) in a 960x720 window over S s
#   window_live.sh FLATSPIN WINDOW_X MODELS_DIR shot OUT.ppm [MODEL]   a screenshot of the window
#
# Starts its own Xvfb on a free display number (-displayfd), so it can run beside other tests.
# Every wait is bounded. Status 77 (skipped) when Xvfb or xdotool is not installed.
set -u

fs=$1 wx=$2 models=$3 mode=${4:-test}
for tool in Xvfb xdotool; do
  [ -n "$(command -v "$tool")" ] || { echo "skipped: $tool is not installed"; exit 77; }
done

for bin in "$fs" "$wx"; do
  [ -x "$bin" ] || { echo "not built: $bin"; exit 1; }
done

# Under AddressSanitizer: full stacks, so that the desktop libraries' own blocks can be told
# from flatspin's (see window_lsan.supp). Without it these variables are ignored.
here=$(cd "$(dirname "$0")" && pwd)
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/window_lsan.supp:print_suppressions=0"

work=$(mktemp -d)
sink=$work/sink  # output nobody reads: a file of this run's own, never a device of the system's
xpid="" fpid="" failures=0
tm() { tmux -L "fs-window-$$" -f /dev/null "$@"; }
cleanup() {
  [ -n "$fpid" ] && kill "$fpid" 2>"$sink"
  [ -n "$xpid" ] && kill -CONT "$xpid" 2>"$sink"
  [ -n "$xpid" ] && kill "$xpid" 2>"$sink"
  [ -n "$xpid" ] && wait "$xpid" 2>"$sink"
  [ -n "$(command -v tmux)" ] && tm kill-server 2>"$sink"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# ---- the X server ----
start_x() {
  : >"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xpid=$!
  for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
  done
  if ! [ -s "$work/display" ]; then
    echo "Xvfb did not start:"
    cat "$work/xvfb.log"
    exit 1
  fi
  xdisp=:$(head -n1 "$work/display")
  export DISPLAY=$xdisp
  unset WAYLAND_DISPLAY SDL_VIDEODRIVER SDL_RENDER_DRIVER
}

stop_x() {
  kill "$xpid"
  wait "$xpid" 2>"$sink"
  xpid=""
}

# ---- one flatspin run ----
# Starts flatspin on a model in the background, standard output and error to files.
start() {
  env ${run_env:-} "$fs" "$1" </dev/null >"$work/out" 2>"$work/err" &
  fpid=$!
}

# Waits up to $1 seconds for the run to end; sets rc (124 and kills it if it did not end).
wait_end() {
  local i state
  for i in $(seq $(($1 * 10))); do
    state=$(awk '{print $3}' "/proc/$fpid/stat" 2>"$sink")
    [ -z "$state" ] || [ "$state" = Z ] && break
    sleep 0.1
  done
  state=$(awk '{print $3}' "/proc/$fpid/stat" 2>"$sink")
  if [ -n "$state" ] && [ "$state" != Z ]; then
    kill -KILL "$fpid"
    wait "$fpid" 2>"$sink"
    rc=124
  else
    wait "$fpid"
    rc=$?
  fi
  fpid=""
}

running() {
  local state
  state=$(awk '{print $3}' "/proc/$fpid/stat" 2>"$sink")
  [ -n "$state" ] && [ "$state" != Z ]
}

# The window titled "flatspin - NAME", once it is shown; empty after 30 s without it.
find_window() {
  timeout 30 xdotool search --sync --onlyvisible --name "^flatspin - ${1//./\\.}\$" 2>"$sink" | head -n1
}

# Window geometry as WxH.
geometry() {
  timeout 5 xdotool getwindowgeometry --shell "$1" | awk -F= '/^WIDTH/{w=$2} /^HEIGHT/{h=$2} END{print w "x" h}'
}

# Screenshots until the picture passes, for up to 8 s (a resize takes a refresh or two to show,
# and an offset model can spin partly off screen for a moment). $1 window, $2 what is looked at.
check_picture() {
  local i r
  for i in $(seq 16); do
    "$wx" check "$1" "$work/shot.ppm" >"$work/check.txt" 2>&1
    r=$?
    [ $r -eq 0 ] && { echo "  $2: $(cat "$work/check.txt")"; return 0; }
    sleep 0.5
  done
  fail "$2: $(cat "$work/check.txt")"
  cp "$work/shot.ppm" "${TMPDIR:-/tmp}/window_live_failed.ppm" 2>"$sink" &&
    echo "  last screenshot: ${TMPDIR:-/tmp}/window_live_failed.ppm"
  return 1
}

resize() {
  timeout 5 xdotool windowsize --sync "$1" "$2" "$3" || fail "resize to $2x$3"
}

# Focus on the window, then keys through the X server's test extension: what a keyboard sends.
keys() {
  local w=$1
  shift
  timeout 5 xdotool windowfocus --sync "$w" || fail "focus on window $w"
  timeout 5 xdotool key --delay 50 "$@" || fail "xdotool key $*"
}

# After a run: its status, and no window of it left.
expect_end() { # status, what
  wait_end 10
  [ "$rc" -eq "$1" ] || fail "$2: status $rc, expected $1; stderr: $(cat "$work/err")"
  if timeout 5 xdotool search --name '^flatspin' >"$sink" 2>&1; then
    fail "$2: a flatspin window is still there"
  fi
}

# ---- the checks ----
refusals() {
  # Nothing to show on: no display at all, SDL's own dummy and offscreen drivers (which SDL
  # picks by itself when no display is reachable) and, later, a display that is gone.
  local how
  for how in "env -u DISPLAY -u WAYLAND_DISPLAY" "env SDL_VIDEODRIVER=dummy" "env SDL_VIDEODRIVER=offscreen"; do
    timeout 20 $how "$fs" "$models/cube.bin" </dev/null >"$work/out" 2>"$work/err"
    rc=$?
    [ $rc -eq 1 ] || fail "$how: status $rc, expected 1"
    grep -q "nothing to show on" "$work/err" || fail "$how: stderr was: $(cat "$work/err")"
    echo "  $how: status $rc, $(cat "$work/err")"
  done
  if timeout 2 xdotool search --name '^flatspin' >"$sink" 2>&1; then
    fail "a refused run left a window"
  fi
}

keyed_run() {
  echo "- cube: picture, modifiers alone, then a key"
  start "$models/cube.bin"
  local w
  w=$(find_window cube.bin)
  [ -n "$w" ] || { fail "no window 'flatspin - cube.bin' within 30 s: $(cat "$work/err")"; wait_end 1; return; }
  local g
  g=$(geometry "$w")
  [ "$g" = 960x720 ] || fail "default window size $g, expected 960x720"
  check_picture "$w" "default size $g"
  # A modifier alone, or Alt+Tab to switch away, is not a key.
  keys "$w" Shift_L Shift_R Control_L Control_R Alt_L Super_L alt+Tab ISO_Level3_Shift \
    Caps_Lock Caps_Lock Num_Lock Num_Lock
  sleep 1.5
  running || fail "a modifier alone ended the run"
  keys "$w" x
  expect_end 0 "ended by a key"
  [ -s "$work/out" ] && fail "printed on standard output: $(cat "$work/out")"
  [ -s "$work/err" ] && fail "printed on standard error: $(cat "$work/err")"
  echo "  modifiers ignored; x ended it with status 0 and the window went"
}

closed_run() {
  echo "- torus: other window shapes, then the window closed${run_env:+ ($run_env)}"
  start "$models/torus.bin"
  local w
  w=$(find_window torus.bin)
  [ -n "$w" ] || { fail "no window 'flatspin - torus.bin' within 30 s: $(cat "$work/err")"; wait_end 1; return; }
  resize "$w" 1000 500
  check_picture "$w" "wide $(geometry "$w")"
  resize "$w" 400 700
  check_picture "$w" "tall $(geometry "$w")"
  resize "$w" 333 251
  check_picture "$w" "odd $(geometry "$w")"
  "$wx" close "$w" || fail "close request"
  expect_end 0 "window closed"
  echo "  closed: status 0, window gone"
}

extended_key_run() {
  echo "- icosphere: an arrow key ends it"
  start "$models/icosphere.bin"
  local w
  w=$(find_window icosphere.bin)
  [ -n "$w" ] || { fail "no window 'flatspin - icosphere.bin' within 30 s: $(cat "$work/err")"; wait_end 1; return; }
  check_picture "$w" "default size"
  keys "$w" Up
  expect_end 0 "ended by Up"
  echo "  Up ended it with status 0"
}

missing_file_run() {
  echo "- a missing model file"
  start "$work/none.bin"
  expect_end 1 "missing model"
  grep -qF "Can\`t open file $work/none.bin" "$work/err" || fail "missing model: stderr was: $(cat "$work/err")"
  echo "  status $rc, $(cat "$work/err")"
}

gone_display() {
  echo "- a display that is gone"
  timeout 20 "$fs" "$models/cube.bin" </dev/null >"$work/out" 2>"$work/err"
  rc=$?
  [ $rc -eq 1 ] || fail "gone display: status $rc, expected 1"
  [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q "nothing to show on" "$work/err" ||
    fail "gone display: stderr was: $(cat "$work/err")"
  echo "  status $rc, $(cat "$work/err")"
}

# Names in the title: control characters and bytes that are not UTF-8 shown as escapes, valid
# UTF-8 as it is; the title is never dropped. Each line: the name (printf %b), the title's part.
titles() {
  local name want w got
  while IFS='|' read -r name want; do
    name=$(printf '%b' "$name")
    echo "- title of $(printf '%q' "$name")"
    cp "$models/cube.bin" "$work/$name"
    start "$work/$name"
    w=$(timeout 30 xdotool search --sync --onlyvisible --pid "$fpid" 2>"$sink" | head -n1)
    [ -n "$w" ] || { fail "no window for $(printf '%q' "$name") within 30 s"; wait_end 1; continue; }
    got=$("$wx" title "$w")
    [ "$got" = "flatspin - $want" ] || fail "title $(printf '%q' "$got"), expected 'flatspin - $want'"
    keys "$w" x
    expect_end 0 "title $want"
    echo "  title: $got"
    rm -f "$work/$name"
  done <<'EOF'
a\033[31mb\377c.bin|a\e[31mb\xffc.bin
bell\a\177\302\233.bin|bell\x07\x7f\xc2\x9b.bin
caf\303\251 back\\slash.bin|café back\\slash.bin
EOF
}

# The display lost while the window is up: ends the run as closing the window does (status 0,
# nothing printed), never with a crash.
lost_display() {
  local how w
  for how in "X server killed" "xdotool windowkill" "window destroyed"; do
    echo "- display lost: $how"
    [ -n "$xpid" ] || start_x
    start "$models/torus.bin"
    w=$(find_window torus.bin)
    [ -n "$w" ] || { fail "$how: no window within 30 s"; wait_end 1; continue; }
    check_picture "$w" "before"
    case $how in
    "X server killed") stop_x ;;
    "xdotool windowkill") timeout 5 xdotool windowkill "$w" || fail "$how: xdotool" ;;
    "window destroyed") "$wx" destroy "$w" || fail "$how: window_x destroy" ;;
    esac
    wait_end 15
    [ "$rc" -eq 0 ] || fail "$how: status $rc, expected 0; stderr: $(cat "$work/err")"
    [ -s "$work/err" ] && fail "$how: printed on standard error: $(cat "$work/err")"
    echo "  status $rc"
  done
}

# An X server that accepts connections and never answers (stopped): the viewer does not hang
# but goes on as with no display, to the terminal when standard output is one, else refusing.
frozen_display() {
  echo "- a frozen X server"
  [ -n "$xpid" ] || start_x
  kill -STOP "$xpid"
  timeout 30 "$fs" "$models/cube.bin" </dev/null >"$work/out" 2>"$work/err"
  rc=$?
  [ $rc -eq 1 ] && grep -q "nothing to show on" "$work/err" ||
    fail "frozen, no terminal: status $rc, stderr: $(cat "$work/err")"
  echo "  no terminal: status $rc, $(cat "$work/err")"
  if [ -n "$(command -v tmux)" ]; then
    tm new-session -d -x 120 -y 40 -s frozen \
      "env DISPLAY=$xdisp '$fs' '$models/cube.bin' 2>'$work/tty.err'; echo \$? >'$work/tty.status'; sleep 60"
    local i pic=""
    for i in $(seq 300); do
      tm capture-pane -e -p -t frozen | grep -q $'\e\\[[0-9;]*[34]8;[25];' && { pic=1; break; }
      sleep 0.1
    done
    [ -n "$pic" ] || fail "frozen, in a terminal: no picture in the terminal within 30 s"
    tm send-keys -t frozen x
    for i in $(seq 100); do
      [ -s "$work/tty.status" ] && break
      sleep 0.1
    done
    [ "$(cat "$work/tty.status" 2>"$sink")" = 0 ] ||
      fail "frozen, in a terminal: status '$(cat "$work/tty.status" 2>"$sink")', stderr: $(cat "$work/tty.err")"
    echo "  in a terminal: drawn there, status $(cat "$work/tty.status" 2>"$sink")"
    tm kill-server 2>"$sink"
  else
    echo "  in a terminal: skipped, tmux is not installed"
  fi
  kill -CONT "$xpid"
}

# CPU time of flatspin (its program's thread, and the window's) and of the X server over each
# model spinning in a 960x720 window, in % of one core.
cpu() {
  local secs=${1:-10} w a b ma mb xa xb hz m
  shift
  [ $# -gt 0 ] || set -- "$models"/{cube,icosphere,torus,knot,gem,star,jack}.bin
  hz=$(getconf CLK_TCK)
  ticks() { awk '{print $14 + $15}' "$1"; }
  for m in "$@"; do
    start "$m"
    w=$(find_window "$(basename "$m")")
    [ -n "$w" ] || { echo "no window for $m"; exit 1; }
    sleep 1
    a=$(ticks "/proc/$fpid/stat") ma=$(ticks "/proc/$fpid/task/$fpid/stat") xa=$(ticks "/proc/$xpid/stat")
    sleep "$secs"
    b=$(ticks "/proc/$fpid/stat") mb=$(ticks "/proc/$fpid/task/$fpid/stat") xb=$(ticks "/proc/$xpid/stat")
    awk -v t=$((b - a)) -v p=$((mb - ma)) -v x=$((xb - xa)) -v hz="$hz" -v s="$secs" -v m="$(basename "$m")" 'BEGIN {
      printf "%-14s 960x720 window, %d s: flatspin %4.1f%% of one core (program %4.1f%%, window %4.1f%%), Xvfb %4.1f%%\n",
        m, s, 100 * t / hz / s, 100 * p / hz / s, 100 * (t - p) / hz / s, 100 * x / hz / s }'
    keys "$w" Escape
    wait_end 10
  done
}

shot() {
  local out=$1 model=${2:-$models/torus.bin} w
  start "$model"
  w=$(find_window "$(basename "$model")")
  [ -n "$w" ] || { echo "no window"; exit 1; }
  sleep "${SHOT_AFTER:-1}"
  "$wx" check "$w" "$out"
  keys "$w" Escape
  wait_end 10
}

start_x
case $mode in
cpu) cpu "${5:-10}" "${@:6}"; exit ;;
shot) shot "$5" "${6:-}"; exit ;;
test) ;;
*) echo "usage: window_live.sh FLATSPIN WINDOW_X MODELS_DIR [test | cpu [S [MODEL...]] | shot OUT.ppm [MODEL]]"; exit 2 ;;
esac

echo "- no display to show on"
refusals
keyed_run
closed_run
# The same with the picture scaled by the viewer itself rather than by the X server.
run_env=FLATSPIN_XRENDER=0 closed_run
extended_key_run
missing_file_run
titles
frozen_display
lost_display
[ -n "$xpid" ] && stop_x
gone_display

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all window checks passed"
