#!/usr/bin/python3
"""The dctimage pipeline in NumPy and SciPy, as the peer it is timed against.

usage: peer_numpy.py QUALITY INPUT.pgm OUTPUT.pgm

Reads a binary PGM (maxval 255), repeats the last column and row up to a
multiple of 8, takes the 2-D DCT of every 8x8 block with scipy.fft.dctn in
the JPEG normalisation (norm="ortho" is 1/4 C(u) C(v) for N = 8), divides by
the steps (r + c + 1) * quality + 1 and rounds with floor(x + 0.5),
multiplies back, takes the inverse with scipy.fft.idctn, truncates towards
zero, clamps to 0..255, crops, writes the rebuilt PGM and prints the
non-zero coefficients and the PSNR. It uses the full-precision pi, so a last
digit may differ from dctimage's; it is a peer for speed, not a reference.
"""
import sys

import numpy as np
import scipy.fft


def read_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maxval
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    width, height = int(fields[1]), int(fields[2])
    pixels = np.frombuffer(data, dtype=np.uint8, count=width * height, offset=pos + 1)
    return pixels.reshape(height, width)


def main():
    quality, source, target = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    picture = read_pgm(source)
    height, width = picture.shape
    padded = np.pad(picture, ((0, -height % 8), (0, -width % 8)), mode="edge").astype(np.float64)
    rows, cols = padded.shape[0] // 8, padded.shape[1] // 8
    blocks = padded.reshape(rows, 8, cols, 8).transpose(0, 2, 1, 3)

    r, c = np.indices((8, 8))
    steps = (r + c + 1) * quality + 1
    coefficients = np.floor(scipy.fft.dctn(blocks, type=2, norm="ortho", axes=(2, 3)) / steps + 0.5)
    rebuilt = np.trunc(scipy.fft.idctn(coefficients * steps, type=2, norm="ortho", axes=(2, 3)))
    rebuilt = np.clip(rebuilt, 0, 255).transpose(0, 2, 1, 3).reshape(rows * 8, cols * 8)[:height, :width]
    rebuilt = rebuilt.astype(np.uint8)

    with open(target, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (width, height))
        f.write(rebuilt.tobytes())
    error = rebuilt.astype(np.int64) - picture
    mse = float(np.mean(error * error))
    psnr = 10 * np.log10(255 ** 2 / mse) if mse > 0 else float("inf")
    print("nonzero %d psnr %.2f" % (np.count_nonzero(coefficients), psnr))


if __name__ == "__main__":
    main()
