#!/usr/bin/env bash
# terminal_tmux.sh -- flatspin in a real terminal: a 120x40 tmux pane. Each case starts the
# viewer from a shell in a fresh pane, checks the picture, ends it (a key, a signal, a resize
# first, ...) and then checks the status and that the terminal is as it was found: main
# screen, cursor shown, and `stty -a` printing what it printed before.
# usage: terminal_tmux.sh FLATSPIN MODEL [CRASHER [FAULT_STATUS]]
# CRASHER: a program that puts up a picture with the same presenter and then faults.
# FAULT_STATUS: the status it ends with (139, SIGSEGV's; 134 under the sanitizers, whose own
# handler the presenter hands the fault on to once the terminal is given back).
set -u
FS=$(realpath "$1")
MODEL=$(realpath "$2")
CRASHER=${3:+$(realpath "$3")}
FAULT_STATUS=${4:-139}
work=$(mktemp -d)
sink=$work/sink  # output nobody reads: a file of this run's own, never a device of the system's
sock="fs-term-$$"
# UTF-8 whatever the locale of the machine: the picture's block symbols must reach the pane.
tm() { LC_ALL=C.UTF-8 tmux -u -L "$sock" -f /dev/null "$@"; }
# Every process a pane started is in the session its shell leads; a pane's shell may ignore
# SIGHUP (the case that starts the viewer with signals ignored), so killing the tmux session
# alone can leave it behind. end_panes kills what is left of those sessions outright.
pane_pids() { tm list-panes "$@" -F '#{pane_pid}' 2>"$sink"; }
end_panes() {
    local sid pids
    for sid in "$@"; do
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            pids=$(ps -o pid= -s "$sid" 2>"$sink")
            [ -n "$pids" ] || break
            # shellcheck disable=SC2086
            kill -s KILL $pids 2>"$sink"
            sleep 0.05
        done
    done
}
end_session() {
    local pids
    pids=$(pane_pids -s -t "$1")
    tm kill-session -t "$1"
    # shellcheck disable=SC2086
    end_panes $pids
}
# A second tmux server whose pane runs a client of the first: what the first draws for a
# client of 24-bit colour.
outer() { LC_ALL=C.UTF-8 tmux -u -L "$sock-outer" -f /dev/null "$@"; }
cleanup() {
    local pids
    pids=$(pane_pids -a)
    outer kill-server 2>"$sink"
    tm kill-server 2>"$sink"
    # shellcheck disable=SC2086
    end_panes $pids
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL [$case]: $*"; failures=$((failures + 1)); }

# wait_for SECONDS COMMAND...: retry the command every 0.1 s until it succeeds or time runs out.
wait_for() {
    local end=$((SECONDS + $1)); shift
    until "$@"; do
        [ "$SECONDS" -ge "$end" ] && return 1
        sleep 0.1
    done
}
flag() { tm display-message -p -t "$case" "#{$1}"; }
alt_on() { [ "$(flag alternate_on)" = 1 ]; }
# Coloured cells: 256-colour or 24-bit codes, or the 16 plain ones (palette indices).
has_picture() { tm capture-pane -e -p -t "$case" | grep -qE $'\e\\[([0-9;]*;)?([34]8;[25];|[349][0-7][;m]|10[0-7][;m])'; }
have_status() { [ -s "$work/$case.status" ]; }
viewer_pid() { ps -o pid= --ppid "$(flag pane_pid)" | head -n1 | tr -d ' '; }

# start CASE [ENV...] [-- ARGS]: a pane whose shell records stty, runs the viewer on the model
# (or on ARGS), records its status and stty again, then idles until the pane is killed.
start() {
    case=$1; shift
    local env=() args=("$MODEL") pre="" post="" prog=$FS jobs=""
    while [ $# -gt 0 ]; do
        case $1 in
        --) shift; args=("$@"); break ;;
        pre=*) pre=${1#pre=} ;;
        prog=*) prog=${1#prog=} ;;
        post=*) post=${1#post=} ;;
        jobs) jobs=1 ;;
        *) env+=("$1") ;;
        esac
        shift
    done
    local d="$work/$case"
    cat >"$d.sh" <<EOF
ulimit -c 0
stty -a >'$d.before'
g=\$(stty -g)
$pre
${jobs:+set -m}
env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 ${env[*]} '$prog' ${args[*]@Q}
st=\$?
if [ -n '$jobs' ] && { [ \$st = $((128 + $(kill -l TSTP))) ] || [ \$st = $((128 + $(kill -l STOP))) ]; }; then
    stty -a >'$d.stopped'
    stty "\$g"  # as an interactive shell puts its own settings back while a job is stopped
    echo >'$d.cooked'
    sleep 1.5
    fg >"$sink"
    st=\$?
