#include "termscreen.h"

#include <sys/ioctl.h>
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

// The mode the program waits in, for the return from a stop: key mode with
// these VMIN and VTIME, or the terminal's own line mode.
volatile std::sig_atomic_t keyMode = 0, keyMin = 1, keyTime = 0;
// A SIGCONT arrived: the screen is to be drawn again.
volatile std::sig_atomic_t resumed = 0;

// Key mode: no line editing, no echo; signals (Ctrl-C, Ctrl-Z) stay on.
// vtime is in tenths of a second: 0 waits for a key, 1 waits briefly for the
// rest of an escape sequence. Async-signal-safe.
void applyKeyMode(cc_t vmin, cc_t vtime) {
    struct termios raw = savedSettings;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = vmin;
    raw.c_cc[VTIME] = vtime;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void setKeyMode(cc_t vmin, cc_t vtime) {
    keyMin = vmin;
    keyTime = vtime;
    keyMode = 1;
    applyKeyMode(vmin, vtime);
}

void leaveKeyMode() {
    keyMode = 0;
    restoreTerminal();
}

extern "C" void onFatalSignal(int sig) {
    restoreTerminal();
    // SA_RESETHAND has put back the default action: re-raising ends the
    // program as the signal would have (SIGQUIT with its core dump).
    raise(sig);
}

void installStopHandler();

// Ctrl-Z: the terminal is given back while the program is stopped.
extern "C" void onStop(int) {
    const int savedErrno = errno;
    restoreTerminal();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, nullptr);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);  // stops here until SIGCONT
    installStopHandler();
    errno = savedErrno;
}

// fg: back into the mode the program waits in; the read it waits in is
// interrupted (no SA_RESTART) so that the screen is drawn again.
extern "C" void onContinue(int) {
    if (keyMode) applyKeyMode(static_cast<cc_t>(keyMin), static_cast<cc_t>(keyTime));
    resumed = 1;
}

void install(int sig, void (*handler)(int), int flags) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    // A signal ignored when the program started (nohup, trap '' INT) stays ignored.
    if (old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(sig, &action, nullptr);
}

void installStopHandler() { install(SIGTSTP, onStop, 0); }

void installHandlers(bool terminal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) install(sig, onFatalSignal, SA_RESETHAND);
    if (terminal) {
        installStopHandler();
        install(SIGCONT, onContinue, 0);
    }
}

}  // namespace

void restoreTerminal() {
    if (!haveSaved) return;
    // On Ctrl-Z the shell may take the terminal back before this runs; a
    // process that is no longer in the foreground may still change the
    // settings when it blocks SIGTTOU, instead of being stopped by it with
    // the terminal left in key mode.
    sigset_t ttou, before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    tcsetattr(STDIN_FILENO, TCSANOW, &savedSettings);
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

TermScreen::TermScreen() {
    if (tcgetattr(STDIN_FILENO, &savedSettings) == 0) {
        haveSaved = 1;
        terminal_ = true;
        std::atexit(restoreTerminal);
    }
    installHandlers(terminal_);
}

TermScreen::~TermScreen() { restoreTerminal(); }

void TermScreen::writeAll(const char* data, std::size_t n) {
    while (n > 0 && writeError_ == 0) {
        const ssize_t done = ::write(STDOUT_FILENO, data, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            writeError_ = done < 0 ? errno : EIO;
            return;
        }
        data += done;
        n -= static_cast<std::size_t>(done);
    }
}

void TermScreen::output(std::string_view text) {
    shown_.append(text);
    writeAll(text.data(), text.size());
}

void TermScreen::clear() {
    shown_.clear();
    output("\x1b[H\x1b[2J");
}

void TermScreen::moveTo(int column, int row) {
    if (column < 1 || column > columns || row < 1 || row > rows) return;
    char seq[16];
    const int n = std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, column);
    output(std::string_view(seq, static_cast<std::size_t>(n)));
}

void TermScreen::write(std::string_view text) { output(text); }

void TermScreen::redrawIfResumed() {
    if (!resumed) return;
    resumed = 0;
    // Everything since the last clear, which ends with the cursor where
    // the program waits.
    writeAll(shown_.data(), shown_.size());
}

int TermScreen::readByte() {
    if (!terminal_) {
        // A pipe or a file is read in blocks; numbers and keys both take
        // their bytes from this one buffer.
        while (pos_ == len_) {
            const ssize_t n = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return -1;
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
        return buffer_[pos_++];
    }
    for (;;) {
        redrawIfResumed();
        unsigned char c;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n == 1) return c;
        if (n < 0 && errno == EINTR) continue;
        return -1;
    }
}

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
    leaveKeyMode();
    return n > 0 ? key[0] : -1;
}

bool TermScreen::terminalSize(int& columnsFound, int& rowsFound) const {
    if (!terminal_) return false;
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 && ioctl(STDIN_FILENO, TIOCGWINSZ, &ws) != 0) return false;
    if (ws.ws_col == 0 || ws.ws_row == 0) return false;  // size unknown
    columnsFound = ws.ws_col;
    rowsFound = ws.ws_row;
    return true;
}
