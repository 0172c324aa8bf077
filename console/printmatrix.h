// An 8x8 block printed as dctblock prints its matrices, for dctblock and
// for dctimage's texts that show the same matrices.
#pragma once

#include <iosfwd>

#include "blockcodec.h"

// Prints m as eight lines of eight cells. Each cell is the value right-aligned
// in three characters (wider values push the rest of the line right) and two
// spaces; every line ends with '\n' and a flush.
void printMatrix(const Block& m, std::ostream& out);
