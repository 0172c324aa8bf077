// dctimage run as a user runs it: the summary and JSON of the worked
// example, --block piped into dctblock, the coding walk, sweeps, threads,
// standard output as a picture, and every class of error, each leaving the
// files that were there as they were and no file behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>

#include "codec.h"
#include "picture.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string exe = DCTIMAGE_EXE;
const std::string examples = EXAMPLES_DIR;
const std::string worked = examples + "/worked/table.txt";
const std::string camera = examples + "/camera.png";

ProgramRun dctimage(const std::vector<std::string>& args, const std::string& dir = ".") {
    return runProgramArgs(exe, args, "", dir);
}

// The names in dir, sorted, each with its content.
std::string listing(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + "=" + readFile(dir + "/" + n) + ";";
    return out;
}

TEST(DctimageCli, SummaryAndJsonOfTheWorkedExample) {
    const ProgramRun run = dctimage({"-q", "1", worked});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Image : " + worked +
                           ", 8 x 8 pixels, 1 bloc de 8x8\n"
                           "Qualite : 1 (pas de 2 a 16)\n"
                           "Coefficients non nuls : 10 sur 64 (15,6 %)\n"
                           "Taille codee : 63 bits (8 octets) au lieu de 512 bits (64 octets), 8,1 : 1, "
                           "0,984 bit par pixel\n"
                           "Procede JPEG : sequentiel de base (baseline), tous les pas de 1 a 255\n"
                           "PSNR : 44,86 dB, erreur maximale : 4\n");
    const ProgramRun json = dctimage({"-q", "1", "--json", worked});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "{\"file\":\"" + worked +
                            "\",\"width\":8,\"height\":8,\"blocks\":1,\"quality\":1,\"coefficients\":64,"
                            "\"nonzero\":10,\"psnr_db\":44.857214264815795,\"max_error\":4,\"bits\":63,\"bytes\":8,"
                            "\"bits_per_pixel\":0.984375,\"ratio\":8.126984126984127,\"process\":\"baseline\"}\n");
    // 10 log10(255^2 / (136 / 64)): the squared errors of dctblock's rebuilt block sum to 136.
    // Quality 0 on the flat block gives it back exactly: no PSNR.
    const ProgramRun flat = dctimage({"-q", "0", "--json", examples + "/flat/table.txt"});
    EXPECT_NE(flat.out.find("\"psnr_db\":null,\"max_error\":0"), std::string::npos) << flat.out;
    const ProgramRun steps = dctimage({"--steps", examples + "/jpeg-luminance/table.txt", "--json", worked});
    EXPECT_NE(steps.out.find("\"quality\":null"), std::string::npos) << steps.out << steps.err;
}

TEST(DctimageCli, BlockPipedIntoDctblockGivesThePicturesBlock) {
    const std::string dir = makeTempDir();
    const ProgramRun block = dctimage({"--block", "3,7", camera});
    ASSERT_EQ(block.status, 0) << block.err;
    writeFile(dir + "/table.txt", block.out);
    const ProgramRun rebuilt = dctimage({"-q", "1", "-o", dir + "/out.pgm", camera});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    const Picture picture = readPictureFile(dir + "/out.pgm");

    const ProgramRun shown = runProgram(DCTBLOCK_EXE, "1\n0\n", dir);
    ASSERT_EQ(shown.status, 0);
    const auto at = shown.out.find("Transformation inverse : \n");
    ASSERT_NE(at, std::string::npos);
    std::istringstream matrix(shown.out.substr(at + 26));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int v = 0;
            matrix >> v;
            EXPECT_EQ(std::clamp(v, 0, 255), picture.at(24 + x, 56 + y)) << x << "," << y;
        }
    fs::remove_all(dir);
}

