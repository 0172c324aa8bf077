#include "fastcodec.h"

#include <cmath>

// Each kernel is compiled for AVX-512, AVX2 and the baseline; the loader picks
// the one the processor runs. Both give the same doubles: a vector multiply
// or add rounds each lane exactly as the scalar instruction does.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define DCTDEMO_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define DCTDEMO_CLONES
#endif

namespace {

// Eight doubles operated on lane by lane: each lane's multiply and add is
// the IEEE operation on that lane alone, whatever vector width the
// processor has (two AVX2 registers, one AVX-512 register, four SSE2 ones).
typedef double Lanes __attribute__((vector_size(64)));

struct Tables {
    Lanes row[8];     // row[n][k] = c[n][k]: the cosines of sample n for the 8 frequencies
    Lanes column[8];  // column[k][n] = c[n][k]: the cosines of frequency k at the 8 samples
    double scale[64];   // s(u, v) at v * 8 + u
    double weight[64];  // w(u, v) at v * 8 + u
};

const Tables& tables() {
    static const Tables t = [] {
        Tables r;
        const CosTable& c = cosTable();
        for (int n = 0; n < 8; ++n)
            for (int k = 0; k < 8; ++k) {
                r.row[n][k] = c.c[n][k];
                r.column[k][n] = c.c[n][k];
            }
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                r.scale[v * 8 + u] = forwardScale(u, v);
                r.weight[v * 8 + u] = inverseWeight(u, v);
            }
        return r;
    }();
    return t;
}

// S(v, u) for u = 0..7 in lane u of S[v]: for x (outer), y (inner),
// a = c(x, .) * p(y, x) lane by lane, then S[v] = c(y, v) * a + S[v].
DCTDEMO_CLONES void forwardKernel(const double p[64], const Tables& t, const CosTable& c, double out[64]) {
    Lanes S[8];
    for (auto& s : S) s = Lanes{};
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            const Lanes a = t.row[x] * p[y * 8 + x];
            for (int v = 0; v < 8; ++v) S[v] = c.c[y][v] * a + S[v];
        }
    }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) out[v * 8 + u] = S[v][u];
}

// P(y, x) for x = 0..7 in lane x of P[y]: for u (outer), v (inner) with a
// non-zero coefficient, t2 = c(., u) * (D(v, u) w(u, v)) lane by lane, then
// P[y] = c(y, v) * t2 + P[y].
DCTDEMO_CLONES void inverseKernel(const std::int64_t D[64], const Tables& t, const CosTable& c, double out[64]) {
    Lanes P[8];
    for (auto& s : P) s = Lanes{};
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            const std::int64_t d = D[v * 8 + u];
            if (d == 0) continue;  // exact, see the file comment
            const double t1 = static_cast<double>(d) * t.weight[v * 8 + u];
            const Lanes t2 = t.column[u] * t1;
            for (int y = 0; y < 8; ++y) P[y] = c.c[y][v] * t2 + P[y];
        }
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) out[y * 8 + x] = P[y][x];
}

// inverseKernel's sums over the listed terms alone (the others are the
// zeros it skips), in its order; then trunc(0.25 P) clamped to 0..255, in
// lanes: trunc is monotonic and keeps 0 and 255, so
// clamp(saturate(trunc(t)), 0, 255) = trunc(clamp(t, 0, 255)), and the
// conversion of a double in 0..255 to an integer truncates.
DCTDEMO_CLONES void sparseKernel(int n, const std::uint8_t at[], const std::int32_t values[], const Block& quant,
                                 const Tables& t, const CosTable& c, std::uint8_t out[64]) {
    typedef std::int32_t Ints __attribute__((vector_size(32)));
    // Eight sums by name, not an array, so that they stay in registers.
    Lanes P0{}, P1{}, P2{}, P3{}, P4{}, P5{}, P6{}, P7{};
    for (int j = 0; j < n; ++j) {
        const int k = at[j], u = k & 7, v = k >> 3;
        const std::int64_t d = quant[k] > 0 ? std::int64_t{values[j]} * quant[k] : values[j];
        const double t1 = static_cast<double>(d) * t.weight[k];
        const Lanes t2 = t.column[u] * t1;
        P0 = c.c[0][v] * t2 + P0;
        P1 = c.c[1][v] * t2 + P1;
        P2 = c.c[2][v] * t2 + P2;
        P3 = c.c[3][v] * t2 + P3;
        P4 = c.c[4][v] * t2 + P4;
        P5 = c.c[5][v] * t2 + P5;
        P6 = c.c[6][v] * t2 + P6;
        P7 = c.c[7][v] * t2 + P7;
    }
    const Lanes zero{}, top = zero + 255.0;
    const Lanes* rows[8] = {&P0, &P1, &P2, &P3, &P4, &P5, &P6, &P7};
    for (int y = 0; y < 8; ++y) {
        Lanes p = *rows[y] * 0.25;
        p = p < zero ? zero : p;
        p = p > top ? top : p;
        const Ints i = __builtin_convertvector(p, Ints);
        for (int x = 0; x < 8; ++x) out[y * 8 + x] = static_cast<std::uint8_t>(i[x]);
    }
}

}  // namespace

