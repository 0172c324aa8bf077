#include "blockcodec.h"

#include <cmath>
#include <limits>

double forwardScale(int u, int v) {
    if (u != 0 && v != 0) return 0.25;
    if (u != 0 || v != 0) return 0.1767766953;  // 1 / (4 sqrt(2))
    return 0.125;                               // 1/8
}

double inverseWeight(int u, int v) {
    if (u != 0 && v != 0) return 1.0;
    if (u != 0 || v != 0) return 0.7071067812;  // 1/sqrt(2)
    return 0.5;
}

// cos((2n + 1) / 16 k pi) with pi = 3.1415926536, the ten-decimal value the
// demonstration has always used (full precision would change last bits
// and, through them, a few printed roundings), as glibc's cos gives
// it for that double argument, written out to the bit (hexadecimal
// literals): every target then computes with the same 64 values, whatever
// its C library. Another libm may differ in the last bit (musl does for four
// of them), and so may a compiler folding cos of a constant (the correctly
// rounded value differs from glibc's for one). A test checks, where the C
// library is glibc, that each literal is its cos at run time.
namespace {
constexpr double cosines[8][8] = {
    {0x1p+0, 0x1.f6297cff7584fp-1, 0x1.d906bcf327c18p-1, 0x1.a9b66290e7c3ap-1,
     0x1.6a09e667efc51p-1, 0x1.1c73b39ae0b79p-1, 0x1.87de2a6adb08cp-2, 0x1.8f8b83c673da8p-3},
    {0x1p+0, 0x1.a9b66290e7c3ap-1, 0x1.87de2a6adb08cp-2, -0x1.8f8b83c6cbe8ap-3,
     -0x1.6a09e667ffa4p-1, -0x1.f6297cff79e5fp-1, -0x1.d906bcf31f2aap-1, -0x1.1c73b39ace0ep-1},
    {0x1p+0, 0x1.1c73b39ae0b79p-1, -0x1.87de2a6b0481ep-2, -0x1.f6297cff79e5fp-1,
     -0x1.6a09e667dfe61p-1, 0x1.8f8b83c723f6bp-3, 0x1.d906bcf338ef4p-1, 0x1.a9b66290ced32p-1},
    {0x1p+0, 0x1.8f8b83c673da8p-3, -0x1.d906bcf330586p-1, -0x1.1c73b39ace0ep-1,
     0x1.6a09e6680f83p-1, 0x1.a9b66290ced32p-1, -0x1.87de2a6b57741p-2, -0x1.f6297cff6861fp-1},
    {0x1p+0, -0x1.8f8b83c6cbe8ap-3, -0x1.d906bcf31f2aap-1, 0x1.1c73b39b060abp-1,
     0x1.6a09e667d0071p-1, -0x1.a9b662910d2ccp-1, -0x1.87de2a6a5e9d8p-2, 0x1.f6297cff8708cp-1},
    {0x1p+0, -0x1.1c73b39af3612p-1, -0x1.87de2a6ab18fbp-2, 0x1.f6297cff6cc3p-1,
     -0x1.6a09e6681f62p-1, -0x1.8f8b83c56bb23p-3, 0x1.d906bcf305661p-1, -0x1.a9b66291261d4p-1},
    {0x1p+0, -0x1.a9b66290f43bep-1, 0x1.87de2a6b2dfafp-2, 0x1.8f8b83c5c3be5p-3,
     -0x1.6a09e667c0281p-1, 0x1.f6297cff6400fp-1, -0x1.d906bcf352b3ep-1, 0x1.1c73b39b50b08p-1},
    {0x1p+0, -0x1.f6297cff79e5fp-1, 0x1.d906bcf338ef4p-1, -0x1.a9b662910d2ccp-1,
     0x1.6a09e6682f41p-1, -0x1.1c73b39b3e06fp-1, 0x1.87de2a6bd3e13p-2, -0x1.8f8b83c8dc3f2p-3},
};
}  // namespace

double dctCos(int n, int k) {
    return cosines[n][k];
}

std::int32_t quantStep(std::int32_t quality, int r, int c) {
    // Unsigned arithmetic wraps modulo 2^32; converting back is two's complement.
    const auto factor = static_cast<std::uint32_t>(r + c + 1);
    return static_cast<std::int32_t>(factor * static_cast<std::uint32_t>(quality) + 1u);
}

void genQuant(std::int32_t quality, Block& quant) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) quant[r * 8 + c] = quantStep(quality, r, c);
}

void pix2DCTquant(const Block& pixels, Block& coeffs, const Block& quant) {
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            const std::int32_t step = quant[v * 8 + u];
            // A zero step would divide by zero; it quantises like a step of 1.
            // Negative steps are divided by as they are and flip the sign.
            const double d = step == 0 ? 1.0 : static_cast<double>(step);
            const double s = forwardScale(u, v);
            double sum = 0.0;
            for (int x = 0; x < 8; ++x) {
                for (int y = 0; y < 8; ++y) {
                    const double a = dctCos(x, u);
                    const double t = a * pixels[y * 8 + x];
                    const double b = dctCos(y, v);
                    sum = b * t + sum;
                }
            }
            // floor(x + 0.5): exact halves go up, 512.5 -> 513 and -0.5 -> 0.
            coeffs[v * 8 + u] = saturateToInt32(std::floor(s * sum / d + 0.5));
        }
    }
}

void DCTquant2pix(const Block& coeffs, Block& pixels, const Block& quant) {
    // Dequantised coefficients; the product of two 32-bit values is exact in
    // 64 bits. Steps that are zero or negative are not multiplied back.
    std::array<std::int64_t, 64> dequant;
    for (int k = 0; k < 64; ++k)
        dequant[k] = quant[k] > 0 ? std::int64_t{coeffs[k]} * quant[k] : coeffs[k];

    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            double sum = 0.0;
            for (int u = 0; u < 8; ++u) {
                for (int v = 0; v < 8; ++v) {
                    const double t1 = static_cast<double>(dequant[v * 8 + u]) * inverseWeight(u, v);
                    const double t2 = dctCos(x, u) * t1;
                    sum = dctCos(y, v) * t2 + sum;
                }
            }
            // Truncation towards zero, not rounding: 15.87 -> 15, -0.6 -> 0.
            pixels[y * 8 + x] = saturateToInt32(std::trunc(sum * 0.25));
        }
    }
}
