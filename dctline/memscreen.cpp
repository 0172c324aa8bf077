/*
 * Plays both sides of a terminal on a grid of character cells, with the input fixed in advance.
 * Written text and the echo of typed lines go through the same byte-wise put(), so both move the
 * cursor, wrap and scroll alike. Line reads and key reads advance one shared position in the typed
 * text, and a key read leaves the grid untouched.
 */
#include "memscreen.h"

MemScreen::MemScreen(std::string_view typed) : typed_(typed) {}

void MemScreen::clear() {
    // The scroll and wrap counts are kept, so they add up over several passes.
    for (auto& line : cells_) line.fill(Cell{});
    col_ = row_ = 1;
    last_ = nullptr;
}

void MemScreen::moveTo(int column, int row) {
    if (column < 1 || column > columns || row < 1 || row > rows) return;
    col_ = column;
    row_ = row;
    last_ = nullptr;
}

void MemScreen::newline() {
    col_ = 1;
    // Scrolling copies cells between rows, so a late continuation byte must not reach the old
    // cell.
    last_ = nullptr;
    if (row_ < rows) {
        ++row_;
        return;
    }
    for (int r = 0; r + 1 < rows; ++r) cells_[r] = cells_[r + 1];
    cells_[rows - 1].fill(Cell{});
    ++scrolls_;
}

void MemScreen::put(unsigned char byte) {
    if (byte == '\n') {
        newline();
    } else if (byte == '\r') {
        col_ = 1;
        // For "│" (E2 94 82), E2 opens a cell and advances the cursor, then 94 and 82 join that
        // cell. Without an open cell, such a byte takes a cell of its own.
        last_ = nullptr;
    } else if ((byte & 0xC0) == 0x80 && last_ != nullptr && last_->len < 4) {
        last_->bytes[last_->len++] = static_cast<char>(byte);  // rest of a UTF-8 character
    } else if (byte >= 0x20 && byte != 0x7F) {
        // Wrapping waits for the next character, so exactly 80 characters on row 25 do not scroll.
        if (col_ > columns) {
            ++wraps_;
            newline();
        }
        Cell& cell = cells_[row_ - 1][col_ - 1];
        cell = Cell{};
        cell.bytes[0] = static_cast<char>(byte);
        last_ = byte >= 0xC0 ? &cell : nullptr;
        ++col_;
    }
    // Other control characters do not show on this screen.
}

void MemScreen::write(std::string_view text) {
    for (char c : text) put(static_cast<unsigned char>(c));
}

int MemScreen::fetchByte() {
    if (next_ == typed_.size()) return -1;
    const auto byte = static_cast<unsigned char>(typed_[next_++]);
    put(byte);  // echo, as a terminal in line mode does
    return byte;
}

int MemScreen::readKey() {
    if (next_ == typed_.size()) return -1;
    const auto* bytes = reinterpret_cast<const unsigned char*>(typed_.data()) + next_;
    std::size_t n = 1;
    while (next_ + n < typed_.size() && keyNeedsMore(bytes, n)) ++n;
    next_ += n;
    return bytes[0];
}

std::string MemScreen::row(int r) const {
    std::string out;
    for (const Cell& cell : cells_[r - 1]) out.append(cell.bytes, cell.len);
    // On a blank row the search gives npos, and npos + 1 is 0, so everything is erased.
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

std::string MemScreen::cells(int r, int c, int count) const {
    std::string out;
    for (int k = c; k < c + count && k <= columns; ++k) {
        const Cell& cell = cells_[r - 1][k - 1];
        out.append(cell.bytes, cell.len);
    }
    return out;
}

std::string MemScreen::text() const {
    std::string out;
    for (int r = 1; r <= rows; ++r) out += row(r) + '\n';
    return out;
}
