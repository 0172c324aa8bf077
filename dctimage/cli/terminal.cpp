// The progress line on a terminal (terminal.h).
#include "terminal.h"

#include <unistd.h>

#include <cstdio>

TerminalProgress::TerminalProgress() : enabled_(::isatty(STDERR_FILENO) == 1) {}

void TerminalProgress::show(int percent, std::chrono::steady_clock::duration elapsed) {
    if (!enabled_ || elapsed < std::chrono::milliseconds(500)) return;
    std::fprintf(stderr, "\rdctimage: %3d\u202f%%", percent);
    std::fflush(stderr);
    shown_ = true;
}

void TerminalProgress::finish() {
    if (!shown_) return;
    std::fputs("\r\x1b[K", stderr);  // back to column 1, erase to the end of the line
    std::fflush(stderr);
    shown_ = false;
}
