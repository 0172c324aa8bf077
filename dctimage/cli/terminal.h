// The command line's progress line on standard error: "dctimage : 42 %",
// shown once a run has taken half a second and only on a terminal, cleared
// when the run ends.
#pragma once

#include "parallel.h"

class TerminalProgress : public ProgressSink {
public:
    // Draws only when standard error is a terminal.
    TerminalProgress();
    void show(int percent, std::chrono::steady_clock::duration elapsed) override;
    void finish() override;

private:
    bool enabled_;
    bool shown_ = false;
};
