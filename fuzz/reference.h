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

// How far x is from the nearest point where rounding (at an integer plus
// half, offset 0.5) or truncation (at an integer, offset 0) changes.
inline long double distanceToStep(long double x, long double offset) {
    const long double f = x + offset - std::floor(x + offset);
    return f < 0.5L ? f : 1.0L - f;
}

}  // namespace reference