fi
echo \$st >'$d.status'
stty -a >'$d.after'
$post
exec sleep 600
EOF
    tm new-session -d -s "$case" -x 120 -y 40 "bash --norc --noprofile '$d.sh'"
}

# The picture is up and moving: two captures with coloured block cells that differ.
check_picture() {
    wait_for 30 alt_on || { fail "no alternate screen"; return; }
    wait_for 30 has_picture || { fail "no coloured cells on the pane"; return; }
    local a
    a=$(tm capture-pane -e -p -t "$case")
    moved() { [ "$(tm capture-pane -e -p -t "$case")" != "$a" ]; }
    wait_for 30 moved || fail "the picture did not change"
    tm capture-pane -e -p -t "$case" | grep -q '[▀▄█▌▐▖▗▘▝▂▃▅▆▇▁▏▎▍▋▊▉]' ||
        fail "no block symbols in the picture"
    [ "$(flag cursor_flag)" = 0 ] || fail "cursor shown during the picture"
}

# After the viewer ended: its status, the main screen, the cursor, the terminal's settings.
check_end() {
    local want=$1
    wait_for 30 have_status || { fail "the viewer did not end"; return; }
    local got
    got=$(cat "$work/$case.status")
    [ "$got" = "$want" ] || fail "status $got, expected $want"
    wait_for 15 test -s "$work/$case.after" || fail "no stty after the run"
    [ "$(flag alternate_on)" = 0 ] || fail "still on the alternate screen"
    [ "$(flag cursor_flag)" = 1 ] || fail "cursor hidden after the run"
    # The window size is the pane's, not a setting: a resize changes it.
    local nosize='s/rows [0-9]*; columns [0-9]*;//'
    diff <(sed "$nosize" "$work/$case.before") <(sed "$nosize" "$work/$case.after") >"$work/$case.diff" ||
        fail "stty -a differs: $(tr '\n' ' ' <"$work/$case.diff")"
    [ "${2:-}" = keep ] || end_session "$case"
}

tm start-server
tm set-option -g default-terminal tmux-256color 2>"$sink"
tm set-option -g exit-empty off 2>"$sink"

# A key ends the animation with status 0, and stays unread for what reads the terminal next.
start key post="read -r -t 2 -n 1 left; echo \"left=\$left\" >'$work/key.left'"
check_picture
tm send-keys -t key q
check_end_kept() {
    wait_for 15 test -s "$work/key.left" || { fail "nothing read after the run"; return; }
    [ "$(cat "$work/key.left")" = "left=q" ] || fail "the key was not left unread: $(cat "$work/key.left")"
}
check_end 0 keep
check_end_kept
end_session key

# Ctrl+C in raw mode is a key like any other, and 24-bit colour where the terminal says so:
# inside tmux as indices of the pane's palette, which the picture defines and tmux draws in
# the picture's grays for a client. At the end the entries the picture defined are reset
# (tmux answers a query for one of the first 8 only while it is set), and only those: one
# the user set before (250) keeps its colour, as a client is shown it.
cat >"$work/palette.sh" <<'EOF'
g=$(stty -g)
stty raw -echo
printf '\033]4;0;?\033\\\033]4;5;?\033\\\033[c'
IFS= read -r -t 2 -d c ans
stty "$g"
printf '%q\n' "$ans" >"$1"
printf '\033[2J\033[H\033[48;5;250m  \033[0m'
EOF
start ctrlc COLORTERM=truecolor pre="printf '\\033]4;250;rgb:12/34/56\\033\\\\'" \
    post="bash '$work/palette.sh' '$work/ctrlc.palette'"
check_picture
tm capture-pane -e -p -t ctrlc | grep -qE $'\e\\[([0-9;]*;)?([34]8;5;|[349][0-7][;m]|10[0-7][;m])' ||
    fail "no palette indices"
outer new-session -d -x 120 -y 41 "env -u TMUX tmux -u -T RGB -L '$sock' attach -t ctrlc"
client_grays() {
    outer capture-pane -e -p | grep -oE '[34]8;2;[0-9]+;[0-9]+;[0-9]+' >"$work/ctrlc.rgb" && [ -s "$work/ctrlc.rgb" ]
}
if wait_for 15 client_grays; then
    awk -F';' '$3 != $4 || $4 != $5 { bad = 1 } END { exit bad }' "$work/ctrlc.rgb" ||
        fail "a client is shown colours other than grays: $(sort -u "$work/ctrlc.rgb" | head -n 3 | tr '\n' ' ')"
