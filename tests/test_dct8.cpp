#include "dct8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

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

// Rows whose transform is known: some coefficients near a value (within
// 1e-3), some rounded to an integer, and the row rebuilt exactly.
TEST_F(Dct8, KnownRowsTransformAndRebuild) {
    const struct {
        const char* name;
        std::uint8_t row[8];
        std::vector<std::pair<int, double>> near;    // coefficient u within 1e-3 of the value
        std::vector<std::pair<int, long>> rounded;   // lround of coefficient u
        float dcUnder = 0;                           // the DC under this value (0: not checked)
    } rows[] = {
        {"flat", {100, 100, 100, 100, 100, 100, 100, 100},
         {{0, 565.685}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}, {}},
        {"ramp", {0, 32, 64, 96, 128, 160, 192, 224}, {{2, 0}, {4, 0}, {6, 0}},
         {{0, 634}, {1, -412}, {3, -43}, {5, -13}, {7, -3}}},
        // The DC's sum is above 4 × 255, and the row still comes back white.
        {"white", {255, 255, 255, 255, 255, 255, 255, 255}, {}, {{0, 1442}}, 1442.5f},
        {"alternating", {0, 255, 0, 255, 0, 255, 0, 255}, {}, {{0, 721}, {7, -654}}},
    };
    for (const auto& r : rows) {
        std::uint8_t row[8];
        std::copy(r.row, r.row + 8, row);
        float coeffs[8];
        run(row, coeffs);
        for (const auto& [u, value] : r.near) EXPECT_NEAR(coeffs[u], value, 1e-3) << r.name << " " << u;
        for (const auto& [u, value] : r.rounded) EXPECT_EQ(std::lround(coeffs[u]), value) << r.name << " " << u;
        for (int x = 0; x < 8; ++x) EXPECT_EQ(row[x], r.row[x]) << r.name << " " << x;
        if (r.dcUnder != 0) {
            EXPECT_LT(coeffs[0], r.dcUnder) << r.name;
        }
    }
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
