#include "fastcodec.h"

#include <cmath>
#include <cstring>
#include <utility>

// Each kernel is compiled for AVX-512, AVX2 and the baseline; the loader picks
// the one the processor runs. All give the same doubles: a vector multiply
// or add rounds each lane exactly as the scalar instruction does. The three
// sums kernels are written once for each shape of registers (DCTDEMO_VERSIONS:
// a version for each target, the loader choosing as for the clones).
// DCTDEMO_ONE_TARGET builds it for the compiler's target alone, as the
// tests do to check each shape on any processor that runs it.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(DCTDEMO_ONE_TARGET)
#define DCTDEMO_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#define DCTDEMO_VERSIONS 1
#else
#define DCTDEMO_CLONES
#endif

namespace {

// Eight doubles operated on lane by lane: each lane's multiply and add is
// the IEEE operation on that lane alone, whatever vector width the
// processor has (two AVX2 registers, one AVX-512 register, four SSE2 ones).
typedef double Lanes __attribute__((vector_size(64)));
// Half of them, the width of one AVX2 register (two SSE2 or WebAssembly
// ones): the kernels' sums are kept in these, a row of eight as two, so
// that the compiler never splits a vector it cannot hold.
typedef double Half __attribute__((vector_size(32)));

// The rows of sums a pass of a kernel keeps, where one build serves one
// kind of processor: two (eight 128-bit registers) in WebAssembly, whose
// engines give it sixteen, and on x86 without AVX; four elsewhere (eight
// AVX2 registers; sixteen NEON ones of 32).
#if defined(__wasm__) || (defined(__x86_64__) && !defined(__AVX2__))
constexpr int passRows = 2;
#else
constexpr int passRows = 4;
#endif

struct Tables {
    Lanes row[8];     // row[n][k] = c[n][k]: the cosines of sample n for the 8 frequencies
    Lanes column[8];  // column[k][n] = c[n][k]: the cosines of frequency k at the 8 samples
    Half rowHalf[8][2], columnHalf[8][2];  // the same, as two halves (k or n 0..3, 4..7)
    Half cosine[8][8];  // cosine[n][k]: c[n][k] in every lane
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
                r.rowHalf[n][k / 4][k % 4] = c.c[n][k];
                r.columnHalf[k][n / 4][n % 4] = c.c[n][k];
                r.cosine[n][k] = Half{} + c.c[n][k];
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

// The kernels' sums are made in passes of Rows rows of eight, each row's
// sums as two Halves that stay in registers; with AVX-512, all eight rows at
// once, each a 64-byte vector in one register. A sum's terms and their order
// are the same in any pass, a product recomputed in another pass is the
// same double, and c * a = a * c, S + t = t + S exactly: the passes change
// no bit, only how long a block takes (the 64 sums at once, as eight 64-byte
// vectors, need all sixteen AVX2 registers for themselves, and GCC kept
// them on the stack: 1.5 x slower forward, 3.5 x inverse).

// S(v, u) for u = 0..7 in lane u of S[v], v = V..V+Rows-1: for x (outer),
// y (inner), a = c(x, .) * p(y, x) lane by lane, then S[v] = c(y, v) * a + S[v].
template <int Rows, int V>
[[gnu::always_inline]] inline void forwardRows(const double p[64], const Tables& t, double out[64]) {
    Half lo[Rows] = {}, hi[Rows] = {};
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            const double pixel = p[y * 8 + x];
            const Half aLo = t.rowHalf[x][0] * pixel, aHi = t.rowHalf[x][1] * pixel;
#pragma GCC unroll 4
            for (int r = 0; r < Rows; ++r) {
                lo[r] = t.cosine[y][V + r] * aLo + lo[r];
                hi[r] = t.cosine[y][V + r] * aHi + hi[r];
            }
        }
    }
    for (int r = 0; r < Rows; ++r)
        for (int u = 0; u < 4; ++u) {
            out[(V + r) * 8 + u] = lo[r][u];
            out[(V + r) * 8 + 4 + u] = hi[r][u];
        }
}

template <int Rows, int... V>
[[gnu::always_inline]] inline void forwardPasses(const double p[64], const Tables& t, double out[64],
                                                 std::integer_sequence<int, V...>) {
    (forwardRows<Rows, V * Rows>(p, t, out), ...);
}

