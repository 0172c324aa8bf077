#include "quanttab.h"

#include <istream>
#include <ostream>

#include "blockcodec.h"
#include "console.h"

int runQuanttab(std::istream& in, std::ostream& out, std::ostream& err) {
    out << "Entrer un facteur de qualite 1-17 : ";
    endLine(out);
    const std::int32_t quality = readQuality(in, out, err, "quanttab");

    endLine(out);
    endLine(out);
    out << "Matrice de quantification : ";
    endLine(out);
    endLine(out);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            const std::int32_t e = quantStep(quality, r, c);
            // Two independent tests: 0..999 right-align in three characters
            // as in dctblock, but every negative entry gets both spaces.
            if (e <= 9) out << ' ';
            // At quality 17 the corners 18 and 256 get one space and none; -3 passes both tests
            // and gets two.
            if (e <= 99) out << ' ';
            // The two spaces also follow the last column.
            out << e << "  ";
        }
        endLine(out);
    }

    return endDialogue(in, out, err, "quanttab");
}

const char* const quanttabUsage =
    "Usage : quanttab\n"
    "Demande un facteur de qualité et affiche la matrice de quantification\n"
    "(r + c + 1) × qualité + 1. Sans argument ; --help, --version.\n";
