#include "dctblock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

#include "console.h"
#include "dialogue_texts.h"
#include "param_names.h"
#include "run_program.h"

namespace {

// ---- printMatrix ---------------------------------------------------------

struct CellCase {
    // The cell text includes the two spaces that follow every number, so a value of up to three
    // characters takes five in all.
    std::int32_t value;
    const char* cell;
};

// GoogleTest prints the parameter with this when a case fails; it has to be in the same namespace
// as the struct to be found.
std::ostream& operator<<(std::ostream& os, const CellCase& c) { return os << c.value; }

class PrintMatrixCells : public ::testing::TestWithParam<CellCase> {};

TEST_P(PrintMatrixCells, PadsToThreeCharactersThenTwoSpaces) {
    Block m{};
    // The other 63 cells stay 0, so the rest of the first line is known and a wide first cell can
    // be seen to push it right instead of being cut.
    m[0] = GetParam().value;
    std::ostringstream out;
    printMatrix(m, out);
    const std::string line = out.str().substr(0, out.str().find('\n'));
    EXPECT_EQ(line, std::string(GetParam().cell) + "  0    0    0    0    0    0    0  ");
}

// The values sit on both sides of each change of width: 9 and 10, 99 and 100, -9 and -10. From
// four characters on there is no padding, so 1008 takes six characters with its spaces. The lowest
// int32 is there because its magnitude does not fit in an int32.
INSTANTIATE_TEST_SUITE_P(Values, PrintMatrixCells,
                         ::testing::Values(CellCase{-5, " -5  "}, CellCase{-12, "-12  "},
                                           CellCase{-9, " -9  "}, CellCase{-10, "-10  "},
                                           CellCase{-1, " -1  "}, CellCase{0, "  0  "},
                                           CellCase{7, "  7  "}, CellCase{9, "  9  "},
                                           CellCase{10, " 10  "}, CellCase{42, " 42  "},
                                           CellCase{99, " 99  "}, CellCase{100, "100  "},
                                           CellCase{256, "256  "}, CellCase{1008, "1008  "},
                                           CellCase{-583, "-583  "},
                                           CellCase{std::numeric_limits<std::int32_t>::min(),
                                                    "-2147483648  "}),
                         [](const auto& info) { return paramName(info.index, std::to_string(info.param.value)); });

// In the first row, column c holds 1 + quality * (c + 1): for quality 1 that runs from 2 to 9.
TEST(PrintMatrix, QuantisationMatrixOfQualityOne) {
    Block q;
    genQuant(1, q);
    std::ostringstream out;
    printMatrix(q, out);
    EXPECT_EQ(out.str().substr(0, out.str().find('\n') + 1),
              "  2    3    4    5    6    7    8    9  \n");
}

// ---- readTable -----------------------------------------------------------

TEST(ReadTable, StopsAtTheFirstPlaceWithoutANumber) {
    // Spaces, a CRLF and a tab all separate numbers, and a plus sign is accepted. "12abc" still
    // yields 12; the letters then stop the reading, so the 5 is never reached and the fifth pixel
    // keeps its 0.
    std::istringstream in("1 -2\r\n+3\t12abc 5");
    Block pixels{};
    EXPECT_EQ(readTable(in, pixels), 4);
    EXPECT_EQ(pixels[0], 1);
    EXPECT_EQ(pixels[1], -2);
    EXPECT_EQ(pixels[2], 3);
    EXPECT_EQ(pixels[3], 12);
    EXPECT_EQ(pixels[4], 0);
}

TEST(ReadTable, ReadsAtMostSixtyFourNumbers) {
    std::string text;
    for (int k = 0; k < 70; ++k) text += std::to_string(k) + " ";
    std::istringstream in(text);
    Block pixels{};
    EXPECT_EQ(readTable(in, pixels), 64);
    EXPECT_EQ(pixels[63], 63);
    // The texts holds 0 to 69, so finding 64 here proves that the full table stopped the reading
    // without consuming the next number.
    std::int32_t rest = 0;
    EXPECT_TRUE(readInt(in, rest));
    EXPECT_EQ(rest, 64);
}

// ---- the whole program ---------------------------------------------------

const std::string banner = texts::dctblockBanner;

const std::string quantOne = texts::qualityOneMatrix;

// The line must bring its own newline, as the result is compared with printed output byte for
// byte.
std::string repeatLine(const std::string& line) {
    std::string m;
    for (int r = 0; r < 8; ++r) m += line;
    return m;
}

const std::string zeros = repeatLine("  0    0    0    0    0    0    0    0  \n");
const std::string ones = repeatLine("  1    1    1    1    1    1    1    1  \n");
const std::string flat128 = repeatLine("128  128  128  128  128  128  128  128  \n");
// Eight pixels by eight of 128 give a DC of 8 * 128 = 1024, and its divisor at quality 1 is 2,
// hence 512. A printed line of short numbers is 8 * 5 + 1 = 41 characters, so substr(41) drops one
// of the eight zero lines to make room for the first.
const std::string dc512 = "512    0    0    0    0    0    0    0  \n" +
                          repeatLine("  0    0    0    0    0    0    0    0  \n").substr(41);

// The whole standard output of a run, given the four matrices it prints.
std::string dialogue(const std::string& quant, const std::string& pixels,
                     const std::string& coeffs, const std::string& rebuilt) {
    // Each matrix ends with a newline, so the one before each heading makes a blank line. The last
    // prompt has none after it, because the program ends there.
    return banner + "\nMatrice de quantification : \n" + quant + "\nMatrice de pixels : \n" +
           pixels + "\nMatrice apres la DCT et la quantification : \n" + coeffs +
           "\nTransformation inverse : \n" + rebuilt +
           "\nEntrer un nombre quelconques pour quitter : ";
}

// The detail starts right after the file name and runs up to the count, so it needs its own
// leading space or colon.
std::string noticeFor(const char* detail) {
    return std::string("dctblock: table.txt") + detail + " sur 64, les autres pixels valent 0\n";
}

const std::string qualityNotice =
    "dctblock: aucun facteur de qualite valide n'a ete lu, 0 est utilise\n";

// Every test gets a fresh folder, which is also the program's working directory: a test that never
// calls table() is therefore one with no table.txt at all.
class Dctblock : public ::testing::Test {
protected:
    void SetUp() override { dir = makeTempDir(); }
    // Removal is recursive because one test makes table.txt a folder.
    void TearDown() override { std::filesystem::remove_all(dir); }
    void table(const std::string& text) { writeFile(dir + "/table.txt", text); }
    ProgramRun run(const std::string& input) { return runProgram(DCTBLOCK_EXE, input, dir); }

