#!/usr/bin/env bash
# dctline in a real terminal: a detached tmux session of 80x25 in UTF-8.
# Types values with send-keys, waits by polling capture-pane (bounded), and
# checks the screen, the exit status and that the terminal settings after the
# program are exactly those before it.
#   usage: dctline_tmux.sh DCTLINE_EXE EXPECTED_SCREEN_FILE
set -euo pipefail
exe=$1
expected=$2
work=$(mktemp -d)
sock="dctdemo-test-$$"
printf 'set -g status off\n' > "$work/tmux.conf"
tm() { tmux -u -L "$sock" -f "$work/tmux.conf" "$@"; }
cleanup() { tm kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -n "${pane:-}" ] && { echo "--- screen ---" >&2; tm capture-pane -p -t "$pane" >&2 || true; }
  exit 1
}

# Starts dctline in session $1 from a shell that records the terminal settings
# before and after it, and its exit status; the shell outlives a Ctrl-C that
# ends the program.
# $2, when given, is shell code run before the program (a trap, a ulimit).
start() {
  pane=$1
  tm new-session -d -s "$pane" -x 80 -y 25 \
    "trap true INT; ${2:-} stty -g > '$work/$pane.before'; '$exe'; echo \$? > '$work/$pane.status'; stty -a > '$work/$pane.mode'; stty -g > '$work/$pane.after'; sleep 600"
}

# Polls until the shell command $1 succeeds; 30 s at most (sanitizer builds are slow).
wait_until() {
  local i
  for ((i = 0; i < 600; i++)); do
    if eval "$1"; then return 0; fi
    sleep 0.05
  done
  fail "timed out waiting for: $1"
}
cursor_at() { [ "$(tm display -p -t "$pane" '#{cursor_x},#{cursor_y}')" = "$(($1 - 1)),$(($2 - 1))" ]; }
# The process whose parent is $1 (the program started by the pane's shell).
child_of() {
  local stat fields
  for stat in /proc/[0-9]*/stat; do
    read -r -a fields < "$stat" 2> /dev/null || continue
    [ "${fields[3]}" = "$1" ] && { echo "${fields[0]}"; return 0; }
  done
  return 1
}
screen_has() { tm capture-pane -p -t "$pane" | grep -qF -- "$1"; }

# Types value $3 into the field at column $1, row $2 once the cursor is there.
type_field() {
  wait_until "cursor_at $1 $2"
  tm send-keys -t "$pane" -l "$3"
  tm send-keys -t "$pane" Enter
}

# Checks how the program ended: status $1, terminal settings as before.
check_end() {
  wait_until "[ -s '$work/$pane.after' ]"
  [ "$(cat "$work/$pane.status")" = "$1" ] || fail "exit status $(cat "$work/$pane.status"), expected $1"
  cmp -s "$work/$pane.before" "$work/$pane.after" || fail "terminal settings not restored"
  grep -qw -- icanon "$work/$pane.mode" && grep -qw -- echo "$work/$pane.mode" ||
    fail "terminal not in canonical mode with echo"
  echo "ok: $pane ended with status $1, terminal restored"
}

# 1. A pass with one value per field: the whole screen, to the character.
start pass
fields=("10 4" "29 4" "49 4" "69 4" "10 6" "29 6" "49 6" "69 6")
values=(12 200 37 5 255 90 140 64)
for i in "${!values[@]}"; do
  # shellcheck disable=SC2086
  type_field ${fields[$i]} "${values[$i]}"
done
wait_until "screen_has 'Press '\''q'\'' to quit'"
tm capture-pane -p -t "$pane" > "$work/screen.txt"
diff -u "$expected" "$work/screen.txt" || fail "screen differs from $expected"
echo "ok: screen after one pass"

# 2. An arrow key starts the next pass and leaves nothing behind: the first
#    field of the new pass reads the 0 typed for it, not the old 12.
tm send-keys -t "$pane" Up
wait_until "! screen_has 'Pix rebuild'"
type_field 10 4 "0 32 64 96 128 160 192 224"
wait_until "screen_has '│    0 ││   32 ││   64 ││   96 ││  128 ││  160 ││  192 ││  224 │'"
echo "ok: arrow key starts a clean pass"

# 3. Q does not quit; q does, with status 113. Several numbers on one line:
#    the terminal's echo is wiped, each field shows its value, no label is cut.
tm send-keys -t "$pane" Q
wait_until "! screen_has 'Pix rebuild'"
type_field 10 4 "1 2 3"
type_field 69 4 "4"
type_field 10 6 "5 6 7 8"
wait_until "screen_has '│    1 ││    2 ││    3 ││    4 ││    5 ││    6 ││    7 ││    8 │'"
tm capture-pane -p -t "$pane" | sed -n '4,7p' > "$work/fields.txt"
printf '%s\n' "Pix 1 :  1         Pix 2 :  2          Pix 3 :  3          Pix 4 :  4" "" \
  "Pix 5 :  5         Pix 6 :  6          Pix 7 :  7          Pix 8 :  8" "" | diff -u - "$work/fields.txt" ||
  fail "fields after lines of several numbers"
