// Speed of the transforms. For scale, the same file times the cosine calls
// that the direct method makes per block (8192 for the forward transform,
// 8192 for the inverse, with the same arguments): the least a block can cost
// with this method, so each transform's time is best read as a ratio to it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "blockcodec.h"
#include "dct8.h"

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

// The 8192 cosines of one forward block: for u, v, x, y the two basis values
// cos((2x + 1) / 16 * u * pi) and cos((2y + 1) / 16 * v * pi).
void BM_cosinesForward(benchmark::State& state) {
    for (auto _ : state) {
        double pi = 3.1415926536;
        benchmark::DoNotOptimize(pi);  // keep the calls from being folded
        double acc = 0;
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v)
                for (int x = 0; x < 8; ++x)
                    for (int y = 0; y < 8; ++y)
                        acc += std::cos((2 * x + 1) / 16.0 * u * pi) + std::cos((2 * y + 1) / 16.0 * v * pi);
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_cosinesForward);

// The 8192 cosines of one inverse block, in its loop order x, y, u, v.
void BM_cosinesInverse(benchmark::State& state) {
    for (auto _ : state) {
        double pi = 3.1415926536;
        benchmark::DoNotOptimize(pi);
        double acc = 0;
        for (int x = 0; x < 8; ++x)
            for (int y = 0; y < 8; ++y)
                for (int u = 0; u < 8; ++u)
                    for (int v = 0; v < 8; ++v)
                        acc += std::cos((2 * x + 1) / 16.0 * u * pi) + std::cos((2 * y + 1) / 16.0 * v * pi);
        benchmark::DoNotOptimize(acc);
    }
}
BENCHMARK(BM_cosinesInverse);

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
