// Console rules of the two block programs (dctblock, quanttab).
//
//  - Ending a line writes '\n' and flushes, so every finished line is on
//    screen at once.
//  - Standard input is tied to standard output: pending output is flushed
//    before each read from a stream that has not failed, so a prompt without
//    a newline is visible while the program waits.
//  - Integers are read by readInt below, which differs from operator>> on
//    purpose: white space after the sign is skipped, and overflow wraps
//    instead of failing.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// Writes '\n' and flushes out.
void endLine(std::ostream& out);

// Reads one decimal integer from in: skips white space, takes an optional
// '+' or '-' (white space after it is skipped too), then decimal digits up to
// the first non-digit, which stays unread. The digits are accumulated modulo
// 2^32 and the low 32 bits, as two's complement, are stored in target.
// Finding no digit, or the end of input before one, fails: target keeps its
// value and in is left failed, so every later read fails the same way.
bool readInt(std::istream& in, std::int32_t& target);

// readInt on standard input tied to out: out is flushed first unless in has
// already failed.
bool readIntTied(std::istream& in, std::ostream& out, std::int32_t& target);

// Reads the quality factor. When no integer can be read, the quality is 0 and
// one line on err says so (prefixed with the program name).
std::int32_t readQuality(std::istream& in, std::ostream& out, std::ostream& err,
                         std::string_view program);

// The end of both block dialogues: writes "\nEntrer un nombre quelconques
// pour quitter : ", reads one integer (whether it succeeds does not matter)
// and returns the exit status: 1 when anything written to out failed (a
// full disk), after one line on err saying so, otherwise 0.
int endDialogue(std::istream& in, std::ostream& out, std::ostream& err, std::string_view program);

// Whether path can be opened and read (a folder cannot).
bool fileReadable(const char* path);

// Where the example blocks are: the installed ones beside the program
// (<prefix>/share/dctdemo/examples), else the source tree's.
std::string examplesDir();

// The command line of the three dialogue programs, which take no arguments:
// --help (or -h) prints usage and the manual page to out and returns 0,
// --version the version and 0; anything else is one line on err and 2.
// Without arguments it returns -1: the dialogue runs.
int programArguments(int argc, const char* const* argv, std::string_view program, std::string_view usage,
                     std::ostream& out, std::ostream& err);
