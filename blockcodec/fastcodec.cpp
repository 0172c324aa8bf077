#include "fastcodec.h"

#include <cmath>

// Each kernel is compiled for AVX2 and for the baseline; the loader picks
// the one the processor runs. Both give the same doubles: a vector multiply
// or add rounds each lane exactly as the scalar instruction does.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define DCTDEMO_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define DCTDEMO_CLONES
#endif

namespace {

CosTable makeTable() {
    CosTable t;
    for (int n = 0; n < 8; ++n)
        for (int k = 0; k < 8; ++k) t.c[n][k] = dctCos(n, k);
    return t;
}

struct Weights {
    double scale[64];   // s(u, v) at v * 8 + u
    double weight[64];  // w(u, v) at v * 8 + u
};

const Weights& weights() {
    static const Weights w = [] {
        Weights r;
        for (int v = 0; v < 8; ++v)
            for (int u = 0; u < 8; ++u) {
                r.scale[v * 8 + u] = forwardScale(u, v);
                r.weight[v * 8 + u] = inverseWeight(u, v);
            }
        return r;
    }();
    return w;
}

// P[y * 8 + x] for the dequantised coefficients D[v * 8 + u].
DCTDEMO_CLONES void inverseSums(const std::int64_t D[64], const double weight[64], const CosTable& t,
                                double P[64]) {
    for (int k = 0; k < 64; ++k) P[k] = 0.0;
    for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
            const std::int64_t d = D[v * 8 + u];
            if (d == 0) continue;  // exact, see the file comment
            const double t1 = static_cast<double>(d) * weight[v * 8 + u];
            double t2[8];
            for (int x = 0; x < 8; ++x) t2[x] = t.c[x][u] * t1;
            for (int y = 0; y < 8; ++y) {
                const double b = t.c[y][v];
                for (int x = 0; x < 8; ++x) P[y * 8 + x] = b * t2[x] + P[y * 8 + x];
            }
        }
    }
}

DCTDEMO_CLONES void forwardKernel(const double p[64], const CosTable& t, double S[64]) {
    for (int k = 0; k < 64; ++k) S[k] = 0.0;
    for (int x = 0; x < 8; ++x) {
        for (int y = 0; y < 8; ++y) {
            const double pv = p[y * 8 + x];
            double a[8];  // a(u) * p(y, x): the t of blockcodec for each u
            for (int u = 0; u < 8; ++u) a[u] = t.c[x][u] * pv;
            for (int v = 0; v < 8; ++v) {
                const double b = t.c[y][v];
                for (int u = 0; u < 8; ++u) S[v * 8 + u] = b * a[u] + S[v * 8 + u];
            }
        }
    }
}

}  // namespace

const CosTable& cosTable() {
    static const CosTable table = makeTable();
    return table;
}

void forwardSums(const double p[64], double sums[64]) { forwardKernel(p, cosTable(), sums); }

void quantiseSums(const double sums[64], const Block& quant, Block& coeffs) {
    const Weights& w = weights();
    for (int k = 0; k < 64; ++k) {
        const std::int32_t step = quant[k];
        const double d = step == 0 ? 1.0 : static_cast<double>(step);
        coeffs[k] = saturateToInt32(std::floor(w.scale[k] * sums[k] / d + 0.5));
    }
}

void fastPix2DCTquant(const Block& pixels, Block& coeffs, const Block& quant) {
    double p[64], sums[64];
    for (int k = 0; k < 64; ++k) p[k] = pixels[k];
    forwardSums(p, sums);
    quantiseSums(sums, quant, coeffs);
}

void fastDCTquant2pix(const Block& coeffs, Block& pixels, const Block& quant) {
    std::int64_t D[64];
    for (int k = 0; k < 64; ++k) D[k] = quant[k] > 0 ? std::int64_t{coeffs[k]} * quant[k] : coeffs[k];
    double P[64];
    inverseSums(D, weights().weight, cosTable(), P);
    for (int k = 0; k < 64; ++k) pixels[k] = saturateToInt32(std::trunc(P[k] * 0.25));
}
