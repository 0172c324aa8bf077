#pragma once

#include <iosfwd>

// The whole quanttab dialogue: asks for a quality factor, prints its
// quantisation matrix, waits for one more number. Returns the exit status:
// 0, or 1 when out could not be written.
int runQuanttab(std::istream& in, std::ostream& out, std::ostream& err);

// quanttab --help.
extern const char* const quanttabUsage;