else
    fail "a client is shown no 24-bit colours"
fi
outer kill-server
tm send-keys -t ctrlc C-c
check_end 0 keep
wait_for 15 test -s "$work/ctrlc.palette" || fail "no palette query after the run"
grep -q ']4' "$work/ctrlc.palette" && fail "the pane's palette is still set: $(cat "$work/ctrlc.palette")"
outer new-session -d -x 120 -y 41 "env -u TMUX tmux -u -T RGB -L '$sock' attach -t ctrlc"
users_entry() { outer capture-pane -e -p | grep -q '48;2;18;52;86m'; }
wait_for 15 users_entry || fail "the palette entry the user set was reset"
outer kill-server
end_session ctrlc

# An arrow key (an escape sequence) ends it like a plain one.
start arrow
check_picture
tm send-keys -t arrow Up
check_end 0

# Keys typed before the viewer starts are read and thrown away; they do not end it.
start early pre="sleep 1.5"
tm send-keys -t early x y z
sleep 0.2
check_picture
sleep 0.5
have_status && fail "keys typed before start-up ended the viewer"
tm send-keys -t early q
check_end 0

# Signals: every one whose default action ends the process gives the terminal back, and the
# status is the signal's. A few panes at a time.
sigs=(HUP INT QUIT ILL TRAP ABRT BUS FPE USR1 SEGV USR2 PIPE ALRM TERM STKFLT XCPU XFSZ VTALRM
    PROF IO PWR SYS RTMIN RTMIN+3 RTMAX)
