#include "blockcodec.h"

#include <cmath>
#include <limits>

namespace {

// The ten-decimal value the demonstration has always used; full precision
// would change last bits and, through them, a few printed roundings.
constexpr double pi = 3.1415926536;

}  // namespace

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

// Opaque to the optimiser: it may neither inline this nor specialise it for
// constant arguments, so every caller gets the C library's cosine at run
// time. Folded at compile time, cos of a constant is the correctly rounded
// value, which differs from glibc's in the last bit for one of the 64
// arguments.
#if defined(__clang__)
#define DCTDEMO_OPAQUE __attribute__((noinline, optnone))
#else
#define DCTDEMO_OPAQUE __attribute__((noipa))
#endif
DCTDEMO_OPAQUE double dctCos(int n, int k) {
    return std::cos((2 * n + 1) / 16.0 * k * pi);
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
