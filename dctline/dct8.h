// 8-point DCT of one row of pixels, in single precision, for dctline.
//
//   DCTfloat[u] = C(u) * sum_x pix[x] * cos((2x + 1) u pi / 16),
//   C(0) = 1/sqrt(2), C(u) = 1 otherwise
//
// which is twice the orthonormal 8-point DCT (the 1/2 is never applied). The
// inverse uses the same table transposed, which gives 4 * pix[x]; the result
// is scaled into 8.8 fixed point and rounded on its fraction byte. Every
// partial sum is rounded to float as it is formed (64 multiply-adds per
// transform, no fast factorisation), so the build forbids FMA contraction.
#pragma once

#include <cstdint>

// dct_coeff[y][x]: frequency y, sample position x. Row 0 is 1/sqrt(2), row
// y >= 1 is cos((2x + 1) y pi / 16). Filled once by genCoef.
extern float dct_coeff[8][8];
// The row typed by the user, then the row rebuilt from the coefficients.
extern std::uint8_t pix[8];
// The eight coefficients of the last forward transform.
extern float DCTfloat[8];

void genCoef();
// Writes the 8 coefficients of the 8 pixels at pix to DCTptr.
void pix2DCTfloat(const std::uint8_t* pix, float* DCTptr);
// Overwrites the 8 pixels at pix with the row rebuilt from DCTptr.
void DCT2pixfloat(std::uint8_t* pix, const float* DCTptr);
