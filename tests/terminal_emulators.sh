#!/usr/bin/env bash
# terminal_emulators.sh -- flatspin inside real terminal emulators on a virtual X server: xterm
# with and without its sixel resources and in an 8-bit locale, mlterm, urxvt and st. In each, a
# shell records `stty -a`, runs the viewer on the model, and records its status, `stty -a` again
# and what reaches it afterwards. The test checks the kind of picture chosen (-v), the picture's
# place on a screenshot (the largest centred 4:3 area, within a cell), that a key ends it, that
# the key and nothing else reaches the shell, and that the terminal is as it was.
# The terminal, its shell and the viewer share the locale each case names, whatever the test's
# own environment has: xterm started without a UTF-8 locale decodes no UTF-8, and a viewer told
# UTF-8 there prints its block symbols as garbage.
#
#   terminal_emulators.sh FLATSPIN MODEL CELL_LINES [TERMINAL...]   (default: every one installed)
#
# In st, the knot spins a while and a screenshot of it stopped must show no cell that is black
# but for a light line along its bottom above black (CELL_LINES counts them): st draws block
# symbols from the font, and a full block there fell short of its cell.
#
# Status 77 (skipped) when Xvfb, xdotool or imagemagick is missing, or no terminal is.
set -u -f  # -f: the resources on the terminals' command lines hold a *
fs=$(realpath "$1")
model=$(realpath "$2")
lines_bin=$(realpath "$3")
shift 3
for tool in Xvfb xdotool import convert; do
  [ -n "$(command -v "$tool")" ] || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
sink=$work/sink  # output nobody reads: a file of this run's own, never a device of the system's
xpid="" tpid="" failures=0 ran=0
cleanup() {
  [ -n "$tpid" ] && kill "$tpid" 2>"$sink"
  [ -n "$xpid" ] && kill "$xpid" 2>"$sink"
  wait 2>"$sink"
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }

# wait_for SECONDS COMMAND...: retry every 0.1 s until the command succeeds or time runs out.
wait_for() {
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.1
  done
}

