// One pass of the dctline dialogue, and its key read, on arbitrary typed
// input against the in-memory screen. Every cursor move and every write of
// the dialogue stays inside 80x25, the result rows are never disturbed by
// what was typed, the rebuilt row is the row the fields read (by a
// reference reading) and the coefficients are those of a long double DCT.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "reference.h"
#include "dct8.h"
#include "linedemo.h"
#include "memscreen.h"

namespace {

// A MemScreen that checks what the dialogue itself does with it.
class CheckedScreen : public MemScreen {
public:
    using MemScreen::MemScreen;

    void moveTo(int column, int row) override {
        FUZZ_CHECK(column >= 1 && column <= columns && row >= 1 && row <= rows);
        MemScreen::moveTo(column, row);
    }
    void write(std::string_view text) override {
        const int scrolled = scrolls(), wrapped = wraps();
        MemScreen::write(text);
        FUZZ_CHECK(scrolls() == scrolled);  // never past the bottom row
        FUZZ_CHECK(wraps() == wrapped);     // never past column 80
    }
};

std::string repeat(const std::string& box) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += box;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool once = (genCoef(), true);
    (void)once;
    for (auto& p : pix) p = 0;
    CheckedScreen screen(std::string_view(reinterpret_cast<const char*>(data), size));
    runPass(screen);

    // Typed blank lines scroll the screen as a terminal does, so echoed
    // text may stay beside the results; the cells the results occupy are
    // always intact.
    const std::string press = " Press 'q' to quit or any other key to try again...";
    FUZZ_CHECK(screen.cells(8, 1, 16) == "DCT Coef found :");
    FUZZ_CHECK(screen.cells(14, 1, 13) == "Pix rebuild :");
    for (int r : {9, 15}) FUZZ_CHECK(screen.cells(r, 1, 64) == repeat("┌──────┐"));
    for (int r : {11, 17}) FUZZ_CHECK(screen.cells(r, 1, 64) == repeat("└──────┘"));
    FUZZ_CHECK(screen.cells(24, 5, static_cast<int>(press.size())) == press);
    FUZZ_CHECK(screen.cursorRow() == 25 && screen.cursorColumn() == 1);

    // Each coefficient fits its box: "│ %4.0f │" is eight characters.
    for (int i = 0; i < 8; ++i) {
        FUZZ_CHECK(screen.cells(10, 8 * i + 1, 2) == "│ ");
        FUZZ_CHECK(screen.cells(10, 8 * i + 7, 2) == " │");
    }

    // The row the eight fields read, by the reference reading of what was
    // typed (a field that fails keeps its 0), saved independently of the
    // pass: the rebuild gives it back exactly, and it is shown as read.
    reference::LineReader fields{data, size};
    std::uint8_t row[8] = {};
    for (auto& p : row) {
        std::uint16_t v = 0;
        if (fields.next(v)) p = static_cast<std::uint8_t>(v);
    }
    FUZZ_CHECK(std::equal(row, row + 8, pix));
    std::string expected;
    for (auto p : row) {
        char box[32];
        std::snprintf(box, sizeof box, "│ %4u │", static_cast<unsigned>(p));
        expected += box;
    }
    FUZZ_CHECK(screen.cells(16, 1, 64) == expected);

    // Each coefficient as shown, C(u) sum_x row[x] cos((2x + 1) u pi / 16)
    // in long double, where the float sums cannot have moved it across a
    // rounding step (0.01 from a half, 0.01 from zero for the sign).
    const auto& cs = reference::cosines().c;
    for (int u = 0; u < 8; ++u) {
        long double sum = 0;
        for (int x = 0; x < 8; ++x) sum += row[x] * cs[x][u];
        const long double c = reference::C(u) * sum;
        if (reference::distanceToStep(c, 0.0L) > 0.49L || std::fabs(c) < 0.51L) continue;
        char box[32];
        std::snprintf(box, sizeof box, "│ %4.0f │", static_cast<double>(c));
        FUZZ_CHECK(screen.cells(10, 8 * u + 1, 8) == box);
    }

    screen.readKey();
    return 0;
}