    // The separator also follows the last word, so a text appended to the result starts a new
    // number.
    static std::string repeat(const std::string& word, int n, const std::string& sep = " ") {
        std::string s;
        for (int k = 0; k < n; ++k) s += word + sep;
        return s;
    }

    std::string dir;
};

// The notice given before the prompt when table.txt cannot be read.
std::string earlyNotice(const std::string& dir) {
    // The program names the resolved path, so symbolic links in the temporary folder's path are
    // resolved here too. The folder must still exist when this is called, or canonical() throws.
    return "dctblock: table.txt ne peut pas etre lu dans " + std::filesystem::canonical(dir).string() +
           " ; des exemples sont dans " + EXAMPLES_DIR + "\n";
}

TEST_F(Dctblock, WithoutTableEverythingIsZero) {
    const ProgramRun r = run("1\n0\n");
    EXPECT_EQ(r.out, dialogue(quantOne, zeros, zeros, zeros));
    // Two notices are expected, in this order: the early one before the prompt, then the count
    // once the table has been tried. Neither changes the exit status.
    EXPECT_EQ(r.err, earlyNotice(dir) + noticeFor(" ne peut pas etre ouvert : 0 nombre(s) lu(s)"));
    EXPECT_EQ(r.status, 0);
}

// A folder opens but cannot be read: libstdc++ throws from the read, which
// must count as no number rather than abort the program.
TEST_F(Dctblock, TableThatIsAFolderReadsAsNoNumbers) {
    std::filesystem::create_directory(dir + "/table.txt");
    const ProgramRun r = run("1\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dialogue(quantOne, zeros, zeros, zeros));
    // The wording differs from that of a missing file: "lu" here, as the folder did open, against
    // "ouvert" there.
    EXPECT_EQ(r.err, earlyNotice(dir) + noticeFor(" ne peut pas etre lu : 0 nombre(s) lu(s)"));
}

TEST_F(Dctblock, StandardInputThatIsAFolder) {
    table(repeat("128", 64));
    const ProgramRun r = runProgramArgs(DCTBLOCK_EXE, {}, "", dir, "", "/");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, dialogue(ones, flat128, repeatLine("1024    0    0    0    0    0    0    0  \n").substr(0, 42) +
                                                  zeros.substr(41),
                              flat128));
    EXPECT_EQ(r.err, qualityNotice);
}

TEST_F(Dctblock, FullDiskIsAFailure) {
    table(repeat("128", 64));
    // Every write to /dev/full fails for lack of space. The input and the table are sound, so the
    // status 1 can come only from the output.
    const ProgramRun r = runProgramArgs(DCTBLOCK_EXE, {}, "1\n0\n", dir, "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dctblock: la sortie standard n'a pas pu etre ecrite\n");
}

TEST_F(Dctblock, HelpVersionAndOtherArguments) {
    const ProgramRun help = runProgramArgs(DCTBLOCK_EXE, {"--help"}, "", dir);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, std::string(dctblockUsage) + "Manuel\u00a0: man dctblock\n");
    EXPECT_EQ(help.err, "");  // no table.txt notice: the dialogue does not run
    const ProgramRun version = runProgramArgs(DCTBLOCK_EXE, {"--version"}, "", dir);
    EXPECT_EQ(version.out, "dctblock (dctdemo) 1.0\n");
    EXPECT_EQ(version.status, 0);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-q"}, {"table.txt"}, {"--help", "x"}}) {
        const ProgramRun r = runProgramArgs(DCTBLOCK_EXE, args, "", dir);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("dctblock: ") + (args[0][0] == '-' ? "option inconnue" : "argument inattendu") + "\u00a0: " + args[0] + " (dctblock --help pour l'aide)\n");
    }
}

