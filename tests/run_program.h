// Runs a built program as a user would: given bytes on standard input, in a
// given working directory; returns what it wrote and how it ended.
#pragma once

#include <string>

struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number
};

ProgramRun runProgram(const std::string& exe, const std::string& input,
                      const std::string& workDir = ".");

// A fresh empty directory under the system's temporary directory.
std::string makeTempDir();

void writeFile(const std::string& path, const std::string& text);
