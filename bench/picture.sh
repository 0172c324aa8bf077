#!/usr/bin/env bash
# Whole-picture speed and memory of dctimage, each figure measured side by
# side in one run and printed as a ratio:
#   1. dctimage -q 5 -o out.pgm --jpeg out.jpg on a SIZE x SIZE grey PGM,
#      against cjpeg -dct float -quality 50 -grayscale followed by
#      djpeg -dct float -pnm (Debian's libjpeg-turbo-progs) on the same file;
#   2. against bench/peer_numpy.py, the same pipeline in NumPy/SciPy;
#   3. one thread (-j 1) against all threads;
#   4. dctimage's peak resident memory in bytes per pixel of the input;
# then the same in colour on a SIZE x SIZE RGB PPM:
#   5. dctimage --colour 420 -q 5 -o out.ppm --jpeg out.jpg against
#      cjpeg -dct float -quality 50 -sample 2x2 + djpeg -dct float -pnm;
#   6. one thread against all threads, and the peak memory per pixel;
#   7. the same, progressive (--progressive: the .jpg in libjpeg's scans,
#      each scan's bits and picture), against cjpeg -progressive + djpeg;
#   8. what a user would type instead, grey and colour: the pipe
#      cjpeg -quality 50 [-grayscale | -sample 2x2] IN | tee x.jpg |
#      djpeg -pnm > out.pnm (libjpeg's default integer DCT, both processes
#      at once), against dctimage on all cores, and both pinned to one core
#      (taskset -c CORE, dctimage -j 1).
# The files are written in /dev/shm where there is one (a RAM disk).
# The test pictures are made here by tiling examples/camera.png and
# examples/coffee.png (Python's PIL).
# Times are medians of RUNS runs (hyperfine when installed, a loop otherwise).
#   usage: bench/picture.sh BUILD_DIR [SIZE [RUNS [CORE]]]     (default 4096, 10, 2)
set -euo pipefail
build=$1
size=${2:-4096}
runs=${3:-10}
core=${4:-2}
root=$(cd "$(dirname "$0")/.." && pwd)
exe="$build/bin/dctimage"
python=/usr/bin/python3
if [ -d /dev/shm ] && [ -w /dev/shm ]; then work=$(mktemp -d -p /dev/shm); else work=$(mktemp -d); fi
trap 'rm -rf "$work"' EXIT

"$python" - "$root/examples" "$work" "$size" <<'PY'
import sys
from PIL import Image
size = int(sys.argv[3])
for name, mode, out in (("camera.png", "L", "in.pgm"), ("coffee.png", "RGB", "in.ppm")):
    tile = Image.open(sys.argv[1] + "/" + name).convert(mode)
    picture = Image.new(mode, (size, size))
    for y in range(0, size, tile.height):
        for x in range(0, size, tile.width):
            picture.paste(tile, (x, y))
    picture.save(sys.argv[2] + "/" + out)
PY

dctimage_all="'$exe' -q 5 -o '$work/out.pgm' --jpeg '$work/out.jpg' '$work/in.pgm'"
dctimage_one="'$exe' -j 1 -q 5 -o '$work/out.pgm' --jpeg '$work/out.jpg' '$work/in.pgm'"
libjpeg="cjpeg -dct float -quality 50 -grayscale '$work/in.pgm' > '$work/c.jpg' && djpeg -dct float -pnm '$work/c.jpg' > '$work/c.pgm'"
numpy="'$python' '$root/bench/peer_numpy.py' 5 '$work/in.pgm' '$work/np.pgm' > /dev/null"
colour_all="'$exe' --colour 420 -q 5 -o '$work/out.ppm' --jpeg '$work/outc.jpg' '$work/in.ppm'"
colour_one="'$exe' -j 1 --colour 420 -q 5 -o '$work/out.ppm' --jpeg '$work/outc.jpg' '$work/in.ppm'"
libjpeg_colour="cjpeg -dct float -quality 50 -sample 2x2 '$work/in.ppm' > '$work/cc.jpg' && djpeg -dct float -pnm '$work/cc.jpg' > '$work/cc.ppm'"
progressive="'$exe' --colour 420 -q 5 --progressive -o '$work/out.ppm' --jpeg '$work/outp.jpg' '$work/in.ppm'"
libjpeg_progressive="cjpeg -dct float -quality 50 -sample 2x2 -progressive '$work/in.ppm' > '$work/cp.jpg' && djpeg -dct float -pnm '$work/cp.jpg' > '$work/cp.ppm'"
pipe="cjpeg -quality 50 -grayscale '$work/in.pgm' | tee '$work/p.jpg' | djpeg -pnm > '$work/p.pgm'"
pipe_colour="cjpeg -quality 50 -sample 2x2 '$work/in.ppm' | tee '$work/pc.jpg' | djpeg -pnm > '$work/pc.ppm'"

