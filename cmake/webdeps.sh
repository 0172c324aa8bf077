#!/usr/bin/env bash
# The libraries the browser build of dctimage links, built for WebAssembly
# from Debian's own source packages: zlib, libpng and libjpeg-turbo
# (without its SIMD, which is x86's and Arm's), each at the version of the
# runtime package the native build links (zlib1g, libpng16-16,
# libjpeg62-turbo, as dpkg-query gives them), so that both targets run the
# same code; where that package is not installed, the newest. The sources
# are fetched by apt-get source with an apt configuration of this folder's
# own (deb-src entries for the Debian archives the machine's own apt
# sources name, lists and cache here), which leaves the system's apt set-up
# as it is; dpkg-source applies Debian's patches. Nothing of them enters
# the repository. Where the exact source is no longer in the archive (a
# native package older than the archive's), the build stops and says to
# upgrade that package.
#   usage: cmake/webdeps.sh DIR [JOBS]   (DIR/prefix gets lib/ and include/)
# Runs once for each version of this script and of the native packages:
# DIR/prefix/.built marks a finished build and holds their checksum, so
# that a change of either builds the libraries again.
set -euo pipefail
dir=$(realpath -m "$1")
jobs=${2:-$(nproc)}
prefix=$dir/prefix
# source package, runtime package of the native build
pairs=("zlib zlib1g" "libpng1.6 libpng16-16" "libjpeg-turbo libjpeg62-turbo")
versions=""
for pair in "${pairs[@]}"; do
  set -- $pair
  v=$(dpkg-query -W -f '${source:Version}' "$2" 2> /dev/null || true)
  versions+="$1=${v:-newest} "
done
stamp="$(sha256sum "$0" | cut -d' ' -f1) $versions"
[ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$stamp" ] && exit 0
rm -rf "$prefix" "$dir/src"
mkdir -p "$dir/apt/parts" "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial" "$dir/src" "$prefix"
# The machine's Debian archives (deb822 .sources files and one-line .list
# entries), as deb-src ones.
{
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && cat "$f" && echo
  done | awk -v RS= '/Types:[^\n]*deb/ && /debian/ {
      uris = suites = comps = key = ""
      n = split($0, lines, "\n")
      for (i = 1; i <= n; i++) {
        if (lines[i] ~ /^URIs:/) uris = substr(lines[i], 6)
        if (lines[i] ~ /^Suites:/) suites = substr(lines[i], 8)
        if (lines[i] ~ /^Components:/) comps = substr(lines[i], 12)
        if (lines[i] ~ /^Signed-By:/) key = substr(lines[i], 11)
      }
      printf "Types: deb-src\nURIs:%s\nSuites:%s\nComponents:%s\n", uris, suites, comps
      if (key != "") printf "Signed-By:%s\n", key
      printf "\n"
    }'
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" && /debian/ {
      i = 2; opts = ""
      if ($2 ~ /^\[/) { while ($i !~ /\]$/) { opts = opts " " $i; i++ } opts = opts " " $i; i++ }
      comps = ""; for (k = i + 2; k <= NF; k++) comps = comps " " $k
      printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n\n", $i, $(i + 1), comps
    }' "$f"
  done
} > "$dir/apt/parts/machine-src.sources"
if ! grep -q '^URIs:' "$dir/apt/parts/machine-src.sources"; then
  echo "webdeps: the machine's apt sources name no Debian archive to fetch the libraries' sources from"
  exit 1
fi
apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$dir/apt/parts"
     -o Dir::State::Lists="$dir/apt/lists" -o Dir::Cache="$dir/apt/cache" -o Debug::NoLocking=1)
