// blockcodec: the arithmetic shared by dctblock and quanttab.
//
// An 8x8 block goes through the JPEG-style pipeline:
//   genQuant      quantisation steps that grow with the distance from the
//                 zero-frequency corner;
//   pix2DCTquant  2-D forward DCT (JPEG normalisation) divided by the steps
//                 and rounded with floor(x + 0.5);
//   DCTquant2pix  coefficients multiplied back by the steps, 2-D inverse DCT,
//                 truncated towards zero.
//
// Both transforms are the direct 64-term sum per output value (8192 cosine
// calls per block), in IEEE double precision, in the loop order written in
// blockcodec.cpp: a student can follow every number by hand, and exact
// halves and last-bit differences reach the printed integers, so the
// arithmetic is kept as written (the build forbids FMA contraction).
#pragma once

#include <array>
#include <cstdint>

// 8x8 signed 32-bit values, row-major: element (row r, column c) at r * 8 + c.
// Always owned by the caller; nothing here allocates.
using Block = std::array<std::int32_t, 64>;

// cos((2n + 1) / 16 * k * pi) with pi = 3.1415926536, the argument formed
// left to right in that order, as glibc's cos evaluates it at run time, kept
// as literals so that every target and C library has the same 64 values:
// the one source of every cosine that the block transforms use.
double dctCos(int n, int k);

// Forward normalisation s(u, v) = C(u) C(v) / 4 with C(0) = 1/sqrt(2), as the
// decimals 0.25, 0.1767766953 and 0.125.
double forwardScale(int u, int v);

// Inverse weight w(u, v) = C(u) C(v): 1.0, 0.7071067812 or 0.5.
double inverseWeight(int u, int v);

// An integral double as int32, saturating at the 32-bit limits.
inline std::int32_t saturateToInt32(double x) {
    constexpr double lo = -2147483648.0;  // -2^31
    constexpr double hi = 2147483648.0;   //  2^31
    if (x >= hi) return 2147483647;
    if (x < lo) return -2147483647 - 1;
    return static_cast<std::int32_t>(x);
}

// Step of the quantisation matrix at (r, c): (r + c + 1) * quality + 1, with
// 32-bit two's-complement wrap-around so that every quality factor is defined.
std::int32_t quantStep(std::int32_t quality, int r, int c);

// Fills quant with quantStep(quality, r, c) for all 64 entries.
void genQuant(std::int32_t quality, Block& quant);

// coeffs(v, u) = floor(s(u, v) * sum_x sum_y pixels(y, x) cos((2x+1)u pi/16)
//                cos((2y+1)v pi/16) / d + 0.5), d = quant(v, u) or 1 when it is 0.
// Results beyond the 32-bit range saturate.
void pix2DCTquant(const Block& pixels, Block& coeffs, const Block& quant);

// pixels(y, x) = trunc(0.25 * sum_u sum_v C(u) C(v) D(v, u) cos((2x+1)u pi/16)
//                cos((2y+1)v pi/16)), D = coeffs * quant where the step is
// positive and coeffs unchanged otherwise. Results beyond 32 bits saturate.
void DCTquant2pix(const Block& coeffs, Block& pixels, const Block& quant);