# Median wall time in seconds of the shell command $1.
median() {
  if command -v hyperfine > /dev/null; then
    hyperfine -w 2 -r "$runs" --export-json "$work/t.json" "$1" > /dev/null 2>&1
    "$python" -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/t.json"
  else
    local i t0 t1
    : > "$work/times"
    for ((i = 0; i < runs; i++)); do
      t0=$(date +%s%N); bash -c "$1"; t1=$(date +%s%N)
      echo $((t1 - t0)) >> "$work/times"
    done
    sort -n "$work/times" | awk '{a[NR]=$1} END {print a[int((NR+1)/2)] / 1e9}'
  fi
}

all=$(median "$dctimage_all")
one=$(median "$dctimage_one")
jpeg=$(median "$libjpeg")
np=$(median "$numpy")
call=$(median "$colour_all")
cone=$(median "$colour_one")
cjpeg=$(median "$libjpeg_colour")
prog=$(median "$progressive")
cprog=$(median "$libjpeg_progressive")
piped=$(median "$pipe")
piped_colour=$(median "$pipe_colour")
pinned=$(median "taskset -c $core $dctimage_one")
pinned_pipe=$(median "taskset -c $core sh -c \"$pipe\"")
pinned_colour=$(median "taskset -c $core $colour_one")
pinned_pipe_colour=$(median "taskset -c $core sh -c \"$pipe_colour\"")
# Peak resident memory in bytes of the command given.
peak() {
  "$python" -c 'import resource,subprocess,sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024)' "$@"
}
rss=$(peak "$exe" -q 5 -o "$work/out.pgm" --jpeg "$work/out.jpg" "$work/in.pgm")
crss=$(peak "$exe" --colour 420 -q 5 -o "$work/out.ppm" --jpeg "$work/outc.jpg" "$work/in.ppm")

echo "pictures: ${size}x${size} grey PGM and RGB PPM, $(nproc) cores, medians of $runs runs"
awk -v a="$all" -v o="$one" -v j="$jpeg" -v n="$np" -v r="$rss" -v p=$((size * size)) \
    -v ca="$call" -v co="$cone" -v cj="$cjpeg" -v cr="$crss" -v pg="$prog" -v cp="$cprog" \
    -v pp="$piped" -v ppc="$piped_colour" -v pn="$pinned" -v pnp="$pinned_pipe" -v pnc="$pinned_colour" \
    -v pnpc="$pinned_pipe_colour" 'BEGIN {
  printf "dctimage (all threads)                 %8.3f s\n", a
  printf "dctimage -j 1                          %8.3f s\n", o
  printf "cjpeg + djpeg                          %8.3f s\n", j
  printf "NumPy/SciPy peer                       %8.3f s\n", n
  printf "dctimage / (cjpeg + djpeg)             %8.2f  (target at 4096x4096: at most 1.0)\n", a / j
  printf "NumPy/SciPy peer / dctimage            %8.2f  (target at 4096x4096: at least 3)\n", n / a
  printf "dctimage -j 1 / dctimage               %8.2f  (target at 4096x4096: at least 6 on 15 cores)\n", o / a
  printf "peak resident memory per input pixel   %8.2f bytes (target at 4096x4096: at most 16)\n", r / p
  printf "colour 4:2:0 (all threads)             %8.3f s\n", ca
  printf "colour 4:2:0 -j 1                      %8.3f s\n", co
  printf "cjpeg -sample 2x2 + djpeg              %8.3f s\n", cj
  printf "colour / (cjpeg + djpeg)               %8.2f  (target at 4096x4096: at most 0.8)\n", ca / cj
  printf "colour -j 1 / colour                   %8.2f\n", co / ca
  printf "colour peak memory per input pixel     %8.2f bytes (target at 4096x4096: at most 8)\n", cr / p
  printf "progressive 4:2:0 (all threads)        %8.3f s\n", pg
  printf "cjpeg -progressive + djpeg             %8.3f s\n", cp
  printf "progressive / (cjpeg + djpeg)          %8.2f  (target: at most 1.5)\n", pg / cp
  printf "cjpeg | tee | djpeg, grey              %8.3f s\n", pp
  printf "dctimage / the pipe, grey              %8.2f  (target: at most 1.0)\n", a / pp
  printf "cjpeg | tee | djpeg, colour 2x2        %8.3f s\n", ppc
  printf "colour / the pipe                      %8.2f  (target: at most 1.0)\n", ca / ppc
  printf "one core: dctimage -j 1 / pipe, grey   %8.2f  (target: at most 2.0)\n", pn / pnp
  printf "one core: colour -j 1 / pipe           %8.2f  (target: at most 2.0)\n", pnc / pnpc
}'
