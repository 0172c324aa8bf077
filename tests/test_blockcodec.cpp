#include "blockcodec.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

TEST(GenQuant, QualityOneAndSeventeen) {
    Block q{};
    genQuant(1, q);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(q[r * 8 + c], r + c + 2) << r << "," << c;

    genQuant(17, q);
    EXPECT_EQ(q[0], 18);
    EXPECT_EQ(q[7], 137);
    EXPECT_EQ(q[56], 137);
    EXPECT_EQ(q[63], 256);
}

TEST(GenQuant, ZeroAndNegativeQuality) {
    Block q;
    q.fill(-5);
    genQuant(0, q);
    for (auto e : q) EXPECT_EQ(e, 1);

    genQuant(-1, q);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) EXPECT_EQ(q[r * 8 + c], -(r + c));
}

TEST(GenQuant, HugeQualityWrapsInThirtyTwoBits) {
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    // 1 * max + 1 wraps to min; 15 * max + 1 = 15 * 2^31 - 14 = 2^31 - 14 (mod 2^32).
    EXPECT_EQ(quantStep(max, 0, 0), min);
    EXPECT_EQ(quantStep(max, 7, 7), 2147483634);
    // (2^31) * even factor wraps to 0, so the step is 1.
    EXPECT_EQ(quantStep(min, 0, 1), 1);
    EXPECT_EQ(quantStep(min, 0, 0), min + 1);
}

}  // namespace

namespace {

Block filled(std::int32_t v) {
    Block b;
    b.fill(v);
    return b;
}

Block quantOf(std::int32_t quality) {
    Block q;
    genQuant(quality, q);
    return q;
}

// Entry (r, c) = 32r + 4c: a smooth ramp whose rebuild shows truncation.
Block gradient() {
    Block b;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) b[r * 8 + c] = 32 * r + 4 * c;
    return b;
}

TEST(BlockTransforms, FlatBlockQualityOne) {
    Block coeffs, pixels;
    pix2DCTquant(filled(128), coeffs, quantOf(1));
    EXPECT_EQ(coeffs[0], 512);
    for (int k = 1; k < 64; ++k) EXPECT_EQ(coeffs[k], 0) << k;

    DCTquant2pix(coeffs, pixels, quantOf(1));
    EXPECT_EQ(pixels, filled(128));
}

TEST(BlockTransforms, GradientQualityZeroRoundsForwardAndTruncatesBack) {
    Block coeffs, pixels;
    pix2DCTquant(gradient(), coeffs, quantOf(0));
    EXPECT_EQ(coeffs[0], 1008);
    EXPECT_EQ(coeffs[1], -73);   // (v, u) = (0, 1)
    EXPECT_EQ(coeffs[8], -583);  // (v, u) = (1, 0)

    DCTquant2pix(coeffs, pixels, quantOf(0));
    EXPECT_EQ(pixels[4], 15);  // input 16: 15.87 truncated
    EXPECT_EQ(pixels[8], 31);  // input 32: 31.96 truncated
}

TEST(BlockTransforms, ExactHalvesRoundUpwards) {
    Block coeffs;
    Block up = filled(128);
    for (int k = 0; k < 64; k += 8) up[k] = 129;  // sum 8200: 8200 / 8 / 2 = 512.5
    pix2DCTquant(up, coeffs, quantOf(1));
    EXPECT_EQ(coeffs[0], 513);

    Block down{};
    down[0] = -8;  // -8 / 8 / 2 = -0.5
    pix2DCTquant(down, coeffs, quantOf(1));
    EXPECT_EQ(coeffs[0], 0);
}

TEST(BlockTransforms, ZeroBlocksStayZero) {
    Block coeffs, pixels;
    for (std::int32_t quality : {-1, 0, 1, 17}) {
        pix2DCTquant(Block{}, coeffs, quantOf(quality));
        EXPECT_EQ(coeffs, Block{}) << quality;
        DCTquant2pix(Block{}, pixels, quantOf(quality));
        EXPECT_EQ(pixels, Block{}) << quality;
    }
}

TEST(BlockTransforms, NonPositiveSteps) {
    const Block pixels = gradient();
    // Quality -1: step (r, c) = -(r + c). Forward, the zero step at (0, 0)
    // acts as 1 and every negative step flips the sign of its coefficient.
    Block magnitude;
    for (int k = 0; k < 64; ++k) magnitude[k] = k == 0 ? 1 : -quantOf(-1)[k];
    Block negative, positive;
    pix2DCTquant(pixels, negative, quantOf(-1));
    pix2DCTquant(pixels, positive, magnitude);
    EXPECT_EQ(negative[0], positive[0]);
    for (int k = 1; k < 64; ++k) EXPECT_EQ(negative[k], -positive[k]) << k;

    Block zeroSteps, unitSteps;
    pix2DCTquant(pixels, zeroSteps, Block{});
    pix2DCTquant(pixels, unitSteps, filled(1));
    EXPECT_EQ(zeroSteps, unitSteps);

    // Inverse: steps that are not positive are not multiplied back at all.
    Block skipped, ones;
    DCTquant2pix(negative, skipped, quantOf(-1));
    DCTquant2pix(negative, ones, filled(1));
    EXPECT_EQ(skipped, ones);
}