// Nothing is lost here: 1024 / 2 = 512 is whole, and 512 * 2 leads back to 128 in every pixel.
TEST_F(Dctblock, FlatBlockQualityOne) {
    table(repeat("128", 64));
    const ProgramRun r = run("1\n0\n");
    EXPECT_EQ(r.out, dialogue(quantOne, flat128, dc512, flat128));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// The fourth text has more after its 64th value; what follows a full table is ignored without a
// notice.
TEST_F(Dctblock, FileFormatsThatReadAsTheFlatBlock) {
    // CRLF line ends, tabs, and 2^32 + 128, which keeps its low 32 bits.
    for (const std::string& text :
         {repeat("128", 64, "\r\n"), repeat("128", 64, "\t"), repeat("4294967424", 64),
          repeat("128", 64) + " 99 98 junk"}) {
        table(text);
        const ProgramRun r = run("1\n0\n");
        EXPECT_EQ(r.out, dialogue(quantOne, flat128, dc512, flat128)) << text;
        EXPECT_EQ(r.err, "") << text;
    }
}

TEST_F(Dctblock, ShortOrMalformedTableLeavesZerosAndSaysHowManyWereRead) {
    // Eight values and the 12 make nine; "abc" ends the reading, so the 7 is not counted and the
    // other 55 pixels are 0.
    table(repeat("128", 8) + "12abc 7");
    const ProgramRun r = run("0\n0\n");
    const std::string pixels = "128  128  128  128  128  128  128  128  \n"
                               " 12    0    0    0    0    0    0    0  \n" +
                               zeros.substr(0, 6 * 41);
    // The comparison stops at the heading of the third matrix, as this test is about the pixels
    // and not their transform.
    const std::string start = banner + "\nMatrice de quantification : \n" + ones +
                              "\nMatrice de pixels : \n" + pixels + "\nMatrice apres";
    EXPECT_EQ(r.out.substr(0, start.size()), start);
    EXPECT_EQ(r.err, noticeFor(" : 9 nombre(s) lu(s)"));
    EXPECT_EQ(r.status, 0);
}

// The pixels are 32 * row + 4 * column, from 0 to 252. With quality 0 each divisor is 1, so the
// losses seen come from rounding to integers and not from the division.
TEST_F(Dctblock, GradientQualityZeroShowsTruncation) {
    std::string text;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) text += std::to_string(32 * r + 4 * c) + (c == 7 ? "\n" : " ");
    table(text);
    const ProgramRun r = run("0\n0\n");
    const std::string rebuiltHead = "\nTransformation inverse : \n";
    const auto at = r.out.find(rebuiltHead);
    // Without this stop, a missing heading would turn the offset below into a meaningless
    // position.
    ASSERT_NE(at, std::string::npos);
    // Input rows 0 and 1 are 0 4 8 ... 28 and 32 36 ... 60: 15.87 and 31.96
    // are truncated where the file held 16 and 32.
    EXPECT_EQ(r.out.substr(at + rebuiltHead.size(), 82),
              "  0    4    8   12   15   20   24   28  \n"
              " 31   36   40   44   47   52   56   60  \n");
    // The mean pixel is 126, so the DC is 8 * 126 = 1008. The slope down the rows is eight times
    // that along them, which gives about -583.09 and -72.89, printed as -583 and -73. The newline
    // in the second search ties -583 to the start of a line.
    EXPECT_NE(r.out.find("1008  -73 "), std::string::npos);
    EXPECT_NE(r.out.find("\n-583  "), std::string::npos);
}

