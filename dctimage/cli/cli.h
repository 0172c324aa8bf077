// The dctimage command line: options, checks, the run, and what it prints.
#pragma once

// Runs dctimage on argv and returns the exit status: 0, 1 for a failure,
// 2 for a usage error. Results go to standard output (a failed write is a
// failure, and then no file is changed), messages to standard error.
int runDctimage(int argc, const char* const* argv);
