// Reference readings and transforms for the fuzz targets, written from the
// documented rules and independent of the code under test: the block
// programs' integer rule, dctline's number rule, and the DCTs in long double
// with the full-precision pi.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace reference {

inline bool space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The block programs' integers: white space, an optional sign (white space
// after it skipped too), digits modulo 2^32; a failure is final.
struct IntReader {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    bool failed = false;

    bool next(std::uint32_t& value) {
        if (failed) return false;
        std::size_t p = at;
        while (p < size && space(data[p])) ++p;
        bool negative = false;
        if (p < size && (data[p] == '+' || data[p] == '-')) {
            negative = data[p] == '-';
            ++p;
            while (p < size && space(data[p])) ++p;
        }
        if (!(p < size && digit(data[p]))) {
            failed = true;
            return false;
        }
        std::uint32_t v = 0;
        while (p < size && digit(data[p])) v = v * 10u + (data[p++] - '0');
        value = negative ? 0u - v : v;
        at = p;
        return true;
    }
};

// dctline's numbers: white space (across lines), one optional sign, digits
// modulo 65536, negated for '-'. No digit: the rest of the line is dropped
// and the read fails; the end of input fails too.
struct LineReader {
    const std::uint8_t* data;
    std::size_t size, at = 0;

    bool next(std::uint16_t& value) {
        while (at < size && space(data[at])) ++at;
        if (at == size) return false;
        bool negative = false;
        if (data[at] == '+' || data[at] == '-') negative = data[at++] == '-';
        if (!(at < size && digit(data[at]))) {
            while (at < size && data[at++] != '\n') {
            }
            return false;
        }
        unsigned v = 0;
        while (at < size && digit(data[at])) v = (v * 10u + (data[at++] - '0')) & 0xFFFFu;
        value = static_cast<std::uint16_t>(negative ? (0x10000u - v) & 0xFFFFu : v);
        return true;
    }
};

constexpr long double pi = 3.141592653589793238462643383279502884L;

// cos((2n + 1) k pi / 16) for n, k = 0..7.
struct Cosines {
    long double c[8][8];
    Cosines() {
        for (int n = 0; n < 8; ++n)
            for (int k = 0; k < 8; ++k) c[n][k] = std::cos((2 * n + 1) * k * pi / 16);
    }
};

inline const Cosines& cosines() {
    static const Cosines table;
    return table;
}

inline long double C(int k) { return k == 0 ? 1.0L / std::sqrt(2.0L) : 1.0L; }

// The forward sum of coefficient (u, v) before rounding, in long double:
// C(u) C(v) / 4 * sum over x, y of p(x, y) cos((2x+1)u pi/16) cos((2y+1)v pi/16),
// divided by d (the step; the caller gives 1 for a step of 0). pixels:
// 64 numbers, row-major.
template <typename Pixels>
long double forward(const Pixels& pixels, int u, int v, long double d) {
    const auto& cs = cosines().c;
    long double sum = 0;
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y) sum += pixels[y * 8 + x] * cs[x][u] * cs[y][v];
    return C(u) * C(v) / 4 * sum / d;
}

// The inverse at pixel (x, y) before truncation, in long double:
// 1/4 * sum over u, v of C(u) C(v) deq(u, v) cos((2x+1)u pi/16) cos((2y+1)v pi/16),
// deq being the dequantised coefficients, row-major (v * 8 + u).
template <typename Coefficients>
long double inverse(const Coefficients& deq, int x, int y) {
    const auto& cs = cosines().c;
    long double sum = 0;
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) sum += C(u) * C(v) * deq[v * 8 + u] * cs[x][u] * cs[y][v];
    return sum / 4;
}

// One block's reference, what both the tests and the fuzz target compare
// the programs' numbers with: each coefficient's forward value before
// rounding (its step 0 taken as 1) and the magnitude of the pixel terms it
// sums over its step, which its error from the ten-decimal pi and double
// rounding scales with; then, from the coefficients as printed or computed,
// each pixel's inverse before truncation over the dequantised coefficients
// (D = c q for a positive step, c otherwise), and their magnitude.
struct BlockReference {
    long double forward[64] = {}, forwardScale[64] = {};
    long double inverse[64] = {}, inverseScale = 0;
};

template <typename Pixels, typename Steps, typename Coefficients>
BlockReference blockReference(const Pixels& pixels, const Steps& steps, const Coefficients& coeffs) {
    BlockReference r;
    long double magnitude = 0;
    for (int k = 0; k < 64; ++k) magnitude += std::fabs(static_cast<long double>(pixels[k]));
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            const long double step = static_cast<long double>(steps[v * 8 + u]);
            const long double d = step == 0 ? 1.0L : step;
            r.forward[v * 8 + u] = forward(pixels, u, v, d);
            r.forwardScale[v * 8 + u] = magnitude / std::fabs(d);
        }
    long double deq[64];
    for (int k = 0; k < 64; ++k) {
        deq[k] = steps[k] > 0 ? static_cast<long double>(coeffs[k]) * static_cast<long double>(steps[k])
                              : static_cast<long double>(coeffs[k]);
        r.inverseScale += std::fabs(deq[k]);
    }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) r.inverse[y * 8 + x] = inverse(deq, x, y);
    return r;
}

// How far x is from the nearest point where rounding (at an integer plus
// half, offset 0.5) or truncation (at an integer, offset 0) changes.
inline long double distanceToStep(long double x, long double offset) {
    const long double f = x + offset - std::floor(x + offset);
    return f < 0.5L ? f : 1.0L - f;
}

}  // namespace reference
