#!/usr/bin/env bash
# terminal_tmux_cost.sh -- what the renderer's bytes cost tmux, counted, not timed: the bytes
# of a model spinning (bench_terminal_bytes) are fed to a private tmux server in a pane of
# COLSxROWS run under callgrind, which counts the instructions the server spends on them, as
# it counts the renderer's own (pic_draw) in making them.
# Unlike CPU time, the counts do not move with the machine's load, so two builds compare
# exactly. Also the bytes by kind: SGR sequences and their parameters, cursor moves, symbols.
#
#   terminal_tmux_cost.sh BENCH_TERMINAL_BYTES [COLSxROWS [MODEL...]]
#
# Default 200x60 and the knot (knot.bin); needs valgrind (apt-get install valgrind).
set -u
tool=$(realpath "$1") size=${2:-200x60}
shift $(($# < 2 ? $# : 2))
[ $# -gt 0 ] || set -- knot.bin
[ -n "$(command -v tmux)" ] || { echo "tmux is not installed"; exit 77; }
[ -n "$(command -v valgrind)" ] || { echo "valgrind is not installed (apt-get install valgrind)"; exit 77; }
cols=${size%x*} rows=${size#*x}
work=$(mktemp -d)
sink=$work/sink  # output nobody reads: a file of this run's own, never a device of the system's
sock="fs-cost-$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server 2>"$sink"; rm -rf "$work"' EXIT
for m in "$@"; do
  # The renderer's own instructions, counted inside pic_draw only.
  valgrind --tool=callgrind --toggle-collect='pic_draw*' --callgrind-out-file="$work/drawn" \
    "$tool" "$m" "$work/bytes" "$cols" "$rows" >"$work/said" 2>"$sink" || { echo "$m: no bytes"; continue; }
  pics=$(awk '{print $1}' "$work/said")
  drawn=$(awk '/^(summary|totals):/ {print $2}' "$work/drawn" | tail -n1)
  rm -f "$work"/cg.*
  # The server forks from the client under valgrind and is counted in its own file; the
  # pane's commands run uncounted. The pane says when it has written everything.
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.%p" tmux -L "$sock" -f /dev/null \
    new-session -d -x "$cols" -y "$rows" \
    "cat '$work/bytes'; tmux -L '$sock' wait-for -S fed; sleep 600" 2>"$sink"
  tm wait-for fed
  tm kill-server
  sleep 1
  ir=$(for f in "$work"/cg.*; do awk '/^(summary|totals):/ {print $2}' "$f" | tail -n1; done | sort -n | tail -n1)
  # The server's count includes its start and the first, whole picture: both are small
  # beside the 143 pictures of changes.
  printf '%-12s %sx%s, %s pictures: M instructions a picture: tmux %.2f, renderer %.2f\n' "$m" "$cols" \
    "$rows" "$pics" "$(echo "$ir / $pics / 1000000" | bc -l)" "$(echo "$drawn / $pics / 1000000" | bc -l)"
  python3 - "$work/bytes" "$pics" <<'PY'
import re, sys
d = open(sys.argv[1], 'rb').read()
n = int(sys.argv[2])
sgr = re.findall(rb'\x1b\[([0-9;]*)m', d)
params = sum(len(s.split(b';')) for s in sgr)
moves = re.findall(rb'\x1b\[[0-9;]*[HC]', d)
wide = len(re.findall(rb'[\xc0-\xef][\x80-\xbf]+', d))
plain = len(re.sub(rb'\x1b\][^\x1b]*\x1b\\|\x1b\[[0-9;?]*[A-Za-z]|[\x80-\xff]', b'', d))
print(f'  a picture: {len(d) / n:.0f} bytes; {len(sgr) / n:.0f} SGR of {params / n:.0f} parameters, '
      f'{sum(len(s) + 3 for s in sgr) / n:.0f} bytes; {len(moves) / n:.0f} cursor moves, '
      f'{sum(map(len, moves)) / n:.0f} bytes; {wide / n:.0f} block symbols, {plain / n:.0f} spaces')
PY
done
