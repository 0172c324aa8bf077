#include "termscreen.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

// The settings found at start, for restoreTerminal(); written once before
// any handler is installed, then only read.
struct termios savedSettings;
volatile std::sig_atomic_t haveSaved = 0;

extern "C" void onFatalSignal(int sig) {
    restoreTerminal();
    // SA_RESETHAND has put back the default action: re-raising ends the
    // program with the status that the signal would have given it.
    raise(sig);
}

void installHandlers() {
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

void writeAll(const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(STDOUT_FILENO, data, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return;  // nowhere left to write to
        data += done;
        n -= static_cast<std::size_t>(done);
    }
}

// One byte from standard input: 0..255, or -1 at the end of input or on error.
int readByte() {
    unsigned char c;
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

// Key mode: no line editing, no echo; signals (Ctrl-C) stay on. vtime is in
// tenths of a second: 0 waits for a key, 1 waits briefly for the rest of an
// escape sequence.
void setKeyMode(cc_t vmin, cc_t vtime) {
    struct termios raw = savedSettings;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = vmin;
    raw.c_cc[VTIME] = vtime;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

}  // namespace

void restoreTerminal() {
    if (haveSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
}

TermScreen::TermScreen() {
    if (tcgetattr(STDIN_FILENO, &savedSettings) == 0) {
        haveSaved = 1;
        terminal_ = true;
        std::atexit(restoreTerminal);
    }
    installHandlers();
}

TermScreen::~TermScreen() { restoreTerminal(); }

void TermScreen::clear() { write("\x1b[H\x1b[2J"); }

void TermScreen::moveTo(int column, int row) {
    if (column < 1 || column > columns || row < 1 || row > rows) return;
    char seq[16];
    const int n = std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, column);
    writeAll(seq, static_cast<std::size_t>(n));
}

void TermScreen::write(std::string_view text) { writeAll(text.data(), text.size()); }

int TermScreen::fetchByte() { return readByte(); }

int TermScreen::readKey() {
    if (!terminal_) return readByte();
    setKeyMode(1, 0);
    unsigned char key[16];
    std::size_t n = 0;
    int c = readByte();
    if (c >= 0) {
        key[n++] = static_cast<unsigned char>(c);
        // The rest of an arrow or function key arrives at once; a lone Escape
        // is given 0.1 s.
        if (keyNeedsMore(key, n)) setKeyMode(0, 1);
        while (keyNeedsMore(key, n) && (c = readByte()) >= 0) key[n++] = static_cast<unsigned char>(c);
    }
    restoreTerminal();
    return n > 0 ? key[0] : -1;
}
