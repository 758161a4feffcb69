#!/usr/bin/env bash
# terminal_tmux_parts.sh -- what each kind of thing the renderer writes costs tmux, counted:
# streams of one kind of unit each (a block symbol, a space, a colour change in each of its
# forms, a cursor move), every unit followed by a block symbol as in a picture, are fed to a
# private tmux server in a pane of 200x60 run under callgrind. Each line gives the server's
# instructions for one unit, less those of the block symbol after it (the stream of block
# symbols alone, first, gives those of a block symbol).
#
#   terminal_tmux_parts.sh [UNITS]
#
# UNITS: how many of each (default 20000). Needs tmux, valgrind and python3; about a minute.
set -u
units=${1:-20000}
[ -n "$(command -v tmux)" ] || { echo "tmux is not installed"; exit 77; }
[ -n "$(command -v valgrind)" ] || { echo "valgrind is not installed (apt-get install valgrind)"; exit 77; }
work=$(mktemp -d)
sink=$work/sink  # output nobody reads: a file of this run's own, never a device of the system's
sock="fs-parts-$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
trap 'tm kill-server 2>"$sink"; rm -rf "$work"' EXIT

# Each stream: units, each followed by a block symbol, in rows of 25 units that each start
# with a cursor move (the same moves in every stream, taken out with the block symbol's).
python3 - "$work" "$units" <<'PY'
import sys
work, n = sys.argv[1], int(sys.argv[2])
sym = '\u2580'.encode()
kinds = [
    ('nothing', b''),
    ('a space', b' '),
    ('two spaces', b'  '),
    ('SGR of a reversal (7)', b'\x1b[7m'),
    ('SGR of a short colour (31)', b'\x1b[31m'),
    ('SGR of two short colours (31;42)', b'\x1b[31;42m'),
    ('SGR of a palette index (38;5;40)', b'\x1b[38;5;40m'),
    ('SGR of two palette indices', b'\x1b[38;5;40;48;5;41m'),
    ('cursor forward (5C)', b'\x1b[5C'),
    ('cursor to a cell (20;30H)', b'\x1b[20;30H'),
]
def stream(piece):
    out, done = [b'\x1b[0m\x1b[2J'], 0
    while done < n:
        for r in range(60):
            m = min(25, n - done)
            out.append(b'\x1b[%d;1H' % (r + 1) + piece * m)
            done += m
            if done >= n:
                break
    return b''.join(out)
open(f'{work}/rows', 'wb').write(stream(b''))
for k, (name, unit) in enumerate(kinds):
    open(f'{work}/s{k}', 'wb').write(stream(unit + sym))
    open(f'{work}/n{k}', 'w').write(name)
PY

# The instructions of the tmux server that was fed stream $1.
count() {
  rm -f "$work"/cg.*
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.%p" tmux -L "$sock" -f /dev/null \
    new-session -d -x 200 -y 60 "cat '$1'; tmux -L '$sock' wait-for -S fed; sleep 600" 2>"$sink"
  tm wait-for fed
  tm kill-server
  sleep 1
  for f in "$work"/cg.*; do awk '/^(summary|totals):/ {print $2}' "$f" | tail -n1; done | sort -n | tail -n1
}
# The server's start and the rows' moves, from a stream of those alone, are taken out of
# every count.
base=$(count "$work/rows")
sym=""
for k in $(seq 0 9); do
  ir=$(count "$work/s$k")
  each=$(echo "($ir - $base) / $units" | bc -l)
  if [ -z "$sym" ]; then
    sym=$each
    printf '%-36s %6.0f instructions\n' "a block symbol" "$sym"
  else
    printf '%-36s %6.0f instructions\n' "$(cat "$work/n$k")" "$(echo "$each - $sym" | bc -l)"
  fi
done
