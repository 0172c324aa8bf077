// The 80x25 text screen that dctline talks to, behind a narrow interface so
// that the dialogue runs the same on a real terminal (termscreen.h) and on an
// in-memory screen (memscreen.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Decides whether the bytes of one key press are complete: a plain byte, a
// UTF-8 character, or an escape sequence as arrow and function keys send
// them (ESC [ ... final byte, ESC O x, ESC x). A lone ESC needs more; the
// caller decides how long to wait for it.
bool keyNeedsMore(const unsigned char* bytes, std::size_t n);

// Shared line-buffered number input. Bytes are taken from fetchByte() one
// typed line at a time (up to and including '\n'); what a read leaves unread
// stays for the next read, so eight numbers typed on one line fill eight
// fields.
class LineInput {
public:
    virtual ~LineInput() = default;

    // Reads one number the way scanf("%u") does: skips white space (also
    // across lines), one optional '+' or '-', then decimal digits up to the
    // first non-digit, which stays unread. The value is taken modulo 65536 and
    // negated for '-'. When no digit is found, value is unchanged, false is
    // returned and the rest of the current line is dropped, so the next read
    // waits for a fresh line instead of failing on the same character. At the
    // end of input false is returned too.
    bool readNumber(std::uint16_t& value);

protected:
    // The next typed byte (0..255), or -1 at the end of input.
    virtual int fetchByte() = 0;

private:
    static constexpr std::size_t capacity = 4096;  // a terminal's longest line

    int peek();
    bool fill();
    void dropLine();

    unsigned char line_[capacity];
    std::size_t pos_ = 0, len_ = 0;
    bool partial_ = false;  // the last fill stopped at capacity, mid-line
};

class Screen : public LineInput {
public:
    static constexpr int columns = 80;
    static constexpr int rows = 25;

    // Blanks the screen and puts the cursor at (1, 1).
    virtual void clear() = 0;
    // Moves the cursor to 1-based (column, row); moves outside are ignored.
    virtual void moveTo(int column, int row) = 0;
    // Writes UTF-8 text at the cursor at once; '\n' goes to column 1 of the next row.
    virtual void write(std::string_view text) = 0;
    // Reads one key without echo and without Enter; does not touch what the
    // number reads left unread. Returns the key's first byte, -1 at the end
    // of input.
    virtual int readKey() = 0;
    // The errno of the first write that failed, 0 while all went out.
    virtual int writeError() const { return 0; }
    // The size of the terminal shown on, when there is one and it is known.
    virtual bool terminalSize(int& /*columns*/, int& /*rows*/) const { return false; }
};
