// dctline with standard input from a file: number reads take one line at a
// time, the key read one byte, and the end of input ends the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_program.h"

namespace {

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

const std::string clearScreen = "\x1b[H\x1b[2J";

TEST(DctlinePipe, TwoPassesThenQ) {
    const ProgramRun run =
        runProgram(DCTLINE_EXE, "100 100 100 100 100 100 100 100\nx0 32 64 96 128 160 192 224\nq");
    EXPECT_EQ(run.status, 113);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(count(run.out, clearScreen), 2);
    const auto second = run.out.rfind(clearScreen);
    EXPECT_NE(run.out.find("│  566 │"), std::string::npos);
    EXPECT_NE(run.out.find("│  634 ││ -412 │", second), std::string::npos);
    EXPECT_NE(run.out.find("│    0 ││   32 ││   64 ││   96 ││  128 ││  160 ││  192 ││  224 │", second),
              std::string::npos);
    const std::string last = "\x1b[24;5H Press 'q' to quit or any other key to try again...\n";
    EXPECT_EQ(run.out.substr(run.out.size() - last.size()), last);
}

TEST(DctlinePipe, EndOfInputEndsAtTheKeyRead) {
    for (const char* input : {"", "1 2 3\n", "abc\n"}) {
        const ProgramRun run = runProgram(DCTLINE_EXE, input);
        EXPECT_EQ(run.status, 113) << input;
        EXPECT_EQ(count(run.out, clearScreen), 1) << input;
    }
}

TEST(DctlinePipe, FullDiskIsAFailure) {
    const ProgramRun run = runProgramArgs(DCTLINE_EXE, {}, "1 2 3 4 5 6 7 8\nq", ".", "/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "dctline: l'ecran (la sortie standard) n'a pas pu etre ecrit : No space left on device\n");
}

TEST(DctlinePipe, HelpLeavesTheScreenAlone) {
    const ProgramRun help = runProgramArgs(DCTLINE_EXE, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.find('\x1b'), std::string::npos);
    EXPECT_NE(help.out.find("Manuel\u00a0: man dctline\n"), std::string::npos);
    EXPECT_EQ(runProgramArgs(DCTLINE_EXE, {"--version"}).out, "dctline (dctdemo) 1.0\n");
    const ProgramRun other = runProgramArgs(DCTLINE_EXE, {"-x"});
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.out, "");
    EXPECT_EQ(other.err, "dctline: option inconnue\u00a0: -x (dctline --help pour l'aide)\n");
}

// Standard input that is not a terminal is read in blocks, not a byte per
// read: what dctline leaves of a file it shares with the next command shows
// it. Read a byte at a time, the bytes after the q would be left.
TEST(DctlinePipe, ReadsFilesInBlocks) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/in", "1 2 3 4 5 6 7 8\nqafter the q\n");
    const ProgramRun run =
        runProgramArgs("/bin/sh", {"-c", std::string("'") + DCTLINE_EXE + "' > /dev/null; echo $?; cat"}, "", dir, "",
                       dir + "/in");
    EXPECT_EQ(run.out, "113\n");  // nothing left for cat
    std::filesystem::remove_all(dir);
}

// A long line from a pipe: eight numbers after a megabyte of blanks still
// fill the eight fields.
TEST(DctlinePipe, LongLineFromAPipe) {
    const ProgramRun run = runProgram(DCTLINE_EXE, std::string(1 << 20, ' ') + "9 8 7 6 5 4 3 2\nq");
    EXPECT_EQ(run.status, 113);
    EXPECT_NE(run.out.find("│    9 ││    8 ││    7 ││    6 ││    5 ││    4 ││    3 ││    2 │"), std::string::npos);
}

}  // namespace