template <int Rows>
[[gnu::always_inline]] inline void forwardHalves(const double p[64], const Tables& t, double out[64]) {
    forwardPasses<Rows>(p, t, out, std::make_integer_sequence<int, 8 / Rows>{});
}

#ifdef DCTDEMO_VERSIONS
// The same sums, the eight rows at once in 64-byte vectors (AVX-512).
[[gnu::always_inline]] inline void forwardWide(const double p[64], const Tables& t, const CosTable& c, double out[64]) {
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
#endif

// The inverse's sums over a list of terms: P(y, x) for x = 0..7 in lane x
// of P[y], y = Y..Y+Rows-1, for each term j in the list's order (u outer,
// v inner), P[y] = c(y, v_j) * t2_j + P[y], with t2_j = c(., u_j) * (D_j
// w(u_j, v_j)) lane by lane, made once for all passes. Rows of pixels out
// (finish: the row's two Halves, and y).
template <int Rows, int Y, typename Finish>
[[gnu::always_inline]] inline void inverseRows(int n, const Half t2[][2], const std::uint8_t vOf[], const Tables& t,
                                               Finish& finish) {
    Half lo[Rows] = {}, hi[Rows] = {};
    for (int j = 0; j < n; ++j) {
        const int v = vOf[j];
#pragma GCC unroll 4
        for (int r = 0; r < Rows; ++r) {
            lo[r] = t.cosine[Y + r][v] * t2[j][0] + lo[r];
            hi[r] = t.cosine[Y + r][v] * t2[j][1] + hi[r];
        }
    }
    for (int r = 0; r < Rows; ++r) finish(lo[r], hi[r], Y + r);
}

template <int Rows, typename Finish, int... Y>
[[gnu::always_inline]] inline void inversePasses(int n, const Half t2[][2], const std::uint8_t vOf[], const Tables& t,
                                                 Finish& finish, std::integer_sequence<int, Y...>) {
    (inverseRows<Rows, Y * Rows>(n, t2, vOf, t, finish), ...);
}

// The n terms' products t2 and their v, for the passes.
struct Terms {
    Half t2[64][2];
    std::uint8_t v[64];
    int n = 0;
};

template <int Rows, typename Finish>
[[gnu::always_inline]] inline void inverseHalves(const Terms& terms, const Tables& t, Finish finish) {
    inversePasses<Rows>(terms.n, terms.t2, terms.v, t, finish, std::make_integer_sequence<int, 8 / Rows>{});
}

// The non-zero terms of D (u outer, v inner) and their products.
[[gnu::always_inline]] inline void denseTerms(const std::int64_t D[64], const Tables& t, Terms& terms) {
    terms.n = 0;
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            const std::int64_t d = D[v * 8 + u];
            if (d == 0) continue;  // exact, see the file comment
            const double t1 = static_cast<double>(d) * t.weight[v * 8 + u];
            terms.t2[terms.n][0] = t.columnHalf[u][0] * t1;
            terms.t2[terms.n][1] = t.columnHalf[u][1] * t1;
            terms.v[terms.n++] = static_cast<std::uint8_t>(v);
        }
}

// The listed terms, dequantised: d = values[j] quant[k] (or values[j] where
// the step is not positive), t1 = d w(u, v), t2 = c(., u) t1.
[[gnu::always_inline]] inline void sparseTerms(int n, const std::uint8_t at[], const std::int32_t values[],
                                               const Block& quant, const Tables& t, Terms& terms) {
    terms.n = n;
    for (int j = 0; j < n; ++j) {
        const int k = at[j], u = k & 7;
        const std::int64_t d = quant[k] > 0 ? std::int64_t{values[j]} * quant[k] : values[j];
        const double t1 = static_cast<double>(d) * t.weight[k];
        terms.t2[j][0] = t.columnHalf[u][0] * t1;
        terms.t2[j][1] = t.columnHalf[u][1] * t1;
        terms.v[j] = static_cast<std::uint8_t>(k >> 3);
    }
}

