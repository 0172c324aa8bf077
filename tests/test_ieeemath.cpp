// The decimal logarithm built from basic operations: the correctly rounded
// value (the table's right column, from Python's decimal module at 60 digits,
// float() of ln x / ln 10), where glibc's log10 misses the first three by
// one ulp; within an ulp of the C library's elsewhere; the powers of ten and
// their decades exact.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "ieeemath.h"

TEST(IeeeMath, DecimalLogIsCorrectlyRounded) {
    const struct {
        double x, log10;
    } cases[] = {
        {0x1.9b6ca5fbd6fe7p+5, 0x1.b611351eb1cdbp+0},   {0x1.c6fbdbfba3533p+4, 0x1.74313745ed8b8p+0},
        {0x1.8316c944efb6bp+8, 0x1.4b3d62b66bbdbp+1},   {0x1.12994c1bacf91p+14, 0x1.0fac17722322bp+2},
        {0x1p+1, 0x1.34413509f79ffp-2},                 {0x1.8p+1, 0x1.e8927964fd5fdp-2},
        {0x1p-1, -0x1.34413509f79ffp-2},                {0x1.56e1fc2f8f359p-997, -0x1.2cp+8},
        {0x1.fffffffffffffp+1023, 0x1.34413509f79ffp+8}, {0x0.0000000000001p-1022, -0x1.434e6420f4374p+8},
        {0x1.e240c9fbe76c9p+16, 0x1.45db61a282512p+2},
    };
    for (const auto& c : cases) EXPECT_EQ(decimalLog(c.x), c.log10) << std::hexfloat << c.x;
    EXPECT_EQ(decimalLog(1), 0);
    EXPECT_EQ(decimalLog(0), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(decimalLog(-1)));
    EXPECT_EQ(decimalLog(std::numeric_limits<double>::infinity()), std::numeric_limits<double>::infinity());
}

TEST(IeeeMath, DecimalLogWithinAnUlpOfTheCLibrary) {
    std::mt19937_64 rng(20261221);
    std::uniform_real_distribution<double> exponent(-300, 300);
    for (int i = 0; i < 100000; ++i) {
        const double x = std::pow(10.0, exponent(rng)), want = std::log10(x), got = decimalLog(x);
        ASSERT_LE(std::fabs(got - want), std::fabs(std::nextafter(want, 0.0) - want)) << std::hexfloat << x;
    }
}

TEST(IeeeMath, PowersOfTenAndDecades) {
    for (int n = -22; n <= 22; ++n) {
        EXPECT_EQ(powerOfTen(n), std::pow(10.0, n)) << n;
        EXPECT_EQ(decimalLog(powerOfTen(n)), n) << n;
        EXPECT_EQ(decadeOf(powerOfTen(n)), n) << n;
        EXPECT_EQ(decadeOf(std::nextafter(powerOfTen(n), 0.0)), n - 1) << n;
        EXPECT_EQ(decadeOf(3 * powerOfTen(n)), n) << n;
    }
}
