// Quality factors and pixel values at and around the 32-bit limits, through
// genQuant, pix2DCTquant and DCTquant2pix. Run under UndefinedBehaviorSanitizer
// in CI; here each result is also checked against an independent long double
// computation, saturated to 32 bits, with a tolerance for the ten-decimal pi
// and the rounding of the double sums.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "blockcodec.h"
#include "fullrange_cases.h"
#include "reference.h"

namespace {

long double clamp32(long double x) {
    return std::fmax(static_cast<long double>(i32min), std::fmin(x, static_cast<long double>(i32max)));
}

// The results may differ from the long double ones by the effect of the
// ten-decimal pi (relative 1.3e-11 in the argument) and double rounding, in
// proportion to the magnitude of the terms summed (scale). A value clearly
// beyond the 32-bit range must give exactly the limit on its side.
void expectNear(std::int32_t got, long double want, long double scale, const char* what, int k) {
    const long double tolerance = 1.0L + 1e-9L * scale;
    if (want - tolerance > i32max)
        EXPECT_EQ(got, i32max) << what << " at " << k;
    else if (want + tolerance < i32min)
        EXPECT_EQ(got, i32min) << what << " at " << k;
    else
        EXPECT_LE(std::fabs(got - clamp32(want)), tolerance) << what << " at " << k;
}

TEST(FullRange, TransformsSaturateAndStayDefined) {
    const auto blocks = fullrange::extremeBlocks();
    for (std::int32_t quality : fullrange::qualities) {
        Block quant;
        genQuant(quality, quant);
        for (int r = 0; r < 8; ++r)
            for (int col = 0; col < 8; ++col) {
                const std::int64_t exact = std::int64_t{r + col + 1} * quality + 1;
                // Two's complement of the exact value, modulo 2^32.
                const auto wrapped = static_cast<std::int32_t>(static_cast<std::uint32_t>(exact));
                ASSERT_EQ(quant[r * 8 + col], wrapped) << quality;
            }

        for (const Block& pixels : blocks) {
            Block coeffs, rebuilt;
            pix2DCTquant(pixels, coeffs, quant);
            long double scale = 0;
            for (auto p : pixels) scale += std::fabs(static_cast<long double>(p));
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    const std::int32_t step = quant[v * 8 + u];
                    const long double d = step == 0 ? 1.0L : step;
                    const long double want = std::floor(reference::forward(pixels, u, v, d) + 0.5L);
                    expectNear(coeffs[v * 8 + u], want, scale / std::fabs(d), "forward", v * 8 + u);
                }

            DCTquant2pix(coeffs, rebuilt, quant);
            std::array<long double, 64> deq;
            long double deqScale = 0;
            for (int k = 0; k < 64; ++k) {
                deq[k] = quant[k] > 0 ? static_cast<long double>(coeffs[k]) * quant[k] : coeffs[k];
                deqScale += std::fabs(deq[k]);
            }
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    expectNear(rebuilt[y * 8 + x], std::trunc(reference::inverse(deq, x, y)), deqScale, "inverse",
                               y * 8 + x);
                }
        }
    }
}

}  // namespace
