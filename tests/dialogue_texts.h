// Texts of the block programs' dialogues that more than one test checks, byte
// for byte as the programs print them.
#pragma once

#include <string>

namespace texts {

// dctblock's banner, up to its prompt.
inline const std::string dctblockBanner =
    " ------------------- QEX 2003-2004 -------------------- \n"
    " COMPRESSION D'IMAGES PAR TRANSFORMEE EN COSINUS DISCRETE (DCT)\n"
    "Les contributeurs du projet dctdemo \n"
    "\n"
    "Entrer un facteur de qualite 1-17 : \n";

// The quantisation matrix of quality 1, (r + c + 1) + 1, as printMatrix
// prints it.
inline const std::string qualityOneMatrix =
    "  2    3    4    5    6    7    8    9  \n"
    "  3    4    5    6    7    8    9   10  \n"
    "  4    5    6    7    8    9   10   11  \n"
    "  5    6    7    8    9   10   11   12  \n"
    "  6    7    8    9   10   11   12   13  \n"
    "  7    8    9   10   11   12   13   14  \n"
    "  8    9   10   11   12   13   14   15  \n"
    "  9   10   11   12   13   14   15   16  \n";

}  // namespace texts
