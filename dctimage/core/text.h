// Numbers and blocks as dctimage's texts write them: French number forms,
// and 64 numbers as dctblock's matrix or as a table.txt file.
#pragma once

#include <cstdint>
#include <string>

#include "blockcodec.h"

// French number forms: 262 144 (thin groups of three), 6,4 (decimal comma).
std::string groupedInt(std::uint64_t v);
std::string frenchFixed(double v, int decimals);

// s with its ASCII letters in lower case (names, hosts, schemes).
std::string lowerCase(std::string s);

// A block's 64 numbers as a matrix, as dctblock prints them.
std::string matrixText(const Block& b);

// The same with every column as wide as the widest number needs (a 16-bit
// quantisation table), and as matrixText when every number fits its three
// characters.
std::string alignedMatrixText(const Block& b);

// Any 64 numbers in the table.txt format: 8 lines of 8 numbers.
std::string blockTableText(const Block& b);

// A block's 64 numbers (natural order) in zig-zag order, four lines of 16,
// each indented by two spaces.
std::string zigzagText(const Block& b);
