#!/usr/bin/env bash
# dctimage's progress line: shown on a terminal (a tmux pane) during a long
# run, then cleared; absent when standard error is a file.
#   usage: dctimage_progress.sh DCTIMAGE_EXE
set -euo pipefail
exe=$1
work=$(mktemp -d)
sock="dctdemo-progress-$$"
tm() { tmux -u -L "$sock" -f /dev/null "$@"; }
cleanup() { tm kill-server 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A 8192x8192 picture: several seconds of work on two threads.
{ printf 'P5\n8192 8192\n255\n'; head -c $((8192 * 8192)) /dev/urandom; } > "$work/big.pgm"
run="'$exe' -j 2 --sweep 0:3 '$work/big.pgm'"

tm new-session -d -s p -x 100 -y 10 "$run > '$work/out'; echo \$? > '$work/status'; sleep 600"
seen=0
for ((i = 0; i < 4800; i++)); do  # 240 s at most (sanitizer builds are slow)
  if tm capture-pane -p -t p | grep -qE '^dctimage: +[0-9]+'; then seen=1; fi
  [ -s "$work/status" ] && break
  sleep 0.05
done
[ -s "$work/status" ] || fail "the run did not end"
[ "$(cat "$work/status")" = 0 ] || fail "status $(cat "$work/status")"
[ $seen = 1 ] || fail "no progress line on the terminal"
tm capture-pane -p -t p | grep -q '%' && fail "the progress line was not cleared"
echo "ok: progress shown on a terminal, then cleared"

bash -c "$run > '$work/out2' 2> '$work/err2'"
[ ! -s "$work/err2" ] || fail "progress written to a file: $(head -c 200 "$work/err2")"
cmp -s "$work/out" "$work/out2" || fail "the results differ with and without a terminal"
echo "ok: nothing on standard error when it is a file"
