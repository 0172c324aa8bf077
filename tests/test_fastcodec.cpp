// The fast path equals blockcodec bit for bit: the cosine table holds the
// very doubles blockcodec's loops use, and every block of the cases below
// (random 8-bit blocks with random steps, random 32-bit coefficients, and
// the full-range blocks at the extreme quality factors) gives the same
// coefficients and the same rebuilt pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "blockcodec.h"
#include "fastcodec.h"
#include "fullrange_cases.h"

namespace {

#ifdef DCTDEMO_NEEDS_AVX2
// The kernels built for AVX2 alone: nothing to check where it cannot run.
class NeedsAvx2 : public testing::Environment {
public:
    void SetUp() override {
        if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "this processor has no AVX2";
    }
};
const auto* const needsAvx2 = testing::AddGlobalTestEnvironment(new NeedsAvx2);
#endif

void expectSame(const Block& pixels, const Block& quant) {
    Block slow{}, fast{};
    pix2DCTquant(pixels, slow, quant);
    fastPix2DCTquant(pixels, fast, quant);
    ASSERT_EQ(slow, fast) << "forward";
    Block slowBack{}, fastBack{};
    DCTquant2pix(slow, slowBack, quant);
    fastDCTquant2pix(slow, fastBack, quant);
    ASSERT_EQ(slowBack, fastBack) << "inverse";
}

TEST(FastCodec, CosinesAreBlockcodecs) {
    const CosTable& t = cosTable();
    for (int n = 0; n < 8; ++n)
        for (int k = 0; k < 8; ++k) {
            const double want = dctCos(n, k);
            EXPECT_EQ(std::memcmp(&t.c[n][k], &want, sizeof want), 0) << n << "," << k;
        }
}

#if defined(__GLIBC__)
// The literals are glibc's cos of each argument at run time (not folded by
// the compiler, whose correctly rounded value differs for one of them).
__attribute__((noinline)) double runtimeCos(double argument) {
    volatile double hidden = argument;
    return std::cos(hidden);
}

TEST(FastCodec, CosineLiteralsAreGlibcsCos) {
    for (int n = 0; n < 8; ++n)
        for (int k = 0; k < 8; ++k) {
            const double want = runtimeCos((2 * n + 1) / 16.0 * k * 3.1415926536), got = dctCos(n, k);
            EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0) << n << "," << k;
        }
}
#endif

TEST(FastCodec, RandomPictureBlocksAndSteps) {
    std::mt19937 rng(20261220);
    std::uniform_int_distribution<int> pixel(0, 255), quality(-3, 2184), step(-40, 32767);
    for (int i = 0; i < 3000; ++i) {
        Block pixels, quant;
        for (auto& p : pixels) p = pixel(rng);
        if (i % 2 == 0)
            genQuant(quality(rng), quant);
        else
            for (auto& s : quant) s = step(rng) % (i % 7 == 0 ? 3 : 32768);
        expectSame(pixels, quant);
    }
}

// Steps that put s(u, v) S / d just around 7/16, where the quantisation
// stops dividing a row whose products are all small, and around 1/2, where
// the rounding turns: each block's steps chosen from its own sums.
TEST(FastCodec, StepsAroundTheZeroShortcut) {
    std::mt19937 rng(20261221);
    std::uniform_int_distribution<int> pixel(0, 255), nudge(-2, 2), which(0, 1);
    for (int i = 0; i < 3000; ++i) {
        Block pixels, quant;
        for (auto& p : pixels) p = i % 3 == 0 ? 100 + pixel(rng) % 9 : pixel(rng);
        double p[64], sums[64], dct[64];
        for (int k = 0; k < 64; ++k) p[k] = pixels[k];
        forwardSums(p, sums);
        scaledSums(sums, dct);
        for (int k = 0; k < 64; ++k) {
            const double edge = which(rng) == 0 ? 0.4375 : 0.5;
            const double d = std::floor(std::fabs(dct[k]) / edge) + nudge(rng);
            quant[k] = static_cast<std::int32_t>(std::clamp(d, 1.0, 32767.0)) * (i % 5 == 0 ? -1 : 1);
        }
        expectSame(pixels, quant);
    }
}

TEST(FastCodec, RandomCoefficientsInverse) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::int32_t> any(i32min, i32max), small(-2048, 2048);
    for (int i = 0; i < 2000; ++i) {
        Block coeffs, quant;
        for (auto& c : coeffs) c = i % 2 ? any(rng) : (small(rng) % 5 == 0 ? small(rng) : 0);
        genQuant(fullrange::qualities[i % fullrange::qualities.size()], quant);
        Block slow{}, fast{};
        DCTquant2pix(coeffs, slow, quant);
        fastDCTquant2pix(coeffs, fast, quant);
        ASSERT_EQ(slow, fast) << i;
    }
}

// The inverse from the non-zero terms alone, listed u-major, against the
// full one clamped to 0..255: blocks of a few terms, of many, huge
// coefficients, steps of every sign.
TEST(FastCodec, SparseInverseIsTheFullOneClamped) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<std::int32_t> any(i32min, i32max), small(-300, 300), step(-5, 120);
    for (int i = 0; i < 3000; ++i) {
        Block coeffs{}, quant;
        const int terms = i % 64;
        for (int j = 0; j < terms; ++j) coeffs[static_cast<std::size_t>(rng() % 64)] = i % 9 == 0 ? any(rng) : small(rng);
        for (auto& s : quant) s = step(rng);
        Block full;
        fastDCTquant2pix(coeffs, full, quant);
        std::uint8_t at[64];
        std::int32_t values[64];
        int n = 0;
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v)
                if (coeffs[static_cast<std::size_t>(v * 8 + u)] != 0) {
                    at[n] = static_cast<std::uint8_t>(v * 8 + u);
                    values[n++] = coeffs[static_cast<std::size_t>(v * 8 + u)];
                }
        std::uint8_t sparse[64];
        sparseDCTquant2pix(n, at, values, quant, sparse);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(int{sparse[k]}, std::clamp(full[static_cast<std::size_t>(k)], 0, 255)) << i << " " << k;
    }
}

// The terms one by one, as quantiseSums quantises the whole block.
TEST(FastCodec, TermsQuantiseAsTheBlock) {
    std::mt19937 rng(10);
    std::uniform_int_distribution<int> pixel(0, 255), step(-40, 300);
    for (int i = 0; i < 2000; ++i) {
        Block pixels, quant, whole;
        for (auto& p : pixels) p = pixel(rng);
        for (auto& s : quant) s = i % 4 == 0 ? step(rng) % 3 : step(rng);
        double p[64], sums[64], x[64];
        for (int k = 0; k < 64; ++k) p[k] = pixels[static_cast<std::size_t>(k)];
        forwardSums(p, sums);
        scaledSums(sums, x);
        quantiseSums(sums, quant, whole);
        std::uint8_t at[64];
        for (int k = 0; k < 64; ++k) at[k] = static_cast<std::uint8_t>(k);
        std::int32_t q[64];
        quantiseTerms(64, at, x, quantSteps(quant), q);
        for (int k = 0; k < 64; ++k) ASSERT_EQ(q[k], whole[static_cast<std::size_t>(k)]) << i << " " << k;
    }
}

TEST(FastCodec, FullRangeBlocks) {
    for (std::int32_t quality : fullrange::qualities) {
        Block quant;
        genQuant(quality, quant);
        for (const Block& pixels : fullrange::extremeBlocks()) expectSame(pixels, quant);
    }
}

}  // namespace
