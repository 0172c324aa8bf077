#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "screen.h"

// Exit status of dctline: the code of the key 'q' that ends it.
constexpr int quitStatus = 113;

// One pass of the line demo on screen: title, eight fields read into pix,
// forward and inverse transform, the coefficient and rebuilt rows in boxes,
// the press-q line. Needs genCoef() to have run.
void runPass(Screen& screen);

// Row `row` (1..25) of the screen while the fields are read, 80 columns:
// the title, the eight labels, and the first `filled` fields' values.
std::string entryRow(int row, const std::uint8_t values[8], int filled);

// Exit status when the screen is too small or could not be written.
constexpr int failureStatus = 1;

// The whole program: genCoef(), then passes until the key 'q' or the end of
// input at the key read; returns quitStatus. Before each pass, a terminal
// smaller than 80x25 ends it with one line on err and failureStatus, the
// screen left as it was; a failed write to the screen ends it after the
// pass with one line on err and failureStatus.
int runDctline(Screen& screen, std::ostream& err);

// dctline --help.
extern const char* const dctlineUsage;
