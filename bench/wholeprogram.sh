#!/usr/bin/env bash
# Median wall time of a complete dctblock run (quality and final number piped
# in, the worked example's table.txt) as a ratio to the start and end of a
# trivial C++ program, both measured side by side in one run on this machine.
#   usage: bench/wholeprogram.sh [BUILD_DIR] [RUNS]
# Uses hyperfine (Debian package hyperfine) when it is installed, otherwise a
# plain loop timed with date.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-300}
dctblock="$build/bin/dctblock"
[ -x "$dctblock" ] || { echo "build first: $dctblock not found" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'int main() { return 0; }\n' > "$work/trivial.cpp"
"${CXX:-c++}" -O2 -o "$work/trivial" "$work/trivial.cpp"
cp "$root/examples/worked/table.txt" "$work/table.txt"
cd "$work"

# The same plumbing for both: a shell, a pipe on standard input, output discarded.
block_cmd="printf '1\\n0\\n' | '$dctblock' > /dev/null"
trivial_cmd="printf '1\\n0\\n' | '$work/trivial' > /dev/null"

if command -v hyperfine > /dev/null; then
  hyperfine --style basic --warmup 20 --runs "$runs" --export-csv "$work/times.csv" \
    "$block_cmd" "$trivial_cmd" > /dev/null 2> "$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }
  # CSV columns: command,mean,stddev,median,user,system,min,max
  block=$(awk -F, 'NR == 2 { print $4 }' "$work/times.csv")
  trivial=$(awk -F, 'NR == 3 { print $4 }' "$work/times.csv")
  how="hyperfine, $runs runs each"
else
  median() { sort -n | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'; }
  : > "$work/block"; : > "$work/trivial.t"
  for ((i = 0; i < runs; i++)); do  # alternate, so that both see the same machine
    t0=$(date +%s%N); sh -c "$block_cmd"; t1=$(date +%s%N); sh -c "$trivial_cmd"; t2=$(date +%s%N)
    echo $((t1 - t0)) >> "$work/block"; echo $((t2 - t1)) >> "$work/trivial.t"
  done
  block=$(median < "$work/block"); trivial=$(median < "$work/trivial.t")
  how="shell loop, $runs runs each"
fi
awk -v b="$block" -v t="$trivial" -v how="$how" \
  'BEGIN { printf "dctblock run / trivial program: %.2f (medians, %s)\n", b / t, how }'
