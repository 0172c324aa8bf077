// fastcodec: pix2DCTquant and DCTquant2pix bit for bit, without their 8192
// cosine calls per block.
//
// What it computes: the same direct 64-term sums as blockcodec, each output's
// sum formed in blockcodec's order with blockcodec's roundings:
//   forward  S(v, u) = sum over x (outer), y (inner) of
//            cos(y, v) * (cos(x, u) * p(y, x)) + S,  then floor(s(u, v) S / d + 0.5);
//   inverse  P(y, x) = sum over u (outer), v (inner) of
//            cos(y, v) * (cos(x, u) * (D(v, u) w(u, v))) + P,  then trunc(0.25 P).
// How exact: identical doubles. The 64 cosines come once per run from
// dctCos(), the very function blockcodec's loops call; the 64 sums of a block
// run side by side, so the compiler vectorises across sums and never
// reorders the terms of one sum (no FMA, no reassociation: -ffp-contract=off,
// no fast-math). The inverse skips zero coefficients, which is exact: their
// terms are +0 or -0, and a sum that starts at +0 and only ever adds terms is
// never -0, so adding a signed zero leaves it as it is.
// What it costs: forward 64 x (8 + 128) multiplies and adds per block;
// inverse 8 + 128 per non-zero coefficient, against 8192 cosine calls for
// each in blockcodec; the quantisation 64 divisions, none for a row of
// eight whose quotients are all plainly below one half (quantiseSums).
#pragma once

#include <cstddef>
#include <cstdint>

#include "blockcodec.h"

// c[n][k] = dctCos(n, k) = cos((2n + 1) / 16 * k * pi).
struct CosTable {
    double c[8][8];
};

// The table, made on first use (thread-safe).
const CosTable& cosTable();

// The 64 unquantised forward sums S(v, u) at sums[v * 8 + u] of the block
// p[y * 8 + x] (pixel values as doubles).
void forwardSums(const double p[64], double sums[64]);

// The block's DCT before quantisation: dct[k] = s(u, v) * sums[k], the
// very doubles that quantiseSums then divides by the steps.
void scaledSums(const double sums[64], double dct[64]);

// coeffs[k] = floor(s(u, v) * sums[k] / d + 0.5), saturated to 32 bits, with
// d = quant[k] or 1 where the step is 0: pix2DCTquant's last step.
void quantiseSums(const double sums[64], const Block& quant, Block& coeffs);

// The steps as quantiseSums divides by them, made once for many blocks:
// d, and the bound 0.4375 |d| under which a quotient is plainly 0.
struct QuantSteps {
    double d[64];
    double limit[64];
};
QuantSteps quantSteps(const Block& quant);
// The same as quantiseSums(sums, quant, coeffs) for steps = quantSteps(quant).
void quantiseSums(const double sums[64], const QuantSteps& steps, Block& coeffs);
// The same for n terms x[j] = s(u, v) S (scaledSums) at natural indexes
// at[j]: q[j] = floor(x[j] / d + 0.5) saturated, d the step at at[j].
// In vector lanes; each term costs one division.
void quantiseTerms(int n, const std::uint8_t at[], const double x[], const QuantSteps& steps, std::int32_t q[]);

// Equal to pix2DCTquant(pixels, coeffs, quant) for every input.
void fastPix2DCTquant(const Block& pixels, Block& coeffs, const Block& quant);

// Equal to DCTquant2pix(coeffs, pixels, quant) for every input.
void fastDCTquant2pix(const Block& coeffs, Block& pixels, const Block& quant);

// The same inverse from a block's non-zero coefficients alone, each pixel
// clamped to 0..255: clamped[k] = clamp(DCTquant2pix's pixel k, 0, 255).
// Coefficient values[j] stands at natural index at[j] = v * 8 + u, and the
// n terms come u-major (u ascending, then v), the order in which the
// inverse adds them. Its cost: 8 + 128 per term, 64 x 5 for the pixels,
// nothing for the zeros (a block of two terms pays for two, not 64).
void sparseDCTquant2pix(int n, const std::uint8_t at[], const std::int32_t values[], const Block& quant,
                        std::uint8_t clamped[64]);