// A row of P as doubles.
struct StoreRow {
    double* out;
    void operator()(const Half& lo, const Half& hi, int y) const {
        for (int x = 0; x < 4; ++x) {
            out[y * 8 + x] = lo[x];
            out[y * 8 + 4 + x] = hi[x];
        }
    }
};

// A row of pixels: trunc(0.25 P) clamped to 0..255, in lanes. trunc is
// monotonic and keeps 0 and 255, so clamp(saturate(trunc(t)), 0, 255) =
// trunc(clamp(t, 0, 255)), and the conversion of a double in 0..255 to an
// integer truncates.
struct ClampRow {
    std::uint8_t* out;
    void operator()(const Half& lo, const Half& hi, int y) const {
        typedef std::int32_t Ints __attribute__((vector_size(16)));
        const Half zero{}, top = zero + 255.0;
        Half a = lo * 0.25, b = hi * 0.25;
        a = a < zero ? zero : a;
        a = a > top ? top : a;
        b = b < zero ? zero : b;
        b = b > top ? top : b;
        const Ints i = __builtin_convertvector(a, Ints), k = __builtin_convertvector(b, Ints);
        for (int x = 0; x < 4; ++x) {
            out[y * 8 + x] = static_cast<std::uint8_t>(i[x]);
            out[y * 8 + 4 + x] = static_cast<std::uint8_t>(k[x]);
        }
    }
};

#ifdef DCTDEMO_VERSIONS
// The same inverse sums, the eight rows at once in 64-byte vectors
// (AVX-512, or the baseline, whose compilers split them best themselves),
// each term's product made as it is added: of D's non-zero terms (u outer,
// v inner), as doubles; of the listed terms, as clamped pixels.
[[gnu::always_inline]] inline void inverseWide(const std::int64_t D[64], const Tables& t, const CosTable& c,
                                               double out[64]) {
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

[[gnu::always_inline]] inline void sparseWide(int n, const std::uint8_t at[], const std::int32_t values[],
                                              const Block& quant, const Tables& t, const CosTable& c,
                                              std::uint8_t out[64]) {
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
        p = p < zero ? zero : p;  // as ClampRow
        p = p > top ? top : p;
        const Ints i = __builtin_convertvector(p, Ints);
        for (int x = 0; x < 8; ++x) out[y * 8 + x] = static_cast<std::uint8_t>(i[x]);
    }
}
#endif

// The three kernels: the forward sums of a block of doubles; the inverse
// sums of a block's dequantised coefficients D (v * 8 + u), as doubles;
// the inverse from listed terms, as clamped pixels.
#ifdef DCTDEMO_VERSIONS
__attribute__((target("avx512f"))) void forwardKernel(const double p[64], const Tables& t, const CosTable& c,
                                                      double out[64]) {
    forwardWide(p, t, c, out);
}
__attribute__((target("avx2"))) void forwardKernel(const double p[64], const Tables& t, const CosTable&, double out[64]) {
    forwardHalves<4>(p, t, out);
}
__attribute__((target("default"))) void forwardKernel(const double p[64], const Tables& t, const CosTable& c,
                                                      double out[64]) {
    forwardWide(p, t, c, out);
}
__attribute__((target("avx512f"))) void inverseKernel(const std::int64_t D[64], const Tables& t, const CosTable& c,
                                                      double out[64]) {
    inverseWide(D, t, c, out);
}
__attribute__((target("avx2"))) void inverseKernel(const std::int64_t D[64], const Tables& t, const CosTable&,
                                                   double out[64]) {
    Terms terms;
    denseTerms(D, t, terms);
    inverseHalves<4>(terms, t, StoreRow{out});
}
__attribute__((target("default"))) void inverseKernel(const std::int64_t D[64], const Tables& t, const CosTable& c,
                                                      double out[64]) {
    inverseWide(D, t, c, out);
}
__attribute__((target("avx512f"))) void sparseKernel(int n, const std::uint8_t at[], const std::int32_t values[],
                                                     const Block& quant, const Tables& t, const CosTable& c,
                                                     std::uint8_t out[64]) {
    sparseWide(n, at, values, quant, t, c, out);
}
__attribute__((target("avx2"))) void sparseKernel(int n, const std::uint8_t at[], const std::int32_t values[],
                                                  const Block& quant, const Tables& t, const CosTable&,
                                                  std::uint8_t out[64]) {
    Terms terms;
    sparseTerms(n, at, values, quant, t, terms);
    inverseHalves<4>(terms, t, ClampRow{out});
}
__attribute__((target("default"))) void sparseKernel(int n, const std::uint8_t at[], const std::int32_t values[],
                                                     const Block& quant, const Tables& t, const CosTable& c,
                                                     std::uint8_t out[64]) {
    sparseWide(n, at, values, quant, t, c, out);
}
#else
void forwardKernel(const double p[64], const Tables& t, const CosTable&, double out[64]) {
    forwardHalves<passRows>(p, t, out);
}
void inverseKernel(const std::int64_t D[64], const Tables& t, const CosTable&, double out[64]) {
    Terms terms;
    denseTerms(D, t, terms);
    inverseHalves<passRows>(terms, t, StoreRow{out});
}
void sparseKernel(int n, const std::uint8_t at[], const std::int32_t values[], const Block& quant, const Tables& t,
                  const CosTable&, std::uint8_t out[64]) {
    Terms terms;
    sparseTerms(n, at, values, quant, t, terms);
    inverseHalves<passRows>(terms, t, ClampRow{out});
}
#endif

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

