// The screen on a real terminal: POSIX termios and ANSI/VT100 escape
// sequences, no curses. Output goes straight to file descriptor 1, unbuffered.
//
// The terminal stays in its own line mode (canonical, echo) for the number
// reads; only the single-key read switches canonical mode and echo off, and
// the terminal is given back exactly as it was found by one guarded function,
// restoreTerminal(), reached on every way out: after each key, from the
// destructor, at exit, from the handlers of SIGINT, SIGTERM, SIGHUP and
// SIGQUIT (which then take their default action), and while the program is
// stopped by Ctrl-Z. On fg (SIGCONT) the mode the program waits in is set
// again and the current pass is drawn again. Signals that were ignored when
// the program started stay ignored.
//
// When standard input is not a terminal (a pipe or a file), it is read in
// blocks; number reads take one line at a time from that buffer and the key
// read the next single byte.
#pragma once

#include <string>

#include "screen.h"

class TermScreen : public Screen {
public:
    TermScreen();
    ~TermScreen() override;
    TermScreen(const TermScreen&) = delete;
    TermScreen& operator=(const TermScreen&) = delete;

    void clear() override;
    void moveTo(int column, int row) override;
    void write(std::string_view text) override;
    int readKey() override;
    int writeError() const override { return writeError_; }
    bool terminalSize(int& columns, int& rows) const override;

protected:
    int fetchByte() override;

private:
    void output(std::string_view text);
    void writeAll(const char* data, std::size_t n);
    int readByte();
    void redrawIfResumed();

    bool terminal_ = false;
    int writeError_ = 0;
    std::string shown_;  // what was written since the last clear
    unsigned char buffer_[65536];
    std::size_t pos_ = 0, len_ = 0;
};

// Gives the terminal back the settings it had when TermScreen was made.
// Async-signal-safe; does nothing when standard input is not a terminal.
void restoreTerminal();
