// How dctimage fails: one line for standard error and an exit status.
#pragma once

#include <stdexcept>
#include <string>

// Exit status 2: the command line was wrong (an unknown option, a value out
// of range, a block outside the picture, no input).
constexpr int usageStatus = 2;
// Exit status 1: everything else (a file that cannot be read or written).
constexpr int failureStatus = 1;

struct Failure : std::runtime_error {
    Failure(int exitStatus, const std::string& message) : std::runtime_error(message), status(exitStatus) {}
    int status;
};

// The cause of a failed system call, in the program's language.
std::string causeOf(int error);