"${apt[@]}" update > "$dir/apt.log" 2>&1 || { cat "$dir/apt.log"; exit 1; }
cd "$dir/src"
for pair in "${pairs[@]}"; do
  set -- $pair
  package=$1 runtime=$2
  version=$(dpkg-query -W -f '${source:Version}' "$runtime" 2> /dev/null || true)
  if [ -n "$version" ]; then
    if ! "${apt[@]}" source --download-only "$package=$version" >> "$dir/apt.log" 2>&1; then
      offered=$(apt-cache -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$dir/apt/parts" \
        -o Dir::State::Lists="$dir/apt/lists" -o Dir::Cache="$dir/apt/cache" showsrc "$package" 2> /dev/null |
        awk '/^Version:/ { printf "%s ", $2 }')
      echo "webdeps: the source of $package $version, the version of the native $runtime, is not in the archive"
      echo "webdeps: (it offers ${offered:-none}); upgrade the native package (apt-get install --only-upgrade $runtime)"
      echo "webdeps: so that the browser's library is the one the native build links"
      exit 1
    fi
  else
    "${apt[@]}" source --download-only "$package" >> "$dir/apt.log" 2>&1 ||
      { tail -n 20 "$dir/apt.log"; echo "webdeps: cannot fetch the source of $package"; exit 1; }
  fi
  dsc=$(ls "$package"_*.dsc | sort -V | tail -n 1)
  dpkg-source -x "$dsc" "$package"-src >> "$dir/apt.log" 2>&1
  echo "webdeps: $package ${version:-(newest: the native $runtime is not installed)} from $dsc"
done

# libjpeg-turbo's Huffman decoder holds its bits in a register of
# SIZEOF_SIZE_T bytes: 8 natively, 4 in WebAssembly (wasm32), whose 32-bit
# buffer reads a damaged scan otherwise than the native library (another
# MCU decoded, other counts of extraneous bytes, another marker found).
# WebAssembly has 64-bit integers, as the x32 ABI, for which the library
# already keeps the 64-bit buffer: the same branch, for wasm32 too, so that
# a damaged file decodes to the same picture and the same warnings on
# every target.
sed -i 's/^#elif defined(__x86_64__) && defined(__ILP32__)$/#elif (defined(__x86_64__) \&\& defined(__ILP32__)) || defined(__wasm32__)/' \
  libjpeg-turbo-src/jdhuff.h
sed -i 's/^#if SIZEOF_SIZE_T == 8 || defined(_WIN64) || (defined(__x86_64__) && defined(__ILP32__))$/& || defined(__wasm32__)/' \
  libjpeg-turbo-src/jdhuff.c
grep -q '|| defined(__wasm32__)$' libjpeg-turbo-src/jdhuff.h && grep -q '|| defined(__wasm32__)$' libjpeg-turbo-src/jdhuff.c ||
  { echo "webdeps: libjpeg-turbo's jdhuff.h or jdhuff.c is not as expected: its 64-bit bit buffer is not set"; exit 1; }

export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# zlib: its configure (its CMake fails on Debian's source).
(cd zlib-src && CFLAGS=-O2 emconfigure ./configure --static --prefix="$prefix" && emmake make -j"$jobs" libz.a &&
   emmake make install) > "$dir/zlib.log" 2>&1 || { tail -n 30 "$dir/zlib.log"; exit 1; }
# libpng on that zlib.
(mkdir -p libpng1.6-src/build && cd libpng1.6-src/build &&
   emcmake cmake .. -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF \
     -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" &&
   ninja -j"$jobs" install) > "$dir/libpng.log" 2>&1 || { tail -n 30 "$dir/libpng.log"; exit 1; }
# libjpeg-turbo: its configuration runs test programs, under node (Node
# 20's own fetch breaks emscripten's loader for a local file).
(mkdir -p libjpeg-turbo-src/build && cd libjpeg-turbo-src/build &&
   emcmake cmake .. -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF \
     -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF "-DCMAKE_CROSSCOMPILING_EMULATOR=node;--no-experimental-fetch" &&
   ninja -j"$jobs" jpeg-static && cp libjpeg.a jconfig.h "$prefix/" &&
   mv "$prefix/libjpeg.a" "$prefix/lib/" && mv "$prefix/jconfig.h" "$prefix/include/" &&
   cp ../jpeglib.h ../jmorecfg.h ../jerror.h "$prefix/include/") > "$dir/libjpeg.log" 2>&1 ||
  { tail -n 30 "$dir/libjpeg.log"; exit 1; }
echo "$stamp" > "$prefix/.built"
