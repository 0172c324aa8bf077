// The line demo against the in-memory 80x25 screen, and the pieces of its
// input handling: number reads and key decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>

#include "dct8.h"
#include "linedemo.h"
#include "memscreen.h"
#include "param_names.h"

namespace {

// ---- number reads ---------------------------------------------------------

TEST(ReadNumber, ScanfStyleModulo65536) {
    MemScreen s("7 +8 -1 65536 65537 4294967297 -65535\n\n\n  42\n");
    const unsigned expected[] = {7, 8, 65535, 0, 1, 1, 1, 42};
    for (unsigned e : expected) {
        std::uint16_t v = 999;
        ASSERT_TRUE(s.readNumber(v));
        EXPECT_EQ(v, e);
    }
    std::uint16_t v = 999;
    EXPECT_FALSE(s.readNumber(v));  // end of input
    EXPECT_EQ(v, 999);
}

TEST(ReadNumber, NonNumberFailsOnceAndDropsTheRestOfItsLine) {
    // "12.5": 12, then '.' fails and ".5 9" goes; the next read takes 7.
    // "- 5" fails too (no white space after the sign), and so does "x".
    MemScreen s("12.5 9\n7\n- 5\nx 1\n3\n");
    std::uint16_t v = 0;
    EXPECT_TRUE(s.readNumber(v));
    EXPECT_EQ(v, 12);
    v = 99;
    EXPECT_FALSE(s.readNumber(v));
    EXPECT_EQ(v, 99);
    EXPECT_TRUE(s.readNumber(v));
    EXPECT_EQ(v, 7);
    EXPECT_FALSE(s.readNumber(v));
    EXPECT_FALSE(s.readNumber(v));
    EXPECT_TRUE(s.readNumber(v));
    EXPECT_EQ(v, 3);
}

TEST(ReadNumber, LineLongerThanTheBufferIsStillDroppedWhole) {
    MemScreen s("y" + std::string(10000, 'z') + "\n5\n");
    std::uint16_t v = 0;
    EXPECT_FALSE(s.readNumber(v));
    EXPECT_TRUE(s.readNumber(v));
    EXPECT_EQ(v, 5);
}

// ---- key decoding ---------------------------------------------------------

struct KeyCase {
    const char* bytes;
    std::size_t complete;  // length at which the key is complete
};

std::ostream& operator<<(std::ostream& os, const KeyCase& c) { return os << c.complete; }

class KeyBytes : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyBytes, CompleteExactlyAtItsLength) {
    const auto* b = reinterpret_cast<const unsigned char*>(GetParam().bytes);
    const std::size_t n = GetParam().complete;
    for (std::size_t k = 1; k < n; ++k) EXPECT_TRUE(keyNeedsMore(b, k)) << k;
    EXPECT_FALSE(keyNeedsMore(b, n));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyBytes,
                         ::testing::Values(KeyCase{"a", 1}, KeyCase{"\xc3\xa9", 2},      // é
                                           KeyCase{"\xe2\x82\xac", 3},                 // €
                                           KeyCase{"\x1b[A", 3},                       // up
                                           KeyCase{"\x1b[15~", 5},                     // F5
                                           KeyCase{"\x1b[1;5C", 6},                    // Ctrl-right
                                           KeyCase{"\x1bOP", 3},                       // F1
                                           KeyCase{"\x1bx", 2},                        // Alt-x
                                           KeyCase{"\xc3" "a", 2}),                    // broken UTF-8
                         [](const auto& info) { return paramName(info.index, info.param.bytes); });

// ---- the dialogue ---------------------------------------------------------

class LineDemo : public ::testing::Test {
protected:
    void SetUp() override { std::fill(pix, pix + 8, 0); }
};