namespace {

// saturateToInt32(floor(x / d + 0.5)) without a branch, so that the loops
// run in vector lanes: the floor r is integral, so clamp(r, -2^31,
// 2^31 - 1) converted is saturateToInt32(r).
[[gnu::always_inline]] inline std::int32_t roundedQuotient(double x, double d) {
    double r = std::floor(x / d + 0.5);
    r = r < -2147483648.0 ? -2147483648.0 : r;  // -2^31
    r = r > 2147483647.0 ? 2147483647.0 : r;    // 2^31 - 1
    return static_cast<std::int32_t>(r);
}

// The same of eight quotients at once, for |x| < 2^30 (so that |x / d +
// 0.5| < 2^31, as |d| >= 1, and no clamp is needed): t = x / d + 0.5 lane
// by lane, truncated toward 0 to 32 bits, less 1 where that is above t, is
// floor(t).
typedef long long Longs __attribute__((vector_size(64)));
typedef std::int32_t Ints __attribute__((vector_size(32)));
[[gnu::always_inline]] inline void roundedQuotients(const double x[8], const double d[8], std::int32_t out[8]) {
    Lanes xs, ds;
    std::memcpy(&xs, x, sizeof xs);
    std::memcpy(&ds, d, sizeof ds);
    const Lanes t = xs / ds + 0.5;
    Ints i = __builtin_convertvector(t, Ints);
    const Longs above = __builtin_convertvector(i, Lanes) > t;  // a comparison's lanes are -1 where true
    i += __builtin_convertvector(above, Ints);
    std::memcpy(out, &i, sizeof i);
}

}  // namespace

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
    int large[64], huge = 0;
    for (int k = 0; k < 64; ++k) {
        x[k] = w.scale[k] * sums[k];
        large[k] = std::fabs(x[k]) < steps.limit[k] ? 0 : 1;
        huge |= std::fabs(x[k]) < 1073741824.0 ? 0 : 1;  // 2^30: the full-range blocks' sums
    }
    for (int g = 0; g < 64; g += 8) {
        int any = 0;
        for (int i = 0; i < 8; ++i) any |= large[g + i];
        if (any == 0) {
            for (int i = 0; i < 8; ++i) coeffs[g + i] = 0;
        } else if (huge == 0) {
            roundedQuotients(&x[g], &steps.d[g], &coeffs[g]);
        } else {
            for (int i = 0; i < 8; ++i) coeffs[g + i] = roundedQuotient(x[g + i], steps.d[g + i]);
        }
    }
}

// Each term as quantiseSums divides it, without a branch; a term under
// its bound is 0 (its quotient is too).
DCTDEMO_CLONES void quantiseTerms(int n, const std::uint8_t at[], const double x[], const QuantSteps& steps,
                                  std::int32_t q[]) {
    for (int j = 0; j < n; ++j) {
        const int k = at[j];
        const std::int32_t value = roundedQuotient(x[j], steps.d[k]);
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