TEST(DctimageCli, ExplainTheWorkedExample) {
    const ProgramRun json = dctimage({"-q", "1", "--json", "--explain", "0,0", worked});
    ASSERT_EQ(json.status, 0) << json.err;
    for (const char* part :
         {"\"coefficients\":[630,0,-3,-1,0,0,0,0,-8,-4,-1,-1,0,0,0,0,-3,-2,0,0,0,0,0,0,-1,0,",
          "\"zigzag\":[630,0,-8,-3,-4,-3,-1,-1,-2,-1,0,0,0,-1,0,", "\"dc_shift\":512,\"coded_dc\":118",
          "\"dc_diff\":118", "{\"kind\":\"DC\",\"position\":0,\"run\":0,\"size\":7,\"value\":118,\"code\":\"11110\","
          "\"extra\":\"1110110\",\"bits\":12}",
          "{\"kind\":\"AC\",\"position\":2,\"run\":1,\"size\":4,\"value\":-8,\"code\":\"111110110\",\"extra\":\"0111\","
          "\"bits\":13}",
          "{\"kind\":\"AC\",\"position\":13,\"run\":3,\"size\":1,\"value\":-1,\"code\":\"111010\",\"extra\":\"0\"",
          "{\"kind\":\"EOB\",\"position\":64,\"run\":0,\"size\":0,\"value\":0,\"code\":\"1010\",\"extra\":\"\","
          "\"bits\":4}],\"bits\":63}"})
        EXPECT_NE(json.out.find(part), std::string::npos) << part;
    const ProgramRun text = dctimage({"-q", "1", "--explain", "0,0", worked});
    for (const char* part : {"   DC code = 630 - 512 = 118\n", "C'est le premier bloc : il est compare a 0",
                             "   2        AC 1/4            -8  111110110        0111          13\n",
                             "6. Total : 63 bits pour ce bloc, au lieu des 512 bits du bloc brut"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part;
    // A later block is coded against the one before it.
    const ProgramRun later = dctimage({"--json", "--explain", "5,2", camera});
    const ProgramRun before = dctimage({"--json", "--explain", "4,2", camera});
    auto field = [](const std::string& s, const std::string& key) {
        const auto at = s.find("\"" + key + "\":");
        return std::stoi(s.substr(at + key.size() + 3));
    };
    EXPECT_EQ(field(later.out, "previous_coded_dc"), field(before.out, "coded_dc"));
    EXPECT_EQ(field(later.out, "dc_diff"), field(later.out, "coded_dc") - field(before.out, "coded_dc"));
}

TEST(DctimageCli, SweepLinesEqualSingleRunsWhateverTheThreads) {
    const ProgramRun sweep = dctimage({"--sweep", "3:6", "--json", "-j", "1", camera});
    ASSERT_EQ(sweep.status, 0) << sweep.err;
    std::string singles;
    for (int q = 3; q <= 6; ++q) singles += dctimage({"-q", std::to_string(q), "--json", "-j", "3", camera}).out;
    EXPECT_EQ(sweep.out, singles);
    EXPECT_EQ(dctimage({"--sweep", "3:6", "--json", "-j", "16", camera}).out, sweep.out);

    const std::string dir = makeTempDir();
    std::string first;
    for (const char* threads : {"1", "2", "9"}) {
        const std::string sub = dir + "/" + threads;
        fs::create_directory(sub);
        const ProgramRun run =
            dctimage({"-j", threads, "-q", "4", "-o", "out.png", "--diff", "diff.pgm", "--jpeg", "out.jpg", camera}, sub);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string all = run.out + listing(sub);
        if (first.empty()) first = all;
        EXPECT_EQ(all, first) << threads << " threads";
    }
    fs::remove_all(dir);
}

TEST(DctimageCli, PictureOnStandardOutput) {
    const std::string dir = makeTempDir();
    const ProgramRun file = dctimage({"-q", "2", "-o", dir + "/out.pgm", camera});
    const ProgramRun piped = dctimage({"-q", "2", "-o", "-", camera});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, readFile(dir + "/out.pgm"));
    EXPECT_NE(piped.err.find("PSNR"), std::string::npos);  // the summary moves to standard error
    fs::remove_all(dir);
}

TEST(DctimageCli, BasisNeedsNoPicture) {
    const std::string dir = makeTempDir();
    const ProgramRun run = dctimage({"--basis", "basis.png"}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    const Picture p = readPictureFile(dir + "/basis.png");
    EXPECT_EQ(p.pixels, basisPicture().pixels);
    fs::remove_all(dir);
}

TEST(DctimageCli, HelpAndVersion) {
    const ProgramRun help = dctimage({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("man dctimage"), std::string::npos);
    const ProgramRun version = dctimage({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "dctimage (dctdemo) 1.0\n");
}

TEST(DctimageCli, ErrorsLeaveNoFileBehindAndChangeNone) {
    const std::string dir = makeTempDir();
    std::string png = readFile(camera);
    writeFile(dir + "/truncated.png", png.substr(0, png.size() / 3));
    std::string noise;
    for (int i = 0; i < 5000; ++i) noise += static_cast<char>((i * 7919) % 253);
    writeFile(dir + "/noise.bin", noise);
    writeFile(dir + "/short.pgm", "P5\n10 10\n255\nabc");
    writeFile(dir + "/empty.pgm", "P5\n0 10\n255\n");
    writeFile(dir + "/huge.pgm", "P5\n100000 100000\n255\n");
    writeFile(dir + "/bad.txt", "1 2 3\n");
    writeFile(dir + "/out.png", "old picture");
    writeFile(dir + "/diff.png", "old diff");
    const std::string before = listing(dir);

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {{"--frobnicate", camera}, 2, "--frobnicate"},
        {{"-q", "abc", camera}, 2, "--quality"},
        {{"-q", "2185", camera}, 2, "--quality"},
        {{"-q", "-1", camera}, 2, "--quality"},
        {{"--block", "64,0", camera}, 2, "--block 64,0 : hors de l'image, qui a 64 x 64 blocs"},
        {{"--block", "3", camera}, 2, "--block 3 : attendu deux entiers"},
        {{"--sweep", "5:2", camera}, 2, "--sweep 5:2"},
        {{"-o", "out.png"}, 2, "aucune image en entree"},
        {{"-o", "out.png", "missing.png"}, 1, "missing.png : fichier ou dossier introuvable"},
        {{"-o", "out.png", "truncated.png"}, 1, "truncated.png : PNG illisible"},
        {{"-o", "out.png", "noise.bin"}, 1, "noise.bin : format inconnu"},
        {{"-o", "out.png", "short.pgm"}, 1, "short.pgm : donnees tronquees"},
        {{"-o", "out.png", "empty.pgm"}, 1, "empty.pgm : largeur ou hauteur nulle"},
        {{"-o", "out.png", "huge.pgm"}, 1, "huge.pgm : image trop grande (100000 x 100000"},
        {{"-o", "out.png", "bad.txt"}, 1, "bad.txt : 3 nombres au lieu de 64"},
        {{"-o", "out.png", "--steps", "bad.txt", camera}, 1, "bad.txt : 3 nombres au lieu de 64"},
        {{"-o", "out.png", "--diff", "nowhere/diff.png", camera}, 1, "nowhere/diff.png : ecriture impossible"},
        {{"--diff", "diff.png", "-o", "/dev/full", camera}, 1, "/dev/full : ecriture impossible (plus de place"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = dctimage(c.args, dir);
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        EXPECT_EQ(run.status, c.status) << what << run.err;
        EXPECT_EQ(run.out, "") << what;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << what << run.err;
        EXPECT_EQ(run.err.rfind("dctimage: ", 0), 0u) << what << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << what << run.err;
        EXPECT_EQ(listing(dir), before) << what;
    }
    // Standard output on a full disk.
    const ProgramRun full = runProgramArgs(exe, {"--json", camera}, "", dir, "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("sortie standard : ecriture impossible (plus de place"), std::string::npos) << full.err;
    fs::remove_all(dir);
}

TEST(DctimageCli, ReplacesAnExistingFileKeepingItsMode) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/out.pgm", "old");
    ::chmod((dir + "/out.pgm").c_str(), 0640);
    const ProgramRun run = dctimage({"-o", "out.pgm", worked}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st;
    ASSERT_EQ(::stat((dir + "/out.pgm").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(readFile(dir + "/out.pgm").substr(0, 12), "P5\n8 8\n255\n\x90");
    fs::remove_all(dir);
}

}  // namespace
