// Scan script files, in the format cjpeg -scans and jpegtran -scans read:
// a sequence of scans, each its component indexes then, for a progressive
// scan, ": Ss-Se, Ah, Al", ended by ';' (the last may end the file);
// numbers are unsigned decimals, any character but digits, ':' and ';'
// separates them, and '#' starts a comment to the end of the line. A scan
// with no ':' part is sequential (0-63, 0, 0). At most 100 scans and 4
// components a scan, as jpegtran allows.
#pragma once

#include <string>
#include <vector>

#include "progressive.h"

constexpr std::size_t maxScriptScans = 100;

// The scans of a script's text (none for a script without any: the file is
// then written as without one); throws Failure (usage) naming the file and
// what is wrong where jpegtran refuses the file's format. Whether the
// scans can code a picture is scriptProblem's (progressive.h).
std::vector<ScanPlan> parseScanScript(const std::string& text, const std::string& name);
