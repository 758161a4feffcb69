#!/usr/bin/env bash
# on-terminal.sh -- CI's last step in the fresh system: the README's run command,
# scripts/run.sh torus, in a 120x40 tmux pane (a real pseudo-terminal, no display) under
# timeout --foreground; a key sent once the first picture is up must end it with status 0.
set -u
cd "$(dirname "$0")/.."
work=$(mktemp -d)
# The pane stays after the command ends, so that its last screen can be shown.
printf '%s\n' 'set-option -g default-terminal tmux-256color' 'set-option -g remain-on-exit on' >"$work/tmux.conf"
tm() { tmux -L flatspin-ci -f "$work/tmux.conf" "$@"; }
trap 'tm kill-server 2>/dev/null; rm -rf "$work"' EXIT

wait_for() {
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.2
  done
}
# The picture: the alternate screen, with coloured cells on it.
has_picture() {
  [ "$(tm display-message -p -t run '#{alternate_on}')" = 1 ] &&
    tm capture-pane -e -p -t run | grep -q $'\e\\[[0-9;]*[34]8;[25];'
}
ended() { [ -s "$work/status" ]; }

tm new-session -d -s run -x 120 -y 40 \
  "timeout --foreground 600 scripts/run.sh torus; echo \$? >'$work/status'"
if ! wait_for 300 has_picture; then
  echo "FAIL: scripts/run.sh torus showed no picture on the terminal"
  tm capture-pane -p -t run 2>/dev/null | grep -v '^$' | tail -n 10 | sed 's/^/  |/'
  exit 1
fi
tm send-keys -t run q
if ! wait_for 30 ended; then
  echo "FAIL: scripts/run.sh torus did not end on a key"
  exit 1
fi
st=$(cat "$work/status")
if [ "$st" != 0 ]; then
  echo "FAIL: scripts/run.sh torus ended with status $st"
  exit 1
fi
echo "scripts/run.sh torus showed its picture on a terminal and ended on a key with status 0"