: >"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xpid=$!
wait_for 10 test -s "$work/display" || { echo "Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(cat "$work/display")"

bg='#336699'  # the terminals' background: the picture's own black stands out on it
# name, kind -v must report, locale, command line before the program (a shell script). In
# the C locale xterm takes 8-bit characters and the viewer writes only spaces.
cases=(
  "xterm-vt340|sixel graphics|C.UTF-8|xterm -ti vt340 -xrm XTerm*decTerminalID:vt340 -xrm XTerm*numColorRegisters:256 -bg $bg -geometry 100x30 -e"
  "xterm|symbols in 24-bit colour|C.UTF-8|xterm -bg $bg -geometry 100x30 -e"
  "xterm-8bit|symbols in 24-bit colour|C|xterm -bg $bg -geometry 100x30 -e"
  "mlterm|sixel graphics|C.UTF-8|mlterm --bg=$bg --sbmod=none -g 100x30 -e"
  "urxvt|symbols in 240 colours|C.UTF-8|urxvt -bg $bg +sb -geometry 100x30 -e"
  "st|symbols in 24-bit colour|C.UTF-8|st -g 100x30 -e"
)
want=("$@")

# The picture's place on shot $1 of a terminal of $2 columns and $3 rows whose background is
# $4 (empty: black, like the picture's own, so only the model's pixels are seen): the
# largest 4:3 area of the window, centred, to within a cell (sixels keep off the last row, so
# that drawing one never scrolls).
check_place() {
  local shot=$1 cols=$2 rows=$3 bgc=$4
  read -r W H < <(convert "$shot" -format '%w %h' info:)
  local cw=$((W / cols)) ch=$((H / rows))
  local pw=$W ph=$((W * 3 / 4))
  if [ $((W * 3)) -gt $((H * 4)) ]; then ph=$H pw=$((H * 4 / 3)); fi
  local ex=$(((W - pw) / 2)) ey=$(((H - ph) / 2))
  # What differs from the background: the picture (or, on black, the model in it).
  local box
  box=$(convert "$shot" -bordercolor "${bgc:-black}" -border 1 -fuzz 3% -format '%@' info:)
  [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$ ]] || { fail "nothing drawn ($box)"; return; }
  local bw=${BASH_REMATCH[1]} bh=${BASH_REMATCH[2]} bx=$((BASH_REMATCH[3] - 1)) by=$((BASH_REMATCH[4] - 1))
  # The area is whole cells: a cell's height off makes 4/3 of it in width, rounded to a
  # cell, and the other way round. And the terminal's own border.
  local tx=$((cw + ch * 4 / 3 + 4)) ty=$((ch + cw * 3 / 4 + 4))
  if [ -n "$bgc" ]; then
    local dx=$((bx - ex)) dy=$((by - ey)) dw=$((bw - pw)) dh=$((bh - ph))
    if [ ${dx#-} -gt $tx ] || [ ${dy#-} -gt $ty ] || [ ${dw#-} -gt $tx ] || [ ${dh#-} -gt $ty ]; then
      fail "picture at ${bw}x${bh}+${bx}+${by}, wanted ${pw}x${ph}+${ex}+${ey} within a cell (${cw}x${ch})"
    fi
  elif [ $bx -lt $((ex - tx)) ] || [ $by -lt $((ey - ty)) ] || [ $((bx + bw)) -gt $((ex + pw + tx)) ] ||
       [ $((by + bh)) -gt $((ey + ph + ty)) ]; then
    fail "model at ${bw}x${bh}+${bx}+${by}, outside the area ${pw}x${ph}+${ex}+${ey}"
  fi
}

for c in "${cases[@]}"; do
  IFS='|' read -r case kind loc cmd <<<"$c"
  [ ${#want[@]} -eq 0 ] || [[ " ${want[*]} " == *" $case "* ]] || continue
  [ -n "$(command -v "${cmd%% *}")" ] || { echo "skipped [$case]: ${cmd%% *} is not installed"; continue; }
  ran=$((ran + 1))
  d="$work/$case"
  cat >"$d.sh" <<EOF
stty -a >'$d.before'
stty size >'$d.size'
: >'$d.started'
env -u DISPLAY LC_ALL=$loc '$fs' --terminal -v '$model' 2>'$d.err'
echo \$? >'$d.status'
stty -a >'$d.after'
IFS= read -r -s -t 5 -n 1 k
IFS= read -r -s -t 0.5 rest
printf '%s|%s' "\$k" "\$rest" >'$d.keys'
EOF
  # The terminals' own variables of the machine running the test stay out.
  env -u COLORTERM -u TMUX -u STY -u KITTY_WINDOW_ID -u VTE_VERSION -u KONSOLE_VERSION LC_ALL="$loc" \
    $cmd bash --norc --noprofile "$d.sh" >"$d.log" 2>&1 &
  tpid=$!
  wait_for 20 test -e "$d.started" || { fail "the terminal did not start: $(head -c 300 "$d.log")"; kill $tpid; tpid=""; continue; }
  sleep 3  # the query answered and pictures going
  wid=$(xdotool search --pid "$tpid" 2>"$sink" | tail -n1)
  [ -n "$wid" ] || wid=$(xdotool search --classname "${cmd%% *}" 2>"$sink" | tail -n1)
  if [ -z "$wid" ]; then
    fail "no window"
  else
    import -window "$wid" "$d.png" 2>"$sink" || fail "no screenshot"
    read -r rows cols <"$d.size"
    [ -s "$d.png" ] && check_place "$d.png" "$cols" "$rows" "$([ "$case" = st ] || echo "$bg")"
    xdotool windowfocus --sync "$wid" 2>"$sink"
    xdotool key q
  fi
  wait_for 10 test -s "$d.keys" || fail "the key did not end the picture, or the shell got nothing"
  [ "$(cat "$d.status" 2>"$sink")" = 0 ] || fail "status $(cat "$d.status" 2>"$sink")"
  got=$(head -n1 "$d.err" 2>"$sink")
  [[ $got == "flatspin: $kind: "* ]] || fail "kind: '$got', wanted '$kind'"
  diff "$d.before" "$d.after" >"$sink" || fail "stty -a differs: $(diff "$d.before" "$d.after")"
  keys=$(cat "$d.keys" 2>"$sink")
  [ "$keys" = "q|" ] || fail "the shell got '$(printf '%q' "$keys")', wanted the key q alone"
  [ $(wc -l <"$d.err") -le 1 ] || fail "more on stderr: $(cat "$d.err")"
  echo "[$case] ${got#flatspin: }"
  kill "$tpid" 2>"$sink"
  wait "$tpid" 2>"$sink"
  tpid=""
  [ -n "${KEEP_SHOTS:-}" ] && cp "$d.png" "$KEEP_SHOTS/$case.png"
done
# st: no lines left behind where the model has been.
if [ -n "$(command -v st)" ] && { [ ${#want[@]} -eq 0 ] || [[ " ${want[*]} " == *" st "* ]]; }; then
  case=st-lines
  d="$work/$case"
  cat >"$d.sh" <<EOF
: >'$d.started'
env -u DISPLAY LC_ALL=C.UTF-8 '$fs' --terminal '$(dirname "$model")/knot.bin' 2>'$d.err'
echo \$? >'$d.status'
EOF
  env -u COLORTERM -u TMUX LC_ALL=C.UTF-8 st -g 100x30 -e bash --norc --noprofile "$d.sh" >"$sink" 2>&1 &
  tpid=$!
  if wait_for 20 test -e "$d.started"; then
    sleep 4  # a few turns of the knot
    v=$(pgrep -n -x flatspin -P "$(pgrep -n -P "$tpid")")
    wid=$(xdotool search --pid "$tpid" 2>"$sink" | tail -n1)
    if [ -n "$v" ] && [ -n "$wid" ]; then
      kill -STOP "$v"
      sleep 0.3
      import -window "$wid" "$d.png" 2>"$sink"
      kill -CONT "$v"
      convert "$d.png" "$d.ppm"
      n=$("$lines_bin" "$d.ppm" 100 30 2 2>"$d.where")
      [ "$n" = 0 ] || fail "$n cells black but for a light line at their bottom: $(head -n3 "$d.where" | tr '\n' ' ')"
      echo "[$case] ${n:-?} cells with lines left behind"
      xdotool windowfocus --sync "$wid" 2>"$sink"
      xdotool key q
      wait_for 10 test -s "$d.status" || fail "the key did not end the picture"
    else
      fail "no viewer or no window"
    fi
  else
    fail "st did not start"
  fi
  kill "$tpid" 2>"$sink"
  wait "$tpid" 2>"$sink"
  tpid=""
  [ -n "${KEEP_SHOTS:-}" ] && cp "$d.png" "$KEEP_SHOTS/$case.png"
fi
[ "$ran" -gt 0 ] || { echo "skipped: no terminal emulator is installed"; exit 77; }
[ "$failures" -eq 0 ] && echo "all terminal emulator checks passed"
[ "$failures" -eq 0 ]
