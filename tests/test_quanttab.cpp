// quanttab run as a user runs it: standard input in, whole standard output,
// standard error and exit status compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "dialogue_texts.h"
#include "param_names.h"
#include "run_program.h"

namespace {

const std::string head =
    "Entrer un facteur de qualite 1-17 : \n"
    "\n"
    "\n"
    "Matrice de quantification : \n"
    "\n";
// Starts with a newline because the matrix already ends its last row with one, so this yields a
// blank line before the prompt. No newline follows the prompt.
const std::string tail = "\nEntrer un nombre quelconques pour quitter : ";
const std::string notice = "quanttab: aucun facteur de qualite valide n'a ete lu, 0 est utilise\n";

// Expected matrix for quality 0. The other expected rows fit 1 + (1 + row + column) * quality with
// indices from 0, which gives 1 in every cell here. The trailing spaces count, since the whole
// output is compared.
std::string onesMatrix() {
    std::string m;
    for (int r = 0; r < 8; ++r) m += "  1    1    1    1    1    1    1    1  \n";
    return m;
}

TEST(Quanttab, QualityOnePrintsTheWholeDialogue) {
    const ProgramRun run = runProgram(QUANTTAB_EXE, "1\n0\n");
    EXPECT_EQ(run.out, head + texts::qualityOneMatrix + tail);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// Both expected lines keep their padding and final newline. With quality 17 the first row runs
// from 1 + 1*17 = 18 to 1 + 8*17 = 137, and the last from 137 to 1 + 15*17 = 256. Negative and
// three-digit qualities show how the columns widen.
struct LineCase {
    const char* input;
    const char* firstLine;
    const char* lastLine;
};

// GoogleTest finds this operator when it prints the parameter, so a failure shows the input text
// instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const LineCase& c) { return os << '"' << c.input << '"'; }

class QuanttabLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(QuanttabLines, FirstAndLastMatrixLines) {
    const LineCase& c = GetParam();
    const ProgramRun run = runProgram(QUANTTAB_EXE, c.input);
    // ASSERT rather than EXPECT: the slicing below relies on the head being there, and substr
    // throws when its start lies past the end.
    ASSERT_EQ(run.out.substr(0, head.size()), head);
    const std::string body = run.out.substr(head.size());
    ASSERT_EQ(body.substr(body.size() - tail.size()), tail);
    const std::string lines = body.substr(0, body.size() - tail.size());
    EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), c.firstLine);
    // The search starts at size - 2 to step over the final newline, so it finds the one ending the
    // seventh row; the last row begins one past it.
    EXPECT_EQ(lines.substr(lines.rfind('\n', lines.size() - 2) + 1), c.lastLine);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 8);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// The index goes into the name along with the input because GoogleTest needs unique test names.
INSTANTIATE_TEST_SUITE_P(
    Qualities, QuanttabLines,
    ::testing::Values(
        LineCase{"17\n1\n", " 18   35   52   69   86  103  120  137  \n",
                 "137  154  171  188  205  222  239  256  \n"},
        LineCase{"-1\n1\n", "  0    -1    -2    -3    -4    -5    -6    -7  \n",
                 "  -7    -8    -9    -10    -11    -12    -13    -14  \n"},
        LineCase{"100\n1\n", "101  201  301  401  501  601  701  801  \n",
                 "801  901  1001  1101  1201  1301  1401  1501  \n"},
        // Quality and the final number on one line: nothing more is read.
        LineCase{"5 7", "  6   11   16   21   26   31   36   41  \n",
                 " 41   46   51   56   61   66   71   76  \n"},
        // 017 is decimal 17.
        LineCase{"017\n0\n", " 18   35   52   69   86  103  120  137  \n",
                 "137  154  171  188  205  222  239  256  \n"}),
    [](const auto& info) { return paramName(info.index, info.param.input); });

TEST(Quanttab, QualityZeroIsAllOnes) {
    const ProgramRun run = runProgram(QUANTTAB_EXE, "0\n0\n");
    EXPECT_EQ(run.out, head + onesMatrix() + tail);
    EXPECT_EQ(run.err, "");
}

TEST(Quanttab, NotANumberUsesZeroAndSaysSoOnStandardError) {
    // Text, empty input, blanks only and a sign without digits all give the same result.
    for (const char* input : {"abc\n", "", "  \n", "-x\n"}) {
        const ProgramRun run = runProgram(QUANTTAB_EXE, input);
        EXPECT_EQ(run.out, head + onesMatrix() + tail) << input;
        EXPECT_EQ(run.err, notice) << input;
        EXPECT_EQ(run.status, 0) << input;
    }
}

TEST(Quanttab, HexPrefixReadsZeroAndEndsWithoutTheFinalNumber) {
    // The leading 0 is read as a valid quality, hence no notice; reading stops at the x, and the
    // leftover "x10" does not change the exit status.
    const ProgramRun run = runProgram(QUANTTAB_EXE, "0x10\n");
    EXPECT_EQ(run.out, head + onesMatrix() + tail);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

TEST(Quanttab, ReadErrorFullDiskAndArguments) {
    // Standard input that is a folder reads as no number.
    const ProgramRun folder = runProgramArgs(QUANTTAB_EXE, {}, "", ".", "", "/");
    EXPECT_EQ(folder.out, head + onesMatrix() + tail);
    EXPECT_EQ(folder.err, notice);
    EXPECT_EQ(folder.status, 0);

    const ProgramRun full = runProgramArgs(QUANTTAB_EXE, {}, "1\n0\n", ".", "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "quanttab: la sortie standard n'a pas pu etre ecrite\n");

    const ProgramRun help = runProgramArgs(QUANTTAB_EXE, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Manuel\u00a0: man quanttab\n"), std::string::npos);
    EXPECT_EQ(runProgramArgs(QUANTTAB_EXE, {"--version"}).out, "quanttab (dctdemo) 1.0\n");
    const ProgramRun other = runProgramArgs(QUANTTAB_EXE, {"17"});
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.err, "quanttab: argument inattendu\u00a0: 17 (quanttab --help pour l'aide)\n");
}

}  // namespace