const CosTable& cosTable() {
    static const CosTable table = [] {
        CosTable t;
        for (int n = 0; n < 8; ++n)
            for (int k = 0; k < 8; ++k) t.c[n][k] = dctCos(n, k);
        return t;
    }();
    return table;
}

void forwardSums(const double p[64], double sums[64]) { forwardKernel(p, tables(), cosTable(), sums); }

void scaledSums(const double sums[64], double dct[64]) {
    const Tables& w = tables();
    for (int k = 0; k < 64; ++k) dct[k] = w.scale[k] * sums[k];
}

QuantSteps quantSteps(const Block& quant) {
    QuantSteps q;
    for (int k = 0; k < 64; ++k) {
        const std::int32_t step = quant[k];
        q.d[k] = static_cast<double>(step + (step == 0));  // a step of 0 divides by 1
        q.limit[k] = 0.4375 * std::fabs(q.d[k]);
    }
    return q;
}

// Eight coefficients at a time, a row of the block: when every product
// x = s(u, v) S of the row has |x| < 0.4375 |d| (7/16, exact, as is its
// product with an integer step), each x / d rounds into (-0.4375, 0.4375)
// (rounding is monotonic and 0.4375 is a double), adding 0.5 keeps it in
// [0.0625, 0.9375], and the floor is 0: the row is zeros without its eight
// divisions, the case of most rows at coarse steps. Otherwise the row is
// divided as blockcodec divides it.
DCTDEMO_CLONES void quantiseSums(const double sums[64], const QuantSteps& steps, Block& coeffs) {
    const Tables& w = tables();
    double x[64];
    int large[64];
    for (int k = 0; k < 64; ++k) {
        x[k] = w.scale[k] * sums[k];
        large[k] = std::fabs(x[k]) < steps.limit[k] ? 0 : 1;
    }
    for (int g = 0; g < 64; g += 8) {
        int any = 0;
        for (int i = 0; i < 8; ++i) any |= large[g + i];
        if (any == 0) {
            for (int i = 0; i < 8; ++i) coeffs[g + i] = 0;
            continue;
        }
        for (int i = 0; i < 8; ++i) coeffs[g + i] = saturateToInt32(std::floor(x[g + i] / steps.d[g + i] + 0.5));
    }
}

// Each term as quantiseSums divides it, without a branch: the floor r of
// x / d + 0.5 is integral, so clamp(r, -2^31, 2^31 - 1) converted is
// saturateToInt32(r); a term under its bound is 0 (its quotient is too).
DCTDEMO_CLONES void quantiseTerms(int n, const std::uint8_t at[], const double x[], const QuantSteps& steps,
                                  std::int32_t q[]) {
    for (int j = 0; j < n; ++j) {
        const int k = at[j];
        double r = std::floor(x[j] / steps.d[k] + 0.5);
        r = r < -2147483648.0 ? -2147483648.0 : r;  // -2^31
        r = r > 2147483647.0 ? 2147483647.0 : r;    // 2^31 - 1
        const std::int32_t value = static_cast<std::int32_t>(r);
        q[j] = std::fabs(x[j]) < steps.limit[k] ? 0 : value;
    }
}

void quantiseSums(const double sums[64], const Block& quant, Block& coeffs) {
    quantiseSums(sums, quantSteps(quant), coeffs);
}

void fastPix2DCTquant(const Block& pixels, Block& coeffs, const Block& quant) {
    double p[64], sums[64];
    for (int k = 0; k < 64; ++k) p[k] = pixels[k];
    forwardSums(p, sums);
    quantiseSums(sums, quant, coeffs);
}

DCTDEMO_CLONES void fastDCTquant2pix(const Block& coeffs, Block& pixels, const Block& quant) {
    std::int64_t D[64];
    for (int k = 0; k < 64; ++k) D[k] = quant[k] > 0 ? std::int64_t{coeffs[k]} * quant[k] : coeffs[k];
    double P[64];
    inverseKernel(D, tables(), cosTable(), P);
    for (int k = 0; k < 64; ++k) pixels[k] = saturateToInt32(std::trunc(P[k] * 0.25));
}

void sparseDCTquant2pix(int n, const std::uint8_t at[], const std::int32_t values[], const Block& quant,
                        std::uint8_t clamped[64]) {
    sparseKernel(n, at, values, quant, tables(), cosTable(), clamped);
}
