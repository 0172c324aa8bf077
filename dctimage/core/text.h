// Numbers and blocks as dctimage's texts write them: French number forms,
// and 64 numbers as dctblock's matrix or as a table.txt file.
#pragma once

#include <cstdint>
#include <string>

#include "blockcodec.h"

// French number forms, the one rule of every text: 262 144 and 1 816,250
// (groups of three from 1 000 on, a narrow no-break space U+202F between
// them), 6,4 (decimal comma), 0,0 for a value that rounds to zero. The JSON
// keeps plain numbers.
std::string groupedInt(std::uint64_t v);
// A word of digits read from a file grouped the same way (leading zeros
// kept); any other word as it is.
std::string groupedDigits(const std::string& digits);
std::string frenchFixed(double v, int decimals);

// How many characters s shows (its UTF-8 code points), and s padded on the
// left with spaces to width characters: a table's columns, whose numbers
// hold multi-byte spaces.
std::size_t shownWidth(const std::string& s);
std::string paddedLeft(const std::string& s, std::size_t width);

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