TEST(BlockTransforms, ExtremeValuesSaturate) {
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    constexpr auto min = std::numeric_limits<std::int32_t>::min();
    Block coeffs, pixels;
    pix2DCTquant(filled(max), coeffs, quantOf(0));  // 8 * max does not fit
    EXPECT_EQ(coeffs[0], max);
    pix2DCTquant(filled(min), coeffs, quantOf(0));
    EXPECT_EQ(coeffs[0], min);

    // min * max is formed exactly in 64 bits; the sum then saturates.
    DCTquant2pix(filled(min), pixels, filled(max));
    EXPECT_EQ(pixels[0], min);
    DCTquant2pix(filled(max), pixels, filled(max));
    EXPECT_EQ(pixels[0], max);
}

// The published worked example (Wallace 1992, figure 10): its forward DCT to
// one decimal, computed after a level shift of -128, which changes only the
// zero-frequency term, by 8 * 128 = 1024.
TEST(BlockTransforms, WorkedExampleMatchesPublishedCoefficients) {
    const Block sample = {139, 144, 149, 153, 155, 155, 155, 155, 144, 151, 153, 156, 159,
                          156, 156, 156, 150, 155, 160, 163, 158, 156, 156, 156, 159, 161,
                          162, 160, 160, 159, 159, 159, 159, 160, 161, 162, 162, 155, 155,
                          155, 161, 161, 161, 161, 160, 157, 157, 157, 162, 162, 161, 163,
                          162, 157, 157, 157, 162, 162, 161, 161, 163, 158, 158, 158};
    const double published[64] = {
        235.6, -1.0,  -12.1, -5.2, 2.1,  -1.7, -2.7, 1.3,  -22.6, -17.5, -6.2, -3.2, -2.9,
        -0.1,  0.4,   -1.2,  -10.9, -9.3, -1.6, 1.5,  0.2,  -0.9, -0.6,  -0.1, -7.1, -1.9,
        0.2,   1.5,   0.9,   -0.1, 0.0,  0.3,  -0.6, -0.8, 1.5,  1.6,   -0.1, -0.7, 0.6,
        1.3,   1.8,   -0.2,  1.6,  -0.3, -0.8, 1.5,  1.0,  -1.0, -1.3,  -0.4, -0.3, -1.5,
        -0.5,  1.7,   1.1,   -0.8, -2.6, 1.6,  -3.8, -1.8, 1.9,  1.2,   -0.6, -0.4};
    Block coeffs;
    pix2DCTquant(sample, coeffs, quantOf(0));
    EXPECT_EQ(coeffs[0], 1260);  // 1259.625 without the level shift
    for (int k = 1; k < 64; ++k) EXPECT_NEAR(coeffs[k], published[k], 0.55) << k;
}

// Reference DCT written independently: C * P * C^T as matrix products in long
// double, with C[k][n] = c(k)/2 * cos((2n + 1) k pi / 16), c(0) = 1/sqrt(2).
std::array<long double, 64> referenceDCT(const Block& p) {
    const long double pi = 3.141592653589793238462643383279502884L;
    long double c[8][8];
    for (int k = 0; k < 8; ++k)
        for (int n = 0; n < 8; ++n)
            c[k][n] = (k == 0 ? 1.0L / std::sqrt(2.0L) : 1.0L) / 2.0L *
                      std::cos((2 * n + 1) * k * pi / 16.0L);
    long double tmp[8][8] = {};  // C * P
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 8; ++y) tmp[v][x] += c[v][y] * p[y * 8 + x];
    std::array<long double, 64> out{};  // (C * P) * C^T
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) out[v * 8 + u] += tmp[v][x] * c[u][x];
    return out;
}

TEST(BlockTransforms, RandomBlocksAgreeWithReferenceAndRebuildWithinTwo) {
    std::uint32_t seed = 12345;
    auto next = [&seed] {  // a fixed LCG: the same blocks on every run
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::int32_t>(seed >> 24);  // 0..255
    };
    const Block ones = quantOf(0);
    for (int trial = 0; trial < 500; ++trial) {
        Block pixels, coeffs, rebuilt;
        for (auto& p : pixels) p = next();
        pix2DCTquant(pixels, coeffs, ones);
        const auto ref = referenceDCT(pixels);
        for (int k = 0; k < 64; ++k) ASSERT_NEAR(coeffs[k], ref[k], 0.5 + 1e-6) << trial << "," << k;
        DCTquant2pix(coeffs, rebuilt, ones);
        for (int k = 0; k < 64; ++k) ASSERT_NEAR(rebuilt[k], pixels[k], 2) << trial << "," << k;
    }
}

}  // namespace
