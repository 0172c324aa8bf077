#!/usr/bin/env bash
# The libraries the browser build of dctimage links, built for WebAssembly
# from Debian's own source packages: zlib, libpng and libjpeg-turbo
# (without its SIMD, which is x86's and Arm's). The sources are fetched by
# apt-get source with an apt configuration of this folder's own (deb-src
# entries for the archive the machine uses, lists and cache here), which
# leaves the system's apt set-up as it is; dpkg-source applies Debian's
# patches. Nothing of them enters the repository.
#   usage: cmake/webdeps.sh DIR    (DIR/prefix gets lib/ and include/)
# Runs once for each version of this script: DIR/prefix/.built marks a
# finished build and holds the script's checksum, so that a change here
# builds the libraries again.
set -euo pipefail
dir=$(realpath -m "$1")
prefix=$dir/prefix
script_sum=$(sha256sum "$0" | cut -d' ' -f1)
[ -f "$prefix/.built" ] && [ "$(cat "$prefix/.built")" = "$script_sum" ] && exit 0
rm -rf "$prefix"
mkdir -p "$dir/apt/parts" "$dir/apt/lists/partial" "$dir/apt/cache/archives/partial" "$dir/src" "$prefix"
cat > "$dir/apt/parts/debian-src.sources" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
apt=(apt-get -q -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$dir/apt/parts"
     -o Dir::State::Lists="$dir/apt/lists" -o Dir::Cache="$dir/apt/cache" -o Debug::NoLocking=1)
"${apt[@]}" update > "$dir/apt.log" 2>&1 || { cat "$dir/apt.log"; exit 1; }
cd "$dir/src"
for package in zlib libpng1.6 libjpeg-turbo; do
  if ! ls "$package"_*.dsc > /dev/null 2>&1; then
    # The newest version; a mirror without the security archive's files
    # gives the release's.
    "${apt[@]}" source --download-only "$package" >> "$dir/apt.log" 2>&1 ||
      "${apt[@]}" source --download-only "$package/bookworm" >> "$dir/apt.log" 2>&1 ||
      { tail -n 20 "$dir/apt.log"; echo "webdeps: cannot fetch the source of $package"; exit 1; }
  fi
  rm -rf "$package"-src
  dsc=$(ls "$package"_*.dsc | sort -V | tail -n 1)
  dpkg-source -x "$dsc" "$package"-src >> "$dir/apt.log" 2>&1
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
jobs=$(nproc)
# zlib: its configure (its CMake fails on Debian's source).
(cd zlib-src && CFLAGS=-O2 emconfigure ./configure --static --prefix="$prefix" && emmake make -j"$jobs" libz.a &&
   emmake make install) > "$dir/zlib.log" 2>&1 || { tail -n 30 "$dir/zlib.log"; exit 1; }
# libpng on that zlib.
(mkdir -p libpng1.6-src/build && cd libpng1.6-src/build &&
   emcmake cmake .. -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF \
     -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" &&
   ninja install) > "$dir/libpng.log" 2>&1 || { tail -n 30 "$dir/libpng.log"; exit 1; }
# libjpeg-turbo: its configuration runs test programs, under node (Node
# 20's own fetch breaks emscripten's loader for a local file).
(mkdir -p libjpeg-turbo-src/build && cd libjpeg-turbo-src/build &&
   emcmake cmake .. -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_SHARED=OFF \
     -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF "-DCMAKE_CROSSCOMPILING_EMULATOR=node;--no-experimental-fetch" &&
   ninja jpeg-static && cp libjpeg.a jconfig.h "$prefix/" &&
   mv "$prefix/libjpeg.a" "$prefix/lib/" && mv "$prefix/jconfig.h" "$prefix/include/" &&
   cp ../jpeglib.h ../jmorecfg.h ../jerror.h "$prefix/include/") > "$dir/libjpeg.log" 2>&1 ||
  { tail -n 30 "$dir/libjpeg.log"; exit 1; }
echo "$script_sum" > "$prefix/.built"