// data/dctline_pass.txt is the whole screen after one pass with these eight
// values typed one per line; the tmux test compares a real terminal with it.
TEST_F(LineDemo, WholeScreenAfterOnePass) {
    std::ifstream file(DCTLINE_PASS_SCREEN, std::ios::binary);
    const std::string expected{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(expected.empty());

    MemScreen s("12\n200\n37\n5\n255\n90\n140\n64\nq");
    EXPECT_EQ(runDctline(s, std::cerr), 113);
    EXPECT_EQ(s.text(), expected);
    EXPECT_EQ(s.row(10), "│  568 ││  -79 ││  -88 ││  136 ││  -93 ││ -306 ││ -267 ││  158 │");
    EXPECT_EQ(s.row(16), "│   12 ││  200 ││   37 ││    5 ││  255 ││   90 ││  140 ││   64 │");
    EXPECT_EQ(s.cursorRow(), 25);
    EXPECT_EQ(s.scrolls(), 0);
    EXPECT_TRUE(s.inputDone());
}

TEST_F(LineDemo, FlatRowAndRamp) {
    MemScreen flat("100 100 100 100 100 100 100 100\nq");
    runDctline(flat, std::cerr);
    EXPECT_EQ(flat.row(10).substr(0, 12), "│  566 │");  // 3 bytes per box character
    EXPECT_EQ(flat.row(16), "│  100 ││  100 ││  100 ││  100 ││  100 ││  100 ││  100 ││  100 │");

    MemScreen ramp("0 32 64 96 128 160 192 224\nq");
    runDctline(ramp, std::cerr);
    const std::string coeffs = ramp.row(10);
    for (const char* shown : {"│  634 ││ -412 │", "││  -43 ││", "││  -13 ││", "││   -3 │"})
        EXPECT_NE(coeffs.find(shown), std::string::npos) << shown;
    EXPECT_EQ(ramp.row(16), "│    0 ││   32 ││   64 ││   96 ││  128 ││  160 ││  192 ││  224 │");
}

TEST_F(LineDemo, ValuesAreReducedToEightBits) {
    MemScreen s("256\n300\n-1\n65537\n1\n2\n3\n4\nq");
    runDctline(s, std::cerr);
    EXPECT_EQ(s.row(16), "│    0 ││   44 ││  255 ││    1 ││    1 ││    2 ││    3 ││    4 │");
}

// Several numbers typed at one field: the echo is wiped, every field shows
// the value it holds and every label stays whole; values of 8 bits as held.
TEST_F(LineDemo, FieldsShowTheirValuesAfterALineOfSeveral) {
    MemScreen s("11 22 33\n300\n55 66 77 88\nq");
    runDctline(s, std::cerr);
    EXPECT_EQ(s.row(4), "Pix 1 :  11        Pix 2 :  22         Pix 3 :  33         Pix 4 :  44");
    EXPECT_EQ(s.row(5), "");
    EXPECT_EQ(s.row(6), "Pix 5 :  55        Pix 6 :  66         Pix 7 :  77         Pix 8 :  88");
    EXPECT_EQ(s.row(7), "");
    EXPECT_EQ(s.row(16), "│   11 ││   22 ││   33 ││   44 ││   55 ││   66 ││   77 ││   88 │");
    // A line that wraps over many rows and scrolls the screen leaves no trace either.
    MemScreen longLine(std::string(3000, '7') + "\n1 2 3 4 5 6 7 8\nq");
    runDctline(longLine, std::cerr);
    EXPECT_EQ(longLine.row(1), ">>>>>>>>>>>>>>>>>> Test du principe de la compression <<<<<<<<<<<<<<<<<<<<<<");
    EXPECT_EQ(longLine.row(8), "DCT Coef found :");
    for (int r : {5, 7, 12, 13, 18, 19, 20, 21, 22, 23, 25}) EXPECT_EQ(longLine.row(r), "") << r;
}

TEST_F(LineDemo, NonNumberKeepsThePixelAndDropsTheRestOfTheLine) {
    // 12.5 stores 12; the second field meets ".5" and keeps its old value; the
    // third waits for the next line.
    std::fill(pix, pix + 8, 9);
    MemScreen s("12.5\n7\n1\n2\n3\n4\n5\nq");
    runDctline(s, std::cerr);
    EXPECT_EQ(s.row(16), "│   12 ││    9 ││    7 ││    1 ││    2 ││    3 ││    4 ││    5 │");
    EXPECT_EQ(s.row(6), "Pix 5 :  2         Pix 6 :  3          Pix 7 :  4          Pix 8 :  5");
    EXPECT_TRUE(s.inputDone());
}

TEST_F(LineDemo, SmallNegativeCoefficientPrintsMinusZero) {
    // The 7th frequency of a lone 1 at the end is cos(105 pi / 16) = -0.195.
    MemScreen s("0 0 0 0 0 0 0 1\nq");
    runDctline(s, std::cerr);
    const std::string coeffs = s.row(10);
    EXPECT_EQ(coeffs.substr(coeffs.size() - 12), "│   -0 │");
}

TEST_F(LineDemo, OnlyLowerCaseQQuits) {
    // Q, an arrow key (one key, three bytes) and é start new passes; the
    // values of each pass show in the last one.
    MemScreen s("1 1 1 1 1 1 1 1\nQ2 2 2 2 2 2 2 2\n\x1b[A3 3 3 3 3 3 3 3\n\xc3\xa9" "4 4 4 4 4 4 4 4\nq");
    EXPECT_EQ(runDctline(s, std::cerr), 113);
    EXPECT_TRUE(s.inputDone());
    EXPECT_EQ(s.row(16), "│    4 ││    4 ││    4 ││    4 ││    4 ││    4 ││    4 ││    4 │");
}

TEST_F(LineDemo, EndOfInputKeepsPixelsAndEndsAtTheKeyRead) {
    MemScreen first("5 6 7\n");
    EXPECT_EQ(runDctline(first, std::cerr), 113);
    EXPECT_EQ(first.row(16), "│    5 ││    6 ││    7 ││    0 ││    0 ││    0 ││    0 ││    0 │");
}

TEST_F(LineDemo, TerminalSmallerThan80x25EndsBeforeAPassLeavingTheScreen) {
    for (auto [columns, rows] : {std::pair{79, 25}, {80, 24}, {40, 10}}) {
        MemScreen s("1 2 3 4 5 6 7 8\nq");
        s.setTerminalSize(columns, rows);
        std::ostringstream err;
        EXPECT_EQ(runDctline(s, err), 1);
        EXPECT_EQ(err.str(), "dctline: il faut un terminal d'au moins 80 x 25 (colonnes x lignes), celui-ci fait " +
                                 std::to_string(columns) + " x " + std::to_string(rows) + "\n");
        EXPECT_EQ(s.text(), std::string(25, '\n'));  // nothing drawn
    }
    MemScreen big("1 2 3 4 5 6 7 8\nq");
    big.setTerminalSize(120, 40);
    EXPECT_EQ(runDctline(big, std::cerr), 113);
}

}  // namespace
