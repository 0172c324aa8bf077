#!/usr/bin/env bash
# Light work first: a lab with camera.png (512 x 512) and a 4000 x 3000
# colour photo; HEAVY clients (default 40) code the photo (in grey) at
# random qualities for SECONDS seconds (default 20) while 2 clients code
# camera.png. Prints both loads' latencies (bench_serve): camera.png's p99
# should stay in milliseconds, however long the photo's queue.
#   usage: [DCTIMAGE=PROGRAM] bench/lightfirst.sh BUILD_DIR [SECONDS [HEAVY]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-20}
heavy=${3:-40}
work=$(mktemp -d)
. "$root/bench/startlab.sh"
start_lab "$work/lab.out" "${DCTIMAGE:-$build/bin/dctimage}" --memory 16384 "$root/examples/camera.png"
trap 'kill "$lab" 2> /dev/null || true; rm -rf "$work"' EXIT
/usr/bin/python3 "$root/bench/phone_photo.py" "$root/examples" "$work/phone.jpg"
id=$(curl -sf -H "Authorization: Bearer $token" --data-binary @"$work/phone.jpg" \
  "http://127.0.0.1:$port/api/pictures?name=phone.jpg" | sed 's/.*"id":\([0-9]*\).*/\1/')
echo "heavy: $heavy clients on the 4000 x 3000 photo (picture $id); light: 2 clients on camera.png; $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
"$build/bin/bench_serve" "$port" "$token" "$id" "$heavy" "$seconds" > "$work/heavy.txt" &
heavyRun=$!
sleep 1
echo "light (camera.png):"
"$build/bin/bench_serve" "$port" "$token" 1 2 "$((seconds - 2))"
wait $heavyRun || true
echo "heavy (the photo):"
cat "$work/heavy.txt"
