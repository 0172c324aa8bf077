// An 80x25 screen in memory that behaves like a terminal: typed input is
// echoed at the cursor as it is read, a line end moves to column 1 of the
// next row, text past column 80 wraps and text past row 25 scrolls.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "screen.h"

class MemScreen : public Screen {
public:
    // typed: everything the user will type, in order, keys included (copied).
    explicit MemScreen(std::string_view typed);

    void clear() override;
    void moveTo(int column, int row) override;
    void write(std::string_view text) override;
    int readKey() override;

    // Row r (1-based) as UTF-8, trailing blanks removed.
    std::string row(int r) const;
    // The bytes of count cells of row r from column c (both 1-based).
    std::string cells(int r, int c, int count) const;
    // All 25 rows, each followed by '\n'.
    std::string text() const;
    int cursorColumn() const { return col_; }
    int cursorRow() const { return row_; }
    // How often text ran past the bottom row and the screen scrolled.
    int scrolls() const { return scrolls_; }
    // How often text ran past column 80 and wrapped to the next row.
    int wraps() const { return wraps_; }
    // Makes terminalSize() report columns x rows, as a terminal of that size would.
    void setTerminalSize(int columns, int rows) {
        sizeColumns_ = columns;
        sizeRows_ = rows;
    }
    bool terminalSize(int& columns, int& rows) const override {
        if (sizeColumns_ == 0) return false;
        columns = sizeColumns_;
        rows = sizeRows_;
        return true;
    }
    // Whether every typed byte has been read.
    bool inputDone() const { return next_ == typed_.size(); }

protected:
    int fetchByte() override;

private:
    struct Cell {
        char bytes[4] = {' '};
        unsigned char len = 1;
    };

    void newline();
    void put(unsigned char byte);

    std::string typed_;
    std::size_t next_ = 0;
    std::array<std::array<Cell, columns>, rows> cells_{};
    int col_ = 1, row_ = 1;  // col_ == columns + 1: wrap before the next character
    Cell* last_ = nullptr;   // cell that continuation bytes of UTF-8 extend
    int scrolls_ = 0;
    int wraps_ = 0;
    int sizeColumns_ = 0, sizeRows_ = 0;
};
