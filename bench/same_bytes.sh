#!/usr/bin/env bash
# Whether two dctimage binaries give the same bytes: a fixed list of
# requests, every output kind (JSON, text, pictures, views, .jpg, plots,
# sweeps, walks, inspections, pixels, scan pictures) and failures (their
# messages and statuses), run by each in a folder of its own and compared
# file by file (cmp). For a change that moves code and must change no
# number nor word.
#   usage: bench/same_bytes.sh OLD_DCTIMAGE NEW_DCTIMAGE
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ex="$root/examples"

# Files that fail, for the messages: PGM headers and samples, tables,
# an unknown format, and the damaged JPEG files of the fuzz corpus.
bad="$work/bad"
mkdir -p "$bad"
printf 'P5\n3 x\n255\n' > "$bad/h1.pgm"
printf 'P5\n0 3\n255\nabc' > "$bad/h2.pgm"
printf 'P5\n3 3\n70000\n' > "$bad/h3.pgm"
printf 'P5\n3 3\n255\nab' > "$bad/h4.pgm"
printf 'P2\n2 2\n10\n1 2 30 4' > "$bad/h5.pgm"
printf 'P3\n2 1\n255\n1 2 3 4 5 6a' > "$bad/h6.ppm"
printf 'P5\n99999999999999999999 2\n255\n' > "$bad/h7.pgm"
printf '1 2 x 4\n' > "$bad/t1.txt"
printf '1 2 3\n' > "$bad/t2.txt"
printf 'hello' > "$bad/unknown.bin"
printf '0 1 2 3 0: 0-0,0,0;' > "$bad/s1"
printf '0: 1-63 0 0' > "$bad/s2"
head -c 300 "$ex/rocket.jpg" > "$bad/cut.jpg"
corpus="$root/fuzz/corpus/picture"

# One request a line: its arguments, OUT standing for the run's folder.
requests=(
  "--json -q 7 $ex/camera.png"
  "-q 12 $ex/camera.png"
  "--json --colour 420 --standard -q 60 $ex/coffee.png"
  "--colour 422 -q 8 $ex/coffee.png"
  "--json --colour 444 -q 3 --optimize $ex/coffee.png"
  "--json $ex/rocket.jpg"
  "--json --colour 420 -q 6 --progressive $ex/coffee.png"
  "--json -q 4 --progressive --optimize $ex/camera.png"
  "-q 9 -o OUT/r.png --diff OUT/d.png --jpeg OUT/j.jpg --decoded OUT/dec.png --bitmap OUT/b.png $ex/camera.png"
  "--colour 420 -q 5 -o OUT/r.ppm --diff OUT/d.pgm --jpeg OUT/j.jpg --planes OUT/p $ex/coffee.png"
  "--colour 422 -q 4 --crop 11,5,301,99 --scale 3 -o OUT/v.png --diff OUT/vd.png --planes OUT/vp $ex/coffee.png"
  "--colour 420 --progressive --scan-pictures OUT/s --jpeg OUT/p.jpg $ex/coffee.png"
  "--progressive --crop 10,10,200,100 --scale 2 --scan-pictures OUT/g $ex/camera.png"
  "--json --explain 3,7 -q 3 $ex/camera.png"
  "--json --colour 422 -q 2 --explain 5,4 --component Cb --keep 6 $ex/coffee.png"
  "--colour 420 -q 4 --explain 3,2 --component Cr --jpeg OUT/e.jpg $ex/coffee.png"
  "--block 10,2 $ex/camera.png"
  "--json --block 1,1 --colour 420 --component Cr $ex/coffee.png"
  "--sweep 0:30 --plot OUT/c.svg $ex/camera.png"
  "--sweep 1:100 --standard --colour 420 --plot OUT/cl.svg --plot-log $ex/coffee.png"
  "--json --sweep 0:20 --colour 444 $ex/coffee.png"
  "--inspect $ex/rocket.jpg"
  "--inspect --json $ex/rocket.jpg"
  "--inspect --json --explain 2,1 --component Cb $ex/rocket.jpg"
  "--inspect --bitmap OUT/ib.png $ex/rocket.jpg"
  "--inspect --table 0 $ex/rocket.jpg"
  "--json --pixel 100,50 $ex/coffee.png"
  "--basis OUT/basis.png"
  "--json $ex/worked/table.txt"
  "$bad/h1.pgm" "$bad/h2.pgm" "$bad/h3.pgm" "$bad/h4.pgm" "$bad/h5.pgm" "$bad/h6.ppm" "$bad/h7.pgm"
  "$bad/t1.txt" "$bad/t2.txt" "$bad/unknown.bin" "$bad/cut.jpg" "--inspect $bad/cut.jpg"
  "--progressive --scans $bad/s1 $ex/camera.png" "--progressive --scans $bad/s2 $ex/camera.png"
  "--inspect $corpus/jpeg6_progressive_bad_scan.jpg" "--inspect --json $corpus/jpeg7_progressive_bad_band.jpg"
  "--inspect --json $corpus/jpeg8_sequential_odd_ss.jpg" "$corpus/cmyk.jpg" "--inspect --json $corpus/cmyk.jpg"
  "--inspect --explain 0,0 $corpus/walk-skip-to-end.jpg"
)
differ=0
for k in "${!requests[@]}"; do
  for side in old new; do
    dir="$work/$side/$k"
    mkdir -p "$dir"
    exe=$old
    [ "$side" = new ] && exe=$new
    read -ra args <<< "${requests[$k]//OUT/$dir}"
    set +e
    (cd "$dir" && "$exe" "${args[@]}" > "$dir/stdout" 2> "$dir/stderr")
    echo $? > "$dir/status"
    set -e
  done
  for f in "$work/old/$k"/*; do
    name=$(basename "$f")
    if ! cmp -s "$f" "$work/new/$k/$name"; then
      echo "differ: ${requests[$k]} ($name)"
      differ=1
    fi
  done
  [ "$(ls "$work/old/$k" | wc -l)" = "$(ls "$work/new/$k" | wc -l)" ] || { echo "differ: ${requests[$k]} (files)"; differ=1; }
done
if [ $differ = 0 ]; then
  echo "same bytes: ${#requests[@]} requests, $(find "$work/old" -type f | wc -l) files each"
fi
exit $differ
