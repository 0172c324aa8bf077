// The screen on a real terminal: POSIX termios and ANSI/VT100 escape
// sequences, no curses. Output goes straight to file descriptor 1, unbuffered.
//
// The terminal stays in its own line mode (canonical, echo) for the number
// reads; only the single-key read switches canonical mode and echo off, and
// the terminal is given back exactly as it was found by one guarded function,
// restoreTerminal(), reached on every way out: after each key, from the
// destructor, at exit, and from the handlers of SIGINT, SIGTERM and SIGHUP.
//
// When standard input is not a terminal (a pipe or a file), number reads take
// one line at a time and the key read takes the next single byte.
#pragma once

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

protected:
    int fetchByte() override;

private:
    bool terminal_ = false;
};

// Gives the terminal back the settings it had when TermScreen was made.
// Async-signal-safe; does nothing when standard input is not a terminal.
void restoreTerminal();
