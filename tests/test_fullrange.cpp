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
            DCTquant2pix(coeffs, rebuilt, quant);
            const reference::BlockReference want = reference::blockReference(pixels, quant, coeffs);
            for (int k = 0; k < 64; ++k) {
                expectNear(coeffs[k], std::floor(want.forward[k] + 0.5L), want.forwardScale[k], "forward", k);
                expectNear(rebuilt[k], std::trunc(want.inverse[k]), want.inverseScale, "inverse", k);
            }
        }
    }
}

}  // namespace
