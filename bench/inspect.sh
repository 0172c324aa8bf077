#!/usr/bin/env bash
# dctimage --inspect against djpeg decoding the same file, as ratios
# measured side by side in one run (hyperfine, median of RUNS each):
# a 7680 x 4320 and a 4000 x 3000 colour photo-like mosaic (the examples
# at several scales, as many coefficients survive as in a photo), each as
# cjpeg -quality 90 makes it (baseline 4:2:0), with -progressive, and with
# -restart 1 (an interval a row of MCUs). Every file is over 1 MB.
#   usage: bench/inspect.sh BUILD_DIR [RUNS]     (default 15)
set -euo pipefail
build=$1
runs=${2:-15}
root=$(cd "$(dirname "$0")/.." && pwd)
exe="$build/bin/dctimage"
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$python" - "$root/examples" "$work" <<'PY'
import sys
from PIL import Image
tiles = [Image.open(sys.argv[1] + "/" + n).convert("RGB") for n in ("coffee.png", "camera.png", "rocket.jpg")]
for w, h in ((7680, 4320), (4000, 3000)):
    out = Image.new("RGB", (w, h))
    k = 0
    for y in range(0, h, 400):
        for x in range(0, w, 400):
            t = tiles[k % 3].resize((400 + 37 * (k % 5), 400 + 23 * (k % 7)))
            out.paste(t if k % 2 else t.transpose(Image.FLIP_LEFT_RIGHT), (x, y))
            k += 1
    out.save("%s/m%d.ppm" % (sys.argv[2], w))
PY

printf '%-34s %9s %9s %7s\n' "file" "djpeg" "inspect" "ratio"
for w in 7680 4000; do
  for kind in baseline progressive restart; do
    case $kind in
      baseline) options="" ;;
      progressive) options="-progressive" ;;
      restart) options="-restart 1" ;;
    esac
    file="$work/m$w-$kind.jpg"
    cjpeg -quality 90 $options "$work/m$w.ppm" > "$file"
    hyperfine -N -w 2 -r "$runs" --export-json "$work/t.json" "djpeg -outfile /dev/null $file" \
      "$exe --inspect $file" > /dev/null 2>&1
    "$python" - "$work/t.json" "$(basename "$file") $(($(stat -c %s "$file") / 1024)) kB" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
d, i = r[0]["median"], r[1]["median"]
print("%-34s %7.1f ms %7.1f ms %7.2f" % (sys.argv[2], d * 1000, i * 1000, i / d))
PY
  done
done
