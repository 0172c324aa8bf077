#include "screen.h"

namespace {

constexpr unsigned char esc = 0x1B;

bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Bytes of a UTF-8 character from its lead byte; 1 for ASCII and stray bytes.
std::size_t utf8Length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
}

}  // namespace

bool keyNeedsMore(const unsigned char* bytes, std::size_t n) {
    constexpr std::size_t longest = 16;  // no key sends more; stop on garbage
    if (n == 0) return true;
    if (n >= longest) return false;
    const unsigned char last = bytes[n - 1];
    if (bytes[0] != esc) {
        if (n > 1 && (last & 0xC0) != 0x80) return false;  // broken UTF-8: stop
        return n < utf8Length(bytes[0]);
    }
    if (n == 1) return true;
    if (bytes[1] == '[') {
        // CSI: parameter bytes 0x30-0x3F and intermediates 0x20-0x2F until a
        // final byte 0x40-0x7E.
        if (n == 2) return true;
        return last >= 0x20 && last <= 0x3F;
    }
    if (bytes[1] == 'O') return n < 3;  // SS3: ESC O P (F1), ESC O A (keypad up)
    return false;                       // Alt+key: ESC x
}

int LineInput::peek() {
    if (pos_ == len_ && !fill()) return -1;
    return line_[pos_];
}

bool LineInput::fill() {
    pos_ = len_ = 0;
    partial_ = false;
    while (len_ < capacity) {
        const int c = fetchByte();
        if (c < 0) break;
        line_[len_++] = static_cast<unsigned char>(c);
        if (c == '\n') return true;
    }
    partial_ = len_ == capacity;
    return len_ > 0;
}

void LineInput::dropLine() {
    for (;;) {
        if (pos_ == len_ && !(partial_ && fill())) return;
        if (line_[pos_++] == '\n') return;
    }
}

bool LineInput::readNumber(std::uint16_t& value) {
    int c = peek();
    while (c >= 0 && isSpace(c)) {
        ++pos_;
        c = peek();
    }
    if (c < 0) return false;
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        ++pos_;
        c = peek();
    }
    if (!isDigit(c)) {
        dropLine();
        return false;
    }
    std::uint16_t v = 0;  // arithmetic modulo 65536
    while (isDigit(c)) {
        v = static_cast<std::uint16_t>(v * 10u + static_cast<unsigned>(c - '0'));
        ++pos_;
        c = peek();
    }
    value = negative ? static_cast<std::uint16_t>(0u - v) : v;
    return true;
}
