// The French typography of every text as produced (french_rules.h): the
// rules themselves, a line of each kind they catch; then every sentence of
// the words catalogue, every program's --help, the text answers of the
// request table, the messages of bad options and files, and the reports.
// The page's text after a tour is checked by the browser test, with the
// same rules (french_rules_main.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "french_rules.h"
#include "run_program.h"
#include "words.h"

namespace {
// The text set as French sets it, or its faults said, with where it came from.
void expectFrench(const std::string& text, const std::string& where = "") {
    const std::vector<FrenchFault> faults = frenchFaults(text);
    EXPECT_TRUE(faults.empty()) << faultsText(faults) << where;
}


TEST(FrenchRules, CatchEachKindAndPassSetText) {
    struct Case {
        const char* line;
        const char* rule;  // the start of the rule caught, or "" for none
    };
    const Case cases[] = {
        {"Taille codée : 838 bits", "plain space before « : »"},
        {"défaut 8123 ; 0 pour un port libre", "plain space before « ; »"},
        {"Que vaut-il ?", "plain space before « ? »"},
        {"50,0 %", "plain space before « % »"},
        {"« plage/catégorie »", "plain space inside « »"},
        {"pas un nombre (\"x\")", "ASCII quotes \""},
        {"la taille (`taille`)", "ASCII quotes `"},
        {"512 x 512 pixels", "« x » between two numbers"},
        {"facteurs 2x2", "« x » between two numbers"},
        {"de 1 à 32767.", "ungrouped number 32767"},
        {"Passe 5 : 0 bits", "plain space before"},
        {"Passe 5\u00a0: 0 bits", "plural after 0"},
        {"1 octets", "plural after 1"},
        // Set as French sets them
        {"Taille codée\u00a0: 838\u00a0bits (105\u00a0octets), 50,0\u202f%\u202f; PSNR\u00a0?", ""},
        {"«\u202fplage/catégorie\u202f»", ""},
        {"600 × 400 pixels, 65\u202f535, 1\u202f816,250", ""},
        {"Passe 5\u00a0: 0 bit, 1 octet, 10 bits, 2,1 bits", ""},
        // What a user types stays as typed: options, their values, files, bytes
        {"dctimage --damage 70000,0 --port 65535 photo12345.jpg", ""},
        {"l'octet 0x1f, le fichier a:b, ::1", ""},
        {"  120  32767  -1  40000", ""},  // a matrix's row
        {"Stage 2:1 ratio", ""},
        {"00000210\t19 1a 26 27 35 36 37 38 39 3a\t..&'56789:", ""},  // a hexadecimal dump
        {"position 0001f0, code 1110110110", ""},
        {"octet 39477", "ungrouped number 39477"},
    };
    for (const Case& c : cases) {
        const std::vector<FrenchFault> faults = frenchFaults(c.line);
        if (*c.rule == '\0') {
            EXPECT_TRUE(faults.empty()) << c.line << "\n" << faultsText(faults);
        } else {
            ASSERT_FALSE(faults.empty()) << c.line;
            EXPECT_EQ(faults[0].rule.rfind(c.rule, 0), 0u) << c.line << "\n" << faultsText(faults);
        }
    }
}

// Every sentence of the catalogue, its values standing as words.
TEST(FrenchTexts, TheWordsCatalogue) {
    std::string all;
    for (int code = static_cast<int>(Say::named); code <= static_cast<int>(Say::codingByteAt); ++code) {
        Said s{static_cast<Say>(code), {}, {}};
        for (int k = 0; k < 6; ++k) s.values.push_back(saidText("v"));
        all += wordsOf(s) + "\n";
    }
    expectFrench(all);
}

const std::string examples = EXAMPLES_DIR;


std::string textOf(const std::string& exe, const std::vector<std::string>& args, bool err = false) {
    const ProgramRun r = runProgramArgs(exe, args, "", examples);
    return err ? r.err : r.out;
}

TEST(FrenchTexts, EveryProgramsHelp) {
    for (const char* exe : {DCTIMAGE_EXE, DCTBLOCK_EXE, QUANTTAB_EXE, DCTLINE_EXE}) {
        const std::string help = textOf(exe, {"--help"});
        ASSERT_FALSE(help.empty()) << exe;
        expectFrench(help, exe);
        // and what a wrong argument is told
        for (const char* wrong : {"--bogus", "extra"}) {
            expectFrench(textOf(exe, {wrong}, true), exe);
        }
    }
}

// The request table's rows answered as text on standard output.
TEST(FrenchTexts, TheRequestTablesTextAnswers) {
    std::ifstream table(std::string(TESTS_DIR) + "/data/requests.txt");
    const std::string out = makeTempDir();
    int rows = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t first = line.find(" | "), second = line.find(" | ", first + 3);
        if (line.substr(second + 3) != "-" || line.find("--json") != std::string::npos) continue;
        std::vector<std::string> args;
        std::istringstream words(line.substr(first + 3, second - first - 3));
        for (std::string w; words >> w;) {
            if (w.rfind("OUT/", 0) == 0) w = out + w.substr(3);
            args.push_back(w);
        }
        ++rows;
        expectFrench(textOf(DCTIMAGE_EXE, args), line);
    }
    EXPECT_GT(rows, 0);
    std::filesystem::remove_all(out);
}

