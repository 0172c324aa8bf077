#!/usr/bin/env bash
# The lab under a class's load: dctimage --serve on examples/camera.png,
# CLIENTS clients (default 32) each asking /api/code and
# /api/image?kind=rebuilt at random qualities for SECONDS seconds (default
# 20), through bench_serve. Prints requests per second, p50 and p99
# latency, errors, and the lab's peak resident memory.
#   usage: bench/serve.sh BUILD_DIR [SECONDS [CLIENTS]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-20}
clients=${3:-32}
[ -x "$build/bin/bench_serve" ] || { echo "build first: $build/bin/bench_serve not found" >&2; exit 1; }
work=$(mktemp -d)
"$build/bin/dctimage" --serve --port 0 "$root/examples/camera.png" > "$work/lab.out" 2> "$work/lab.err" &
lab=$!
trap 'kill "$lab" 2> /dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/lab.out" ] && break; sleep 0.05; done
url=$(head -n 1 "$work/lab.out")
port=${url##*:}; port=${port%%/*}
token=${url##*token=}
echo "lab: camera.png (512x512), $clients clients, ${seconds}s, $(nproc) cores"
status=0
"$build/bin/bench_serve" "$port" "$token" 1 "$clients" "$seconds" || status=$?
echo "peak resident memory     $(awk '/VmHWM/ { printf "%.0f MiB", $2 / 1024 }' "/proc/$lab/status")"
kill -TERM "$lab"
wait "$lab" || true
exit $status
