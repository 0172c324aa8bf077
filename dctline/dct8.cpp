#include "dct8.h"

#include <cmath>
#include <limits>

float dct_coeff[8][8];
std::uint8_t pix[8];
float DCTfloat[8];

void genCoef() {
    // atan(1) * 2 / 8 = pi / 16, the angle step of the 8-point DCT.
    const double f1 = std::atan(1.0) * 2.0f / 8.0f;
    for (int y = 0; y < 8; ++y) {
        const double f2 = y * f1;
        for (int x = 0; x < 8; ++x) {
            const double tmp = std::cos((2 * x + 1) * f2);
            // Row 0 carries the normalisation C(0) = 1/sqrt(2) = 0.70710677f.
            dct_coeff[y][x] = static_cast<float>(y == 0 ? 1.0 / std::sqrt(2.0) : tmp);
        }
    }
}

void pix2DCTfloat(const std::uint8_t* pix, float* DCTptr) {
    for (unsigned comp1 = 0; comp1 < 8; ++comp1) {
        // The accumulator is the float element itself: rounded after each step.
        DCTptr[comp1] = 0;
        for (unsigned comp = 0; comp < 8; ++comp)
            DCTptr[comp1] = dct_coeff[comp1][comp] * pix[comp] + DCTptr[comp1];
    }
}

namespace {

// Truncates towards zero into int32, saturating; never reached for rows of
// 8-bit pixels, whose sums stay below 2^16 * 64.
std::int32_t truncToInt32(float v) {
    if (!(v > -2147483648.0f)) return std::numeric_limits<std::int32_t>::min();  // also NaN
    if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

}  // namespace

void DCT2pixfloat(std::uint8_t* pix, const float* DCTptr) {
    float temp[8];
    for (unsigned comp1 = 0; comp1 < 8; ++comp1) {
        // Transposed table: sum_u C(u) X[u] cos((2x + 1) u pi / 16) = 4 * pix[x].
        temp[comp1] = 0;
        for (unsigned comp = 0; comp < 8; ++comp)
            temp[comp1] = dct_coeff[comp][comp1] * DCTptr[comp] + temp[comp1];
        // 4 * pix * 256 / 4: the pixel in 8.8 fixed point, low 16 bits kept.
        const auto tmp = static_cast<std::uint16_t>(truncToInt32(temp[comp1] * 256.0f / 4.0f));
        const auto whole = static_cast<std::uint8_t>(tmp >> 8);
        // A fraction byte of 0x80 or more (at least one half) rounds up, mod 256.
        pix[comp1] = (tmp & 0xFF) > 0x7F ? static_cast<std::uint8_t>(whole + 1) : whole;
    }
}
