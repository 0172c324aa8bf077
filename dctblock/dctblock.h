#pragma once

#include <iosfwd>
#include <string>

#include "blockcodec.h"
#include "printmatrix.h"

// Reads up to 64 integers in row-major order into pixels, stopping at the
// first place where no integer can be read; entries not read keep their value.
// Returns how many were read. Anything after the 64th is left unread.
int readTable(std::istream& table, Block& pixels);

// The whole dctblock dialogue on the given streams, with the pixel block read
// from tablePath. When that cannot be read, err says so before the prompt,
// naming the current folder and examples, where example blocks are. Returns
// the exit status: 0, or 1 when out could not be written.
int runDctblock(std::istream& in, std::ostream& out, std::ostream& err,
                const char* tablePath = "table.txt", const std::string& examples = "");

// dctblock --help.
extern const char* const dctblockUsage;