echo "ok: fields show their values after lines of several numbers"
tm send-keys -t "$pane" q
check_end 113

# 4. Ctrl-C at the key read (terminal in key mode) ends the program and the
#    terminal is given back.
start interrupt
type_field 10 4 "1 1 1 1 1 1 1 1"
wait_until "screen_has 'Press '\''q'\'' to quit'"
tm send-keys -t "$pane" C-c
check_end 130

# 5. Ctrl-C while a field waits for a number.
start fieldint
wait_until "cursor_at 10 4"
tm send-keys -t "$pane" C-c
check_end 130
# 6. SIGTERM and SIGHUP at the key read: the terminal is given back too.
for sig in TERM HUP; do
  start "sig$sig"
  type_field 10 4 "2 2 2 2 2 2 2 2"
  wait_until "screen_has 'Press '\''q'\'' to quit'"
  shell=$(tm display -p -t "$pane" '#{pane_pid}')
  wait_until "child=\$(child_of $shell) && [ -n \"\$child\" ]"
  kill "-$sig" "$child"
  check_end $((128 + $(kill -l "$sig")))
done

# 7. SIGQUIT (Ctrl-\\) at the key read: the terminal is given back and the
#    default action (core dump) ends the program.
start quit "ulimit -c 0;"
type_field 10 4 "3 3 3 3 3 3 3 3"
wait_until "screen_has 'Press '\''q'\'' to quit'"
tm send-keys -t "$pane" 'C-\'
check_end 131

# 8. A signal ignored at start (trap '' HUP, as nohup does) stays ignored.
start nohup "trap '' HUP;"
type_field 10 4 "4 4 4 4 4 4 4 4"
wait_until "screen_has 'Press '\''q'\'' to quit'"
shell=$(tm display -p -t "$pane" '#{pane_pid}')
wait_until "child=\$(child_of $shell) && [ -n \"\$child\" ]"
kill -HUP "$child"
sleep 0.3
kill -0 "$child" 2> /dev/null || fail "SIGHUP ended a program that ignored it"
tm send-keys -t "$pane" q
check_end 113

# 9. Ctrl-Z gives the terminal back to the shell; fg draws the pass again
#    and the key read needs no Enter.
pane=job
tm new-session -d -s "$pane" -x 80 -y 25 "env PS1='prompt\$ ' bash --norc --noprofile -i"
wait_until "screen_has 'prompt\$'"
# The job is a shell around the program, so that the status it records is
# the program's at its end, not the 148 of its stop.
tm send-keys -t "$pane" -l "bash -c 'stty -g > $work/job.before; $exe; echo \$? > $work/job.status; stty -g > $work/job.after'"
tm send-keys -t "$pane" Enter
type_field 10 4 "5 6 7 8 9 10 11 12"
wait_until "screen_has 'Press '\''q'\'' to quit'"
tm send-keys -t "$pane" C-z
wait_until "screen_has 'Stopped'"
tm send-keys -t "$pane" -l "stty -a > '$work/job.stopped'"
tm send-keys -t "$pane" Enter
wait_until "[ -s '$work/job.stopped' ]"
grep -qw -- icanon "$work/job.stopped" && grep -qw -- echo "$work/job.stopped" ||
  fail "terminal not given back while stopped"
tm send-keys -t "$pane" -l "clear; fg"
tm send-keys -t "$pane" Enter
wait_until "screen_has '│    5 ││    6 ││    7 ││    8 ││    9 ││   10 ││   11 ││   12 │'"
tm send-keys -t "$pane" x
wait_until "! screen_has 'Pix rebuild'"
echo "ok: Ctrl-Z and fg redraw the pass and keep key mode"
tm send-keys -t "$pane" -l "1 1 1 1 1 1 1 1"
tm send-keys -t "$pane" Enter
wait_until "screen_has 'Pix rebuild'"
tm send-keys -t "$pane" q
wait_until "[ -s '$work/job.after' ]"
[ "$(cat "$work/job.status")" = 113 ] || fail "exit status $(cat "$work/job.status") after fg"
cmp -s "$work/job.before" "$work/job.after" || fail "terminal settings not restored after fg"
echo "ok: job ended with status 113, terminal restored"

# 10. A terminal smaller than 80x25: one line, status 1, nothing drawn.
pane=small
tm new-session -d -s "$pane" -x 70 -y 20 \
  "'$exe' 2> '$work/small.err'; echo \$? > '$work/small.status'; sleep 600"
wait_until "[ -s '$work/small.status' ]"
[ "$(cat "$work/small.status")" = 1 ] || fail "small terminal: status $(cat "$work/small.status")"
grep -qF "celui-ci fait 70 x 20" "$work/small.err" || fail "small terminal: $(cat "$work/small.err")"
screen_has 'Pix 1' && fail "small terminal: the screen was drawn"
echo "ok: small terminal refused"
echo "all tmux checks passed"
