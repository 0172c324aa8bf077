#include "dct8.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>

namespace {

class Dct8 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { genCoef(); }

    // Transforms row in place, as the dialogue does.
    static void run(std::uint8_t (&row)[8], float (&coeffs)[8]) {
        pix2DCTfloat(row, coeffs);
        DCT2pixfloat(row, coeffs);
    }
};

TEST_F(Dct8, TableHoldsScaledCosines) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(dct_coeff[0][x], 0.70710677f);
    EXPECT_EQ(dct_coeff[1][0], static_cast<float>(std::cos(M_PI / 16)));
    EXPECT_EQ(dct_coeff[4][1], static_cast<float>(std::cos(12 * M_PI / 16)));
}

TEST_F(Dct8, FlatRow) {
    std::uint8_t row[8] = {100, 100, 100, 100, 100, 100, 100, 100};
    float coeffs[8];
    run(row, coeffs);
    EXPECT_NEAR(coeffs[0], 565.685, 1e-3);
    for (int u = 1; u < 8; ++u) EXPECT_NEAR(coeffs[u], 0, 1e-3) << u;
    for (auto p : row) EXPECT_EQ(p, 100);
}

TEST_F(Dct8, RampRebuildsExactly) {
    std::uint8_t row[8] = {0, 32, 64, 96, 128, 160, 192, 224};
    float coeffs[8];
    run(row, coeffs);
    EXPECT_EQ(std::lround(coeffs[0]), 634);
    EXPECT_EQ(std::lround(coeffs[1]), -412);
    EXPECT_EQ(std::lround(coeffs[3]), -43);
    EXPECT_EQ(std::lround(coeffs[5]), -13);
    EXPECT_EQ(std::lround(coeffs[7]), -3);
    for (int u : {2, 4, 6}) EXPECT_NEAR(coeffs[u], 0, 1e-3) << u;
    for (int x = 0; x < 8; ++x) EXPECT_EQ(row[x], 32 * x);
}

TEST_F(Dct8, WhiteRowRebuildsDespiteSumAboveFourTimes255) {
    std::uint8_t row[8] = {255, 255, 255, 255, 255, 255, 255, 255};
    float coeffs[8];
    run(row, coeffs);
    EXPECT_LT(coeffs[0], 1442.5f);
    EXPECT_EQ(std::lround(coeffs[0]), 1442);
    for (auto p : row) EXPECT_EQ(p, 255);
}

TEST_F(Dct8, AlternatingRow) {
    std::uint8_t row[8] = {0, 255, 0, 255, 0, 255, 0, 255};
    float coeffs[8];
    run(row, coeffs);
    EXPECT_EQ(std::lround(coeffs[0]), 721);
    EXPECT_EQ(std::lround(coeffs[7]), -654);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(row[x], x % 2 ? 255 : 0);
}

TEST_F(Dct8, FractionByteOfExactlyHalfRoundsUp) {
    // Only a DC term: every temp[x] is 0.70710677 * DCT[0], four times the
    // pixel. The smallest DC whose sum reaches 2.0 (half a pixel) gives the
    // 8.8 value 0x0080; the float just below it gives 0x007F.
    float coeffs[8] = {};
    float dc = 2.0f / 0.70710677f;
    while (dct_coeff[0][0] * dc < 2.0f) dc = std::nextafter(dc, 3.0f);
    while (dct_coeff[0][0] * std::nextafter(dc, 0.0f) >= 2.0f) dc = std::nextafter(dc, 0.0f);
    std::uint8_t row[8];

    coeffs[0] = dc;
    ASSERT_EQ(static_cast<int>(dct_coeff[0][0] * coeffs[0] * 256.0f / 4.0f), 0x80);
    DCT2pixfloat(row, coeffs);
    for (auto p : row) EXPECT_EQ(p, 1);

    coeffs[0] = std::nextafter(dc, 0.0f);
    ASSERT_EQ(static_cast<int>(dct_coeff[0][0] * coeffs[0] * 256.0f / 4.0f), 0x7F);
    DCT2pixfloat(row, coeffs);
    for (auto p : row) EXPECT_EQ(p, 0);
}

TEST_F(Dct8, RandomRowsRebuildExactly) {
    std::uint32_t seed = 2024;
    for (int trial = 0; trial < 100000; ++trial) {
        std::uint8_t row[8], original[8];
        for (auto& p : row) {
            seed = seed * 1664525u + 1013904223u;
            p = static_cast<std::uint8_t>(seed >> 24);
        }
        std::copy(row, row + 8, original);
        float coeffs[8];
        pix2DCTfloat(row, coeffs);
        DCT2pixfloat(row, coeffs);
        for (int x = 0; x < 8; ++x) ASSERT_EQ(row[x], original[x]) << trial << "," << x;
    }
}

}  // namespace
