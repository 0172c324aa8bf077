// Runs a built program as a user would: given bytes on standard input, in a
// given working directory; returns what it wrote and how it ended.
#pragma once

#include <string>
#include <vector>

struct ProgramRun {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number
};

ProgramRun runProgram(const std::string& exe, const std::string& input,
                      const std::string& workDir = ".");

// The same with command-line arguments; stdoutPath, when given, is where
// standard output goes instead of being captured (a device such as
// /dev/full), and stdinPath what standard input is instead of input.
ProgramRun runProgramArgs(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& input = "", const std::string& workDir = ".",
                          const std::string& stdoutPath = "", const std::string& stdinPath = "");

std::string readFile(const std::string& path);

// A fresh empty directory under the system's temporary directory.
std::string makeTempDir();

void writeFile(const std::string& path, const std::string& text);
