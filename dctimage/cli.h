// The dctimage command line: options, checks, the run, and what it prints.
#pragma once

#include <string>

// Runs dctimage on argv and returns the exit status: 0, 1 for a failure,
// 2 for a usage error. Text for standard output is returned in out (written
// by the caller, so that a failed write can be reported); messages go to
// standard error.
int runDctimage(int argc, const char* const* argv, std::string& out);

// Writes out to standard output; false when it could not be written.
bool writeStandardOutput(const std::string& out);
