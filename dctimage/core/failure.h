// How dctimage fails: one line for standard error and an exit status.
#pragma once

#include <stdexcept>
#include <string>

// Exit status 2: the command line was wrong (an unknown option, a value out
// of range, a block outside the picture, no input).
constexpr int usageStatus = 2;
// Exit status 1: everything else (a file that cannot be read or written).
constexpr int failureStatus = 1;

// Text made fit for a terminal and a C string: control bytes (a NUL, the
// escape of a terminal sequence, from a file's content or name) shown as
// \xHH.
std::string printable(const std::string& text);

// The message is kept printable, so that nothing read from a file can cut
// it short or reach the terminal raw.
struct Failure : std::runtime_error {
    Failure(int exitStatus, const std::string& message) : std::runtime_error(printable(message)), status(exitStatus) {}
    int status;
};

// The cause of a failed system call, in the program's language.
std::string causeOf(int error);