struct InputCase {
    const char* input;
    const char* quantFirstLine;
    bool notice;
};

std::ostream& operator<<(std::ostream& os, const InputCase& c) { return os << '"' << c.input << '"'; }

// The fixture already derives from Test, so the parameter is added through the interface class;
// TestWithParam would bring in Test a second time.
class DctblockInput : public Dctblock, public ::testing::WithParamInterface<InputCase> {};

TEST_P(DctblockInput, QualityLineAsTyped) {
    // A complete table of zeros raises no notice of its own, so standard error can hold only the
    // one about the quality.
    table(repeat("0", 64));
    const InputCase& c = GetParam();
    const ProgramRun r = run(c.input);
    const std::string head = banner + "\nMatrice de quantification : \n";
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_EQ(r.out.substr(head.size(), r.out.find('\n', head.size()) + 1 - head.size()),
              c.quantFirstLine);
    // The closing prompt is 45 characters with its leading newline. It must come even when the
    // input has run out or still holds unread letters.
    EXPECT_EQ(r.out.substr(r.out.size() - 45), "\nEntrer un nombre quelconques pour quitter : ");
    EXPECT_EQ(r.err, c.notice ? qualityNotice : "");
    EXPECT_EQ(r.status, 0);
}

// The rows follow 1 + quality * (c + 1): 5 gives 6, 11, 16. "017" is decimal, since 17 gives 18
// where octal 15 would give 16. "0x10" reads as a valid 0 and brings no notice, while "abc" and
// the empty input print the same matrix with one.
INSTANTIATE_TEST_SUITE_P(
    Inputs, DctblockInput,
    ::testing::Values(
        InputCase{"5 7", "  6   11   16   21   26   31   36   41  \n", false},
        InputCase{"017\n1\n", " 18   35   52   69   86  103  120  137  \n", false},
        InputCase{"0x10\n", "  1    1    1    1    1    1    1    1  \n", false},
        InputCase{"-1\n1\n", "  0   -1   -2   -3   -4   -5   -6   -7  \n", false},
        InputCase{"100\n1\n", "101  201  301  401  501  601  701  801  \n", false},
        InputCase{"abc\n", "  1    1    1    1    1    1    1    1  \n", true},
        InputCase{"", "  1    1    1    1    1    1    1    1  \n", true}),
    [](const auto& info) { return paramName(info.index, info.param.input); });

// A block with real detail, where quantisation does lose something: the third pixel goes in as 149
// and comes back as 150. The 630 stands for a DC of 630 * 2 = 1260, a mean of 157.5. Any change to
// the rounding or to the divisors is likely to show in these matrices.
TEST_F(Dctblock, WorkedExampleQualityOne) {
    table(
        "139 144 149 153 155 155 155 155\n144 151 153 156 159 156 156 156\n"
        "150 155 160 163 158 156 156 156\n159 161 162 160 160 159 159 159\n"
        "159 160 161 162 162 155 155 155\n161 161 161 161 160 157 157 157\n"
        "162 162 161 163 162 157 157 157\n162 162 161 161 163 158 158 158\n");
    const ProgramRun r = run("1\n0\n");
    EXPECT_EQ(r.out, dialogue(quantOne,
                              "139  144  149  153  155  155  155  155  \n"
                              "144  151  153  156  159  156  156  156  \n"
                              "150  155  160  163  158  156  156  156  \n"
                              "159  161  162  160  160  159  159  159  \n"
                              "159  160  161  162  162  155  155  155  \n"
                              "161  161  161  161  160  157  157  157  \n"
                              "162  162  161  163  162  157  157  157  \n"
                              "162  162  161  161  163  158  158  158  \n",
                              "630    0   -3   -1    0    0    0    0  \n"
                              " -8   -4   -1   -1    0    0    0    0  \n"
                              " -3   -2    0    0    0    0    0    0  \n"
                              " -1    0    0    0    0    0    0    0  \n" +
                                  zeros.substr(0, 4 * 41),
                              "139  144  150  153  153  153  154  155  \n"
                              "144  148  154  156  155  154  155  156  \n"
                              "151  155  158  160  158  156  156  156  \n"
                              "157  159  162  162  160  158  156  156  \n"
                              "160  161  162  162  160  158  156  155  \n"
                              "161  161  162  161  160  158  156  155  \n"
                              "161  161  161  161  160  159  157  156  \n"
                              "161  161  161  161  161  160  158  157  \n"));
    EXPECT_EQ(r.err, "");
}

}  // namespace