// The reports and the messages a learner meets, grey and colour, JPEG files
// read and damaged, and what bad options and files are told.
TEST(FrenchTexts, ReportsAndMessages) {
    const std::string out = makeTempDir();
    writeFile(out + "/empty.png", "");
    writeFile(out + "/bad.png", "\x89PNG\r\n\x1a\n" + std::string(20, 'x'));
    writeFile(out + "/big.txt", std::string(64 * 6, '9') + "\n");
    writeFile(out + "/letter.pgm", "P2 2 1 255 7 y\n");
    writeFile(out + "/steps.txt", "40000" + std::string(63 * 2, ' ') + "\n");
    const std::vector<std::vector<std::string>> reports = {
        {"camera.png"},
        {"--colour", "420", "-q", "3", "coffee.png"},
        {"--colour", "422", "--progressive", "coffee.png"},
        {"--explain", "3,7", "camera.png"},
        {"--explain", "18,12", "--colour", "420", "--component", "Cb", "--keep", "6", "coffee.png"},
        {"--explain", "18,12", "--dct-keep", "4", "--colour", "420", "--progressive", "coffee.png"},
        {"--explain", "3,7", "--exercise", "camera.png"},
        {"--explain", "20,13", "rocket.jpg"},
        {"--inspect", "rocket.jpg"},
        {"--pixel", "100,50", "--colour", "420", "coffee.png"},
        {"--block", "3,7", "camera.png"},
        {"--sweep", "1:4", "camera.png"},
        {"--restart", "4", "-q", "9", "camera.png"},
        {"--decoded", out + "/d.png", "--damage", "7000,0", "camera.png"},
    };
    for (const auto& args : reports) {
        const ProgramRun r = runProgramArgs(DCTIMAGE_EXE, args, "", examples);
        expectFrench(r.out + r.err, args[0] + " " + args.back());
    }
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus", "camera.png"},
        {"-q", "3000", "camera.png"},
        {"--port", "70000", "--serve", "camera.png"},
        {"--sweep", "9:2", "camera.png"},
        {"--steps", out + "/steps.txt", "camera.png"},
        {"--scale", "0", "camera.png"},
        {"--explain", "999,0", "camera.png"},
        {"--component", "Cb", "--explain", "0,0", "camera.png"},
        {out + "/empty.png"},
        {out + "/bad.png"},
        {out + "/big.txt"},
        {out + "/letter.pgm"},
        {out + "/absent.png"},
        {"--bind", "nowhere", "--serve", "camera.png"},
        {"--damage", "999999,1", "--decoded", out + "/d.png", "camera.png"},
    };
    for (const auto& args : bad) {
        const ProgramRun r = runProgramArgs(DCTIMAGE_EXE, args, "", examples);
        EXPECT_NE(r.status, 0) << args[0];
        expectFrench(r.err, args[0] + " " + args.back());
    }
    std::filesystem::remove_all(out);
}

}  // namespace
