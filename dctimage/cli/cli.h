// The dctimage command line: options, checks, the run, and what it prints.
#pragma once

#include <functional>

#include "serve.h"

// Runs dctimage on argv and returns the exit status: 0, 1 for a failure,
// 2 for a usage error. Results go to standard output (a failed write is a
// failure, and then no file is changed), messages to standard error. With
// --serve, the options checked, serve runs the lab (the lab's front end,
// which this one does not know) and its status is returned; a Failure it
// throws is said as the command line's own.
using ServeLab = std::function<int(const LabOptions&)>;
int runDctimage(int argc, const char* const* argv, const ServeLab& serve);