for ((i = 0; i < ${#sigs[@]}; i += 5)); do
    batch=("${sigs[@]:i:5}")
    for sig in "${batch[@]}"; do start "sig${sig/+/p}"; done
    for sig in "${batch[@]}"; do
        case="sig${sig/+/p}"
        check_picture
        pid=$(viewer_pid)
        if [ -n "$pid" ]; then kill -s "$sig" "$pid"; else fail "no viewer process"; fi
    done
    for sig in "${batch[@]}"; do
        case="sig${sig/+/p}"
        check_end $((128 + $(kill -l "$sig")))
    done
done

# A signal ignored when the viewer starts (as nohup leaves SIGHUP) stays ignored.
start ignored pre="trap '' USR1 HUP"
check_picture
pid=$(viewer_pid)
kill -s USR1 "$pid"
kill -s HUP "$pid"
sleep 0.3
have_status && fail "an ignored signal ended the viewer"
check_picture
tm send-keys -t ignored q
check_end 0

# The keys waiting when the picture ends stay for what reads the terminal next, all but
# Ctrl+D, which would end the shell. Read back raw, without waiting, as hexadecimal bytes.
keys=("q:71" "Up:1b5b41" "C-c:03" "Enter:0d" "C-d:")
for k in "${keys[@]}"; do
    key=${k%%:*} want=${k#*:}
    out="$work/left$key.left"
    start "left$key" "post=stty -icanon -echo min 0 time 0; dd bs=64 count=1 2>'$sink' | od -An -tx1 | tr -d ' \n' >'$out'; echo >>'$out'"
    check_picture
    tm send-keys -t "left$key" "$key"
    check_end 0 keep
    wait_for 15 test -s "$work/left$key.left" || fail "nothing read after the run"
    got=$(cat "$work/left$key.left")
    [ "$got" = "$want" ] || fail "left for the shell: '$got', expected '$want'"
    end_session "left$key"
done

# Only the Ctrl+D that ended the picture is dropped: one that comes with the keys after it
# is the user's own and stays for the shell.
n=0
for k in "C-d a C-d:6104" "a C-d:6104" "C-d C-d:04"; do
    keys=${k%%:*} want=${k#*:}
    n=$((n + 1))
    out="$work/eot$n.left"
    start "eot$n" "post=stty -icanon -echo min 0 time 0; dd bs=64 count=1 2>'$sink' | od -An -tx1 | tr -d ' \n' >'$out'; echo >>'$out'"
    check_picture
    # shellcheck disable=SC2086
    tm send-keys -t "eot$n" $keys
    check_end 0 keep
    wait_for 15 test -s "$out" || fail "nothing read after the run"
    got=$(cat "$out")
    [ "$got" = "$want" ] || fail "left for the shell after '$keys': '$got', expected '$want'"
    tm kill-session -t "eot$n"
done

# A second viewer on the same terminal while the first shows its picture refuses at once,
# with one line, and writes nothing to the terminal; the first then ends as ever.
start first
check_picture
tty=$(flag pane_tty)
timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY LC_ALL=C.UTF-8 TERM=tmux-256color "$FS" "$MODEL" \
    <"$tty" >"$tty" 2>"$work/second.err"
echo $? >"$work/second.status"
[ "$(cat "$work/second.status")" = 1 ] || fail "second viewer: status $(cat "$work/second.status"), expected 1"
grep -q "another flatspin is showing its picture on this terminal" "$work/second.err" ||
    fail "second viewer said: $(head -c 200 "$work/second.err")"
[ "$(wc -l <"$work/second.err")" = 1 ] || fail "second viewer: not one line"
check_picture
tm send-keys -t first q
check_end 0

# A real fault on the program's thread while the picture is being written.
if [ -n "$CRASHER" ]; then
    start crash prog="$CRASHER"
    check_picture
    check_end "$FAULT_STATUS"
fi

# Stopped from outside, under a shell with job control: the shell gets the terminal back as
# it was while the viewer is stopped, and `fg` brings the picture back.
start stop jobs
check_picture
pid=$(viewer_pid)
kill -s TSTP "$pid"
off_alt() { [ "$(flag alternate_on)" = 0 ]; }
wait_for 10 off_alt || fail "still on the alternate screen while stopped"
wait_for 15 test -s "$work/stop.stopped" || fail "the viewer did not stop"
cmp -s "$work/stop.before" "$work/stop.stopped" || fail "terminal settings not given back while stopped"
check_picture
tm send-keys -t stop q
check_end 0

# Stopped by SIGSTOP, which it cannot see, then `fg`: raw mode and the picture come back.
start sigstop jobs
check_picture
pid=$(viewer_pid)
tty=$(flag pane_tty)
kill -s STOP "$pid"
wait_for 15 test -s "$work/sigstop.cooked" || fail "the viewer did not stop"
raw_again() { stty -a -F "$tty" | grep -q -- '-icanon' && stty -a -F "$tty" | grep -q -- '-echo '; }
wait_for 20 raw_again || fail "raw mode not re-applied after fg: $(stty -F "$tty")"
check_picture
tm send-keys -t sigstop q
check_end 0

# A resize while it runs: the picture follows at once into the new 4:3 area.
start resize
check_picture
tm resize-window -t resize -x 80 -y 24
# Columns, not bytes: every block symbol is three bytes of UTF-8.
fits() {
    local LC_ALL=C.UTF-8 line any=0
    while IFS= read -r line; do
        # At 80x24 the picture is 64 columns wide from column 9: only spaces outside it.
        [[ ${line:0:8} == *[^\ ]* || ${line:72} == *[^\ ]* ]] && return 1
        [[ $line == *[^\ ]* ]] && any=1
    done < <(tm capture-pane -p -t resize)
    [ "$any" = 1 ]
}
wait_for 20 fits || {
    fail "the picture did not move into the 80x24 area (pane $(flag pane_width)x$(flag pane_height))"
    tm capture-pane -p -t resize | sed 's/^/  |/'
}
tm send-keys -t resize q
check_end 0

# The user's lines on the screen before the viewer are still on it after the viewer ends,
# a normal end and an error's message alike; the message comes after them.
for kind in kept keptmissing; do
    if [ $kind = kept ]; then
        start $kind pre="echo 'user line one'; echo 'user line two'"
        check_picture
        tm send-keys -t $kind q
        check_end 0 keep
    else
        start $kind pre="echo 'user line one'; echo 'user line two'" -- "$work/none.bin"
        check_end 1 keep
    fi
    screen=$(tm capture-pane -p -t $kind)  # the visible screen only, no scrollback
    grep -qx 'user line one' <<<"$screen" && grep -qx 'user line two' <<<"$screen" ||
        fail "the lines printed before the viewer are gone from the screen"
    if [ $kind = keptmissing ]; then
        [ "$(grep -n -m1 'Can.t open file' <<<"$screen" | cut -d: -f1)" -gt \
          "$(grep -n -m1 'user line two' <<<"$screen" | cut -d: -f1)" ] ||
            fail "the message is not after the user's lines"
    fi
    end_session $kind
done

# A missing model file: the message on the text screen, status 1, the terminal as it was.
start missing -- "$work/no such model.bin"
check_end_missing() {
    wait_for 30 have_status || { fail "the viewer did not end"; return; }
    tm capture-pane -p -t missing | grep -qF "Can\`t open file $work/no such model.bin" ||
        fail "no message on the text screen"
}
check_end_missing
check_end 1

if [ "$failures" -gt 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "all terminal cases passed"
