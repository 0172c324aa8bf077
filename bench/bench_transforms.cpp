// Speed of the transforms. For scale, the same file times the 8192 cosine
// calls that the direct method makes per block transform: the least a block
// can cost with that method, so each transform's time is best read as a
// ratio to it. The fast path of dctimage is timed against blockcodec's
// functions on the same block, both ways, one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "blockcodec.h"
#include "dct8.h"
#include "fastcodec.h"

namespace {

// The published worked example, a typical smooth block.
const Block sample = {139, 144, 149, 153, 155, 155, 155, 155, 144, 151, 153, 156, 159, 156, 156, 156,
                      150, 155, 160, 163, 158, 156, 156, 156, 159, 161, 162, 160, 160, 159, 159, 159,
                      159, 160, 161, 162, 162, 155, 155, 155, 161, 161, 161, 161, 160, 157, 157, 157,
                      162, 162, 161, 163, 162, 157, 157, 157, 162, 162, 161, 161, 163, 158, 158, 158};

Block quantOf(std::int32_t quality) {
    Block q;
    genQuant(quality, q);
    return q;
}

void BM_pix2DCTquant(benchmark::State& state) {
    const Block quant = quantOf(1);
    Block coeffs;
    for (auto _ : state) {
        pix2DCTquant(sample, coeffs, quant);
        benchmark::DoNotOptimize(coeffs);
    }
}
BENCHMARK(BM_pix2DCTquant);

void BM_DCTquant2pix(benchmark::State& state) {
    const Block quant = quantOf(1);
    Block coeffs, pixels;
    pix2DCTquant(sample, coeffs, quant);
    for (auto _ : state) {
        DCTquant2pix(coeffs, pixels, quant);
        benchmark::DoNotOptimize(pixels);
    }
}
BENCHMARK(BM_DCTquant2pix);

// The exact kernels alone, a block at a time: the 64 forward sums, and the
// sparse inverse from N terms (the first N of the block, u-major as the
// inverse adds them), the worked example's coefficients at quality 0.
void BM_forwardSums(benchmark::State& state) {
    double p[64], sums[64];
    for (int k = 0; k < 64; ++k) p[k] = sample[k];
    for (auto _ : state) {
        forwardSums(p, sums);
        benchmark::DoNotOptimize(sums);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_forwardSums);

void BM_sparseInverse(benchmark::State& state) {
    const Block quant = quantOf(0);
    Block coeffs;
    pix2DCTquant(sample, coeffs, quant);
    const int n = static_cast<int>(state.range(0));
    std::uint8_t at[64], out[64];
    std::int32_t values[64];
    for (int j = 0; j < n; ++j) {
        const int u = j / 8, v = j % 8;  // u-major
        at[j] = static_cast<std::uint8_t>(v * 8 + u);
        values[j] = coeffs[v * 8 + u] == 0 ? 1 : coeffs[v * 8 + u];
    }
    for (auto _ : state) {
        sparseDCTquant2pix(n, at, values, quant, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_sparseInverse)->Arg(1)->Arg(16)->Arg(64);

// The quantisation of the worked example's sums at quality N (0: every
// row of eight divided; 5: the rows of high frequencies are plainly 0).
void BM_quantiseSums(benchmark::State& state) {
    double p[64], sums[64];
    for (int k = 0; k < 64; ++k) p[k] = sample[k];
    forwardSums(p, sums);
    const QuantSteps steps = quantSteps(quantOf(static_cast<std::int32_t>(state.range(0))));
    Block coeffs;
    for (auto _ : state) {
        quantiseSums(sums, steps, coeffs);
        benchmark::DoNotOptimize(coeffs);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_quantiseSums)->Arg(0)->Arg(5);

void BM_fastDCTquant2pix(benchmark::State& state) {
    const Block quant = quantOf(0);
    Block coeffs, pixels;
    pix2DCTquant(sample, coeffs, quant);
    for (auto _ : state) {
        fastDCTquant2pix(coeffs, pixels, quant);
        benchmark::DoNotOptimize(pixels);
    }
}
BENCHMARK(BM_fastDCTquant2pix);

// The 8192 cosine calls that blockcodec's direct method makes per block, as
// real calls: the arguments of one forward block, (2n + 1) / 16 * k * pi in
// the transform's loop order, are kept in an array so that the compiler can
// neither fold nor hoist a call. One block's transform is best read as a
// ratio to this floor.
void BM_cosineCalls(benchmark::State& state) {
    static const std::vector<double> arguments = [] {
        std::vector<double> a;
        const double pi = 3.1415926536;
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v)
                for (int x = 0; x < 8; ++x)
                    for (int y = 0; y < 8; ++y) {
                        a.push_back((2 * x + 1) / 16.0 * u * pi);
                        a.push_back((2 * y + 1) / 16.0 * v * pi);
                    }
        return a;
    }();
    for (auto _ : state) {
        double acc = 0;
        for (double a : arguments) {
            double arg = a;
            benchmark::DoNotOptimize(arg);
            acc += std::cos(arg);
        }
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_cosineCalls);

// One block forward and back: blockcodec's transforms, then the fast path's.
template <void (*forward)(const Block&, Block&, const Block&), void (*inverse)(const Block&, Block&, const Block&)>
void BM_bothWays(benchmark::State& state) {
    const Block quant = quantOf(5);
    Block coeffs, pixels;
    for (auto _ : state) {
        forward(sample, coeffs, quant);
        inverse(coeffs, pixels, quant);
        benchmark::DoNotOptimize(pixels);
    }
}
BENCHMARK(BM_bothWays<pix2DCTquant, DCTquant2pix>)->Name("BM_blockcodecBothWays");
BENCHMARK(BM_bothWays<fastPix2DCTquant, fastDCTquant2pix>)->Name("BM_fastBothWays");

// One row of dctline: forward and inverse 8-point transform.
void BM_lineRow(benchmark::State& state) {
    genCoef();
    const std::uint8_t row[8] = {12, 200, 37, 5, 255, 90, 140, 64};
    std::uint8_t pixels[8];
    float coeffs[8];
    for (auto _ : state) {
        std::copy(row, row + 8, pixels);
        pix2DCTfloat(pixels, coeffs);
        DCT2pixfloat(pixels, coeffs);
        benchmark::DoNotOptimize(pixels);
    }
}
BENCHMARK(BM_lineRow);

}  // namespace

BENCHMARK_MAIN();
