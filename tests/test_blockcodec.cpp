#include "blockcodec.h"

#include <gtest/gtest.h>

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
