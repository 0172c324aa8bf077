// Double-double arithmetic (a value as the unevaluated sum hi + lo, |lo| <=
// half an ulp of hi) built on the error-free transformations of Knuth's two
// sum and Dekker's product, which hold because every operation here rounds
// to nearest and none is fused (-ffp-contract=off).
#include "ieeemath.h"

#include <cmath>
#include <limits>

namespace {

struct Dd {
    double hi = 0, lo = 0;
};

// a + b = s + e exactly.
Dd twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

Dd quickTwoSum(double a, double b) {  // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

// a = hi + lo with each half of 26 bits: 134217729 = 2^27 + 1.
Dd split(double a) {
    const double c = 134217729.0 * a;
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// a b = p + e exactly.
Dd twoProduct(double a, double b) {
    const double p = a * b;
    const Dd x = split(a), y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

Dd add(Dd a, Dd b) {
    const Dd s = twoSum(a.hi, b.hi), t = twoSum(a.lo, b.lo);
    Dd r = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(r.hi, r.lo + t.lo);
}

Dd multiply(Dd a, Dd b) {
    const Dd p = twoProduct(a.hi, b.hi);
    return quickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

// a / b by one correction of the double quotient, twice.
Dd divide(Dd a, Dd b) {
    const double q1 = a.hi / b.hi;
    Dd r = add(a, multiply(b, {-q1, 0}));
    const double q2 = r.hi / b.hi;
    r = add(r, multiply(b, {-q2, 0}));
    const double q3 = r.hi / b.hi;
    return add(quickTwoSum(q1, q2), {q3, 0});
}

// ln 2 and 1 / ln 10 to 107 bits (their leading doubles and the rest).
constexpr Dd ln2{0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr Dd inverseLn10{0x1.bcb7b1526e50ep-2, 0x1.95355baaafad3p-57};

}  // namespace

double decimalLog(double x) {
    if (std::isnan(x) || x < 0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0) return -std::numeric_limits<double>::infinity();
    if (std::isinf(x)) return x;
    // x = m 2^e with m in [1/sqrt 2, sqrt 2): frexp gives [1/2, 1).
    int e = 0;
    double m = std::frexp(x, &e);
    if (m < 0.70710678118654752) {
        m *= 2;
        --e;
    }
    // ln m = 2 atanh s = 2 (s + s^3/3 + s^5/5 + ...), s = (m - 1) / (m + 1),
    // |s| <= 0.1716 and s^2 <= 0.0295: 22 terms leave under 2^-110. m - 1 is
    // exact (m within a factor 2 of 1).
    const Dd s = divide({m - 1, 0}, twoSum(m, 1));
    const Dd s2 = multiply(s, s);
    constexpr int terms = 22;
    // Horner: series = sum over k < terms of s^(2k) / (2k + 1).
    Dd series = divide({1, 0}, {2.0 * terms - 1, 0});
    for (int k = terms - 2; k >= 0; --k) series = add(multiply(series, s2), divide({1, 0}, {2.0 * k + 1, 0}));
    const Dd lnM = multiply(multiply(s, series), {2, 0});
    // ln x = e ln 2 + ln m; log10 x = ln x / ln 10.
    const Dd lnX = add(multiply({static_cast<double>(e), 0}, ln2), lnM);
    const Dd result = multiply(lnX, inverseLn10);
    return result.hi + result.lo;
}

double powerOfTen(int n) {
    // 10^k exact while k <= 22; past that each product rounds, but the
    // results stay what every target computes alike.
    double p = 1;
    for (int k = 0; k < (n < 0 ? -n : n) && p != std::numeric_limits<double>::infinity(); ++k) p *= 10;
    return n < 0 ? 1 / p : p;
}

int decadeOf(double x) {
    int n = static_cast<int>(std::floor(decimalLog(x)));
    // The logarithm rounded up to an integer at a power of ten, or just
    // under one: step to the n with 10^n <= x < 10^(n + 1).
    while (n > -400 && powerOfTen(n) > x) --n;
    while (n < 400 && powerOfTen(n + 1) <= x) ++n;
    return n;
}
