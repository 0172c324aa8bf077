#!/usr/bin/env bash
# dctimage under the limits and signals a shell gives it:
# 1. a write past the file size limit (ulimit -f) is a failed write, said
#    in French with status 1, no temporary file left and no target changed,
#    a picture written row by row as well;
# 2. a SIGTERM while the outputs take their names waits for the last one:
#    the targets are all of the new run, never of two.
#   usage: dctimage_signals.sh DCTIMAGE_EXE EXAMPLES_DIR
set -euo pipefail
exe=$(realpath "$1")
examples=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cd "$work"

for f in out.png diff.png out.jpg; do echo old > "$f"; done
status=0
(ulimit -f 20; exec "$exe" -q 5 -o out.png --diff diff.png --jpeg out.jpg "$examples/camera.png") 2> err || status=$?
[ $status = 1 ] || fail "past ulimit -f: status $status, $(cat err)"
grep -q "écriture impossible (fichier plus grand que la taille permise, ulimit -f)" err || fail "past ulimit -f: $(cat err)"
[ "$(ls -A | sort | tr '\n' ' ')" = "diff.png err out.jpg out.png " ] || fail "past ulimit -f, left: $(ls -A)"
for f in out.png diff.png out.jpg; do [ "$(cat "$f")" = old ] || fail "past ulimit -f, $f changed"; done
echo "ok: a write past ulimit -f fails in words, leaving nothing"

# The same for a PGM written as its rows are made (nothing else reads it).
echo old > out.pgm
status=0
(ulimit -f 20; exec "$exe" -q 5 -o out.pgm --jpeg out.jpg "$examples/camera.png") 2> err || status=$?
[ $status = 1 ] || fail "row by row past ulimit -f: status $status, $(cat err)"
grep -q "out.pgm.*écriture impossible (fichier plus grand que la taille permise, ulimit -f)" err ||
  fail "row by row past ulimit -f: $(cat err)"
[ "$(ls -A | sort | tr '\n' ' ')" = "diff.png err out.jpg out.pgm out.png " ] || fail "row by row past ulimit -f, left: $(ls -A)"
for f in out.pgm out.jpg; do [ "$(cat "$f")" = old ] || fail "row by row past ulimit -f, $f changed"; done
rm out.pgm
echo "ok: a picture written row by row past ulimit -f fails in words, leaving nothing"

# The renames 400 ms apart; the signal once the first target is the new one.
DCTIMAGE_TEST_RENAME_PAUSE_MS=400 "$exe" -q 5 -o out.png --diff diff.png --jpeg out.jpg "$examples/camera.png" \
  > /dev/null 2> err &
run=$!
for ((i = 0; i < 2000; i++)); do
  changed=0
  for f in out.png diff.png out.jpg; do [ "$(head -c 3 "$f")" = old ] || changed=1; done
  [ $changed = 1 ] && break
  sleep 0.005
done
[ $changed = 1 ] || fail "no target was replaced"
kill -TERM $run
status=0
wait $run || status=$?
[ $status = 143 ] || fail "after SIGTERM: status $status, $(cat err)"
for f in out.png diff.png out.jpg; do [ "$(head -c 3 "$f")" != old ] || fail "after SIGTERM, $f is the old run's"; done
[ "$(ls -A | sort | tr '\n' ' ')" = "diff.png err out.jpg out.png " ] || fail "after SIGTERM, left: $(ls -A)"
echo "ok: a signal between the renames waits for the last"
