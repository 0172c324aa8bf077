/*
 * Prints a block cell by cell, choosing the padding from the value's range rather than setting a
 * width on the stream; endLine closes each row.
 */
#include "printmatrix.h"

#include <ostream>

#include "console.h"

void printMatrix(const Block& m, std::ostream& out) {
    for (int n = 1; n <= 64; ++n) {
        const std::int32_t v = m[n - 1];
        // Leading spaces right-align -99..999 in three characters.
        if (v >= -9 && v <= -1)
            out << ' ';
        else if (v >= 0 && v <= 9)
            out << "  ";
        else if (v >= 10 && v <= 99)
            out << ' ';
        out << v << "  ";
        if (n % 8 == 0) endLine(out);
    }
}
