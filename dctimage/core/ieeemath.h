// Decimal logarithms and powers of ten from IEEE 754 basic operations only
// (+, -, *, / and frexp, each exactly rounded on every target), so that a
// PSNR or a plot's axis is the same double on every C library: glibc's,
// musl's (the browser build's) and any other, whose log10 may differ from
// one another in the last bit.
//
// decimalLog is computed in double-double arithmetic (about 100 bits) and
// rounded once: the correctly rounded log10 but for inputs within 2^-100 of a
// rounding boundary. It costs some 200 floating-point operations, nothing
// beside the coding whose PSNR it gives.
#pragma once

// log10(x): -infinity for 0, NaN for a negative x or NaN, infinity for
// infinity.
double decimalLog(double x);

// 10^n for an integer n, the correctly rounded double for |n| <= 22 (10^n
// itself is exact up to 10^22), 0 or infinity where it underflows or
// overflows.
double powerOfTen(int n);

// The integer n with 10^n <= x < 10^(n + 1), for a positive finite x, as
// powerOfTen compares it.
int decadeOf(double x);
