#!/usr/bin/env bash
# The lab under a class's load: dctimage --serve on examples/camera.png,
# CLIENTS clients (default 32) each asking /api/code and
# /api/image?kind=rebuilt at random qualities for SECONDS seconds (default
# 20), through bench_serve. Prints requests per second, p50 and p99
# latency, errors, and the lab's peak resident memory.
# Then the phone case (unless PHONE=0): a 4000 x 3000 colour photo made of
# the examples at their own scale, mirrored into a mosaic (as many
# coefficients survive as in a photo), uploaded to a lab of its own; each
# of its steps in 4:2:0 timed as a ratio to cjpeg -quality 50 -sample 2x2
# followed by djpeg of the same photo, measured in the same run: a slider
# step (the figures and the rebuilt and error views at a 450-pixel pane's
# size), a block click, the whole curve 0 to 60 (and its every tenth
# quality, which the page draws first), a step of the scans' slider of
# its progressive file, the upload to its first figures;
# and the lab's memory for the photo in bytes per pixel.
#   usage: bench/serve.sh BUILD_DIR [SECONDS [CLIENTS]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-20}
clients=${3:-32}
[ -x "$build/bin/bench_serve" ] || { echo "build first: $build/bin/bench_serve not found" >&2; exit 1; }
work=$(mktemp -d)
. "$root/bench/startlab.sh"
start_lab "$work/lab.out" "$build/bin/dctimage" "$root/examples/camera.png"
trap 'kill "$lab" 2> /dev/null || true; rm -rf "$work"' EXIT
echo "lab: camera.png (512x512), $clients clients, ${seconds}s, $(nproc) cores"
status=0
"$build/bin/bench_serve" "$port" "$token" 1 "$clients" "$seconds" || status=$?
echo "peak resident memory     $(awk '/VmHWM/ { printf "%.0f MiB", $2 / 1024 }' "/proc/$lab/status")"
kill -TERM "$lab"
wait "$lab" || true
[ "${PHONE:-1}" = 0 ] && exit $status

/usr/bin/python3 "$root/bench/phone_photo.py" "$root/examples" "$work/phone.ppm"
cjpeg -quality 95 "$work/phone.ppm" > "$work/phone.jpg"
seconds_of() { /usr/bin/python3 -c 'import sys; print(float(sys.argv[1]) / 1e9)' "$1"; }
now() { date +%s%N; }
# The peer: cjpeg + djpeg of the photo, the best of 3.
best=""
for _ in 1 2 3; do
  t0=$(now); cjpeg -quality 50 -sample 2x2 "$work/phone.ppm" > "$work/p.jpg" && djpeg "$work/p.jpg" > "$work/p.ppm"; t1=$(now)
  d=$((t1 - t0)); [ -z "$best" ] || [ "$d" -lt "$best" ] && best=$d
done
peer=$(seconds_of "$best")
start_lab "$work/phone.out" "$build/bin/dctimage"
api="http://127.0.0.1:$port"
get() { curl -s -o /dev/null -w '%{time_total}\n' -H "Authorization: Bearer $token" "$api$1"; }
rss0=$(awk '/VmRSS/ { print $2 }' "/proc/$lab/status")
t0=$(now)
id=$(curl -s -H "Authorization: Bearer $token" --data-binary @"$work/phone.jpg" "$api/api/pictures?name=phone.jpg" | sed 's/{"id":\([0-9]*\).*/\1/')
get "/api/code?picture=$id&colour=420&q=5" > /dev/null
t1=$(now)
upload=$(seconds_of $((t1 - t0)))
view="x=0&y=0&w=4000&h=3000&scale=9"
# One step of a slider: the figures of the coding $1 and two of its views,
# kinds $2 and $3.
step() {
  local a b c
  a=$(get "/api/code?$1")
  b=$(get "/api/view?$1&kind=$2&$view")
  c=$(get "/api/view?$1&kind=$3&$view")
  /usr/bin/python3 -c 'import sys; print(sum(map(float, sys.argv[1:])))' "$a" "$b" "$c"
}
step "picture=$id&colour=420&q=6" rebuilt error > /dev/null
slider=$(step "picture=$id&colour=420&q=7" rebuilt error)
# The scans' slider of the progressive file: its first step codes it, the
# next ones are answered from it.
progressive="picture=$id&colour=420&q=7&progressive=1"
step "$progressive" "scan&scan=3" "scan-error&scan=3" > /dev/null
scan=$(step "$progressive" "scan&scan=4" "scan-error&scan=4")
click=$(get "/api/explain?picture=$id&colour=420&q=7&x=200&y=150")
# The page's curve: every tenth quality first (the whole range drawn),
# then the rest.
t0=$(now)
for q in 0 10 20 30 40 50 60; do get "/api/sweep?picture=$id&colour=420&from=$q&to=$q" > /dev/null; done
t1=$(now)
coarse=$(seconds_of $((t1 - t0)))
curve=$(get "/api/sweep?picture=$id&colour=420&from=0&to=60")
rss1=$(awk '/VmRSS/ { print $2 }' "/proc/$lab/status")
kill -TERM "$lab"; wait "$lab" || true
/usr/bin/python3 - "$peer" "$slider" "$click" "$curve" "$upload" "$coarse" "$scan" "$rss0" "$rss1" <<'PY'
import sys
peer, slider, click, curve, upload, coarse, scan = map(float, sys.argv[1:8])
rss0, rss1 = int(sys.argv[8]), int(sys.argv[9])
print("phone: 4000x3000 colour photo, 4:2:0, against cjpeg -quality 50 -sample 2x2 + djpeg: %.3f s" % peer)
for name, t, target in (("slider step (figures + 2 views)", slider, 0.4),
                        ("scan step (figures + 2 views)", scan, 0.4), ("block click", click, 0.1),
                        ("whole curve 0 to 60", curve, 4), ("curve's whole range (every 10th)", coarse, 4),
                        ("upload to first figures", upload, 8)):
    print("%-32s %7.3f s  ratio %6.2f  (target: at most %g)" % (name, t, t / peer, target))
print("%-32s %7.1f bytes per pixel (target: at most 40)" % ("lab memory for the photo", (rss1 - rss0) * 1024 / 12e6))
PY
exit $status
