// dctimage run as a user runs it: the summary and JSON of the worked
// example, --block piped into dctblock, the coding walk, sweeps, threads,
// standard output as a picture, and every class of error, each leaving the
// files that were there as they were and no file behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <tuple>

#include "codec.h"
#include "json.h"
#include "picturefile.h"
#include "readpicture.h"
#include "report.h"
#include "png_maker.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

// These strings are initialised in the order they are written, so examples has to come before
// worked and camera, which are built from it. Several tests hand camera or worked to a run started
// in a temporary directory, so EXAMPLES_DIR has to be a path that holds from any directory.
const std::string exe = DCTIMAGE_EXE;
const std::string examples = EXAMPLES_DIR;
const std::string worked = examples + "/worked/table.txt";
const std::string camera = examples + "/camera.png";

// The arguments go as a vector, one string per argument, so names and values need no quoting. The
// run takes place in dir, which lets a test use short relative names in its arguments and in the
// messages it expects, then read the results back under dir.
ProgramRun dctimage(const std::vector<std::string>& args, const std::string& dir = ".") {
    return runProgramArgs(exe, args, "", dir);
}

// The names in dir, sorted, each with its content.
std::string listing(const std::string& dir) {
    // One string stands for the whole directory, so a single comparison shows a file added,
    // removed, renamed or rewritten.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // directory_iterator gives its entries in no set order, so without the sort two equal
    // directories could give different strings.
    std::sort(names.begin(), names.end());
    std::string out;
    for (const auto& n : names) out += n + "=" + readFile(dir + "/" + n) + ";";
    return out;
}

TEST(DctimageCli, SummaryAndJsonOfTheWorkedExample) {
    const ProgramRun run = dctimage({"-q", "1", worked});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "Image\u00a0: " + worked +
                           ", 8 × 8 pixels, 1 bloc de 8 × 8\n"
                           "Qualité\u00a0: 1 (pas de 2 à 16)\n"
                           "Coefficients non nuls\u00a0: 10 sur 64 (15,6\u202f%)\n"
                           "Taille codée\u00a0: 63 bits (8 octets) au lieu de 512 bits (64 octets), 8,1\u00a0: 1, "
                           "0,984 bit par pixel\n"
                           "Procédé JPEG\u00a0: séquentiel de base (baseline), tous les pas de 1 à 255\n"
                           "PSNR\u00a0: 44,86 dB, erreur maximale\u00a0: 4\n");
    const ProgramRun json = dctimage({"-q", "1", "--json", worked});
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out, "{\"file\":\"" + worked +
                            "\",\"width\":8,\"height\":8,\"blocks\":1,\"quality\":1,\"coefficients\":64,"
                            "\"nonzero\":10,\"psnr_db\":44.857214264815795,\"max_error\":4,\"bits\":63,\"bytes\":8,"
                            "\"bits_per_pixel\":0.984375,\"ratio\":8.126984126984127,\"process\":\"baseline\"}\n");
    // 10 log10(255^2 / (136 / 64)): the squared errors of dctblock's rebuilt block sum to 136.
    // Quality 0 on the flat block gives it back exactly: no PSNR.
    const ProgramRun flat = dctimage({"-q", "0", "--json", examples + "/flat/table.txt"});
    const Json flatJson = Json::parse(flat.out);
    EXPECT_TRUE(flatJson["psnr_db"].is_null()) << flat.out;
    EXPECT_EQ(flatJson["max_error"], 0) << flat.out;
    const ProgramRun steps = dctimage({"--steps", examples + "/jpeg-luminance/table.txt", "--json", worked});
    EXPECT_TRUE(Json::parse(steps.out, nullptr, false)["quality"].is_null()) << steps.out << steps.err;
}

// Two programs are compared on the same pixels: dctimage prints block 3,7 as a table, dctblock
// transforms that table and rebuilds it, and the result has to be the same block of the picture
// that dctimage itself rebuilds at quality 1.
TEST(DctimageCli, BlockPipedIntoDctblockGivesThePicturesBlock) {
    const std::string dir = makeTempDir();
    const ProgramRun block = dctimage({"--block", "3,7", camera});
    ASSERT_EQ(block.status, 0) << block.err;
    writeFile(dir + "/table.txt", block.out);
    const ProgramRun rebuilt = dctimage({"-q", "1", "-o", dir + "/out.pgm", camera});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
    const Picture picture = readPictureFile(dir + "/out.pgm");

    // dctblock runs in dir, where table.txt has just been written, and is given its answers on
    // standard input.
    const ProgramRun shown = runProgram(DCTBLOCK_EXE, "1\n0\n", dir);
    ASSERT_EQ(shown.status, 0);
    const auto at = shown.out.find("Transformation inverse : \n");
    ASSERT_NE(at, std::string::npos);
    // 26 is the length of the heading "Transformation inverse : \n" in bytes, so reading starts at
    // the first number of the matrix. A change to the heading needs a change here too.
    std::istringstream matrix(shown.out.substr(at + 26));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int v = 0;
            matrix >> v;
            // dctblock's values may fall outside 0 to 255 while a picture's samples cannot, hence
            // the clamp before comparing. Block 3,7 starts at pixel 3 x 8 = 24 across and 7 x 8 =
            // 56 down.
            EXPECT_EQ(std::clamp(v, 0, 255), picture.at(24 + x, 56 + y)) << x << "," << y;
        }
    fs::remove_all(dir);
}

TEST(DctimageCli, ExplainTheWorkedExample) {
    const ProgramRun json = dctimage({"-q", "1", "--json", "--explain", "0,0", worked});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json j = Json::parse(json.out);
    auto starts = [](const Json& a, std::vector<int> head) {
        return a.is_array() && a.size() >= head.size() &&
               std::equal(head.begin(), head.end(), a.begin(), [](int x, const Json& y) { return y == x; });
    };
    EXPECT_TRUE(starts(j["coefficients"], {630, 0, -3, -1, 0, 0, 0, 0, -8, -4, -1, -1, 0, 0, 0, 0, -3, -2, 0, 0, 0, 0, 0, 0, -1, 0}))
        << j["coefficients"];
    EXPECT_TRUE(starts(j["zigzag"], {630, 0, -8, -3, -4, -3, -1, -1, -2, -1, 0, 0, 0, -1, 0})) << j["zigzag"];
    EXPECT_EQ(j["dc_shift"], 512);
    EXPECT_EQ(j["coded_dc"], 118);
    EXPECT_EQ(j["dc_diff"], 118);
    const Json& symbols = j["symbols"];
    ASSERT_GE(symbols.size(), 3u) << j;
    EXPECT_EQ(symbols.front(), Json::parse(R"({"kind":"DC","position":0,"run":0,"size":7,"value":118,"code":"11110","extra":"1110110","bits":12})"));
    EXPECT_EQ(symbols[1], Json::parse(R"({"kind":"AC","position":2,"run":1,"size":4,"value":-8,"code":"111110110","extra":"0111","bits":13})"));
    EXPECT_TRUE(std::any_of(symbols.begin(), symbols.end(), [](const Json& sym) {
        return sym["kind"] == "AC" && sym["position"] == 13 && sym["run"] == 3 && sym["size"] == 1 && sym["value"] == -1 &&
               sym["code"] == "111010" && sym["extra"] == "0";
    })) << symbols;
    EXPECT_EQ(symbols.back(), Json::parse(R"({"kind":"EOB","position":64,"run":0,"size":0,"value":0,"code":"1010","extra":"","bits":4})"));
    EXPECT_EQ(j["bits"], 63);
    // dctblock's steps and its rebuilt block ("Transformation inverse"), and their difference.
    EXPECT_TRUE(starts(j["steps"], {2, 3, 4, 5, 6, 7, 8, 9, 3, 4})) << j["steps"];
    EXPECT_TRUE(starts(j["rebuilt"], {139, 144, 150, 153, 153, 153, 154, 155, 144, 148, 154, 156, 155})) << j["rebuilt"];
    EXPECT_TRUE(starts(j["error"], {0, 0, 1, 0, -2, -2, -1, 0, 0, -3, 1, 0, -4})) << j["error"];
    const ProgramRun text = dctimage({"-q", "1", "--explain", "0,0", worked});
    for (const char* part : {"   DC codé = 630 - 512 = 118\n", "C'est le premier bloc\u00a0: il est comparé à 0",
                             "   2        AC 1/4            -8  111110110        0111           13\n",
                             "6. Total\u00a0: 63 bits pour ce bloc, au lieu des 512 bits du bloc brut"})
        EXPECT_NE(text.out.find(part), std::string::npos) << part;
    // A later block is coded against the one before it.
    const ProgramRun later = dctimage({"--json", "--explain", "5,2", camera});
    const ProgramRun before = dctimage({"--json", "--explain", "4,2", camera});
    auto field = [](const std::string& s, const std::string& key) { return Json::parse(s).at(key).get<int>(); };
    EXPECT_EQ(field(later.out, "previous_coded_dc"), field(before.out, "coded_dc"));
    EXPECT_EQ(field(later.out, "dc_diff"), field(later.out, "coded_dc") - field(before.out, "coded_dc"));
}

// The walked block located in the run's .jpg: the file's bits from
// file_bits[0] to file_bits[1], once the zero byte stuffed after each 0xFF
// of the coded data is left out, are the block's code words and extra bits
// one after the other; the span counts the stuffed bytes it crosses.
TEST(DctimageCli, ExplainLocatesTheBlockInItsFile) {
    const std::string dir = makeTempDir();
    int stuffed = 0;
    struct Case {
        std::vector<std::string> args;
        int blocks;
    } cases[] = {
        {{"-q", "1", camera}, 24},
        {{"-q", "2", "--colour", "420", "--component", "Cb", examples + "/coffee.png"}, 6},
        {{"-q", "3", "--colour", "422", "--optimize", examples + "/coffee.png"}, 6},
    };
    for (const Case& c : cases)
        for (int b = 0; b < c.blocks; ++b) {
            std::vector<std::string> args = c.args;
            for (const char* a : {"--json", "--jpeg", "f.jpg", "--explain"}) args.push_back(a);
            args.push_back(std::to_string(3 + b) + ",5");
            const ProgramRun run = dctimage(args, dir);
            ASSERT_EQ(run.status, 0) << run.err;
            const Json j = Json::parse(run.out);
            const std::string file = readFile(dir + "/f.jpg");
            std::string want;
            for (const Json& sym : j["symbols"]) want += sym["code"].get<std::string>() + sym["extra"].get<std::string>();
            const std::uint64_t from = j["file_bits"][0], to = j["file_bits"][1];
            std::string got;
            for (std::uint64_t bit = from; bit < to; ++bit) {
                const std::size_t byte = bit / 8;
                if (byte > 0 && file[byte] == '\0' && file[byte - 1] == '\xFF') {  // a stuffed byte
                    stuffed += bit % 8 == 0;
                    continue;
                }
                got += (static_cast<unsigned char>(file[byte]) >> (7 - bit % 8) & 1) ? '1' : '0';
            }
            EXPECT_EQ(got, want) << run.out;
            EXPECT_EQ(j["file_markers"].back()["marker"], "EOI");
            // The same span from the file alone, as --inspect --explain reads it.
            std::vector<std::string> inspect = {"--inspect", "--json", "--explain", args.back(), "f.jpg"};
            if (j.contains("component")) inspect.insert(inspect.begin(), {"--component", j["component"].get<std::string>()});
            const ProgramRun stored = dctimage(inspect, dir);
            ASSERT_EQ(stored.status, 0) << stored.err;
            EXPECT_EQ(Json::parse(stored.out)["file_bits"], j["file_bits"]) << stored.out;
        }
    EXPECT_GT(stuffed, 0) << "no block's span crossed a stuffed byte";
    const ProgramRun text = dctimage({"-q", "1", "--jpeg", "t.jpg", "--explain", "3,5", camera}, dir);
    EXPECT_NE(text.out.find("Dans le fichier .jpg\u00a0: du bit "), std::string::npos) << text.out;
    fs::remove_all(dir);
}

// The block's DCT before quantisation: the same at every quality, and
// each quantised coefficient is it divided by its step and rounded, as
// pix2DCTquant divides it.
TEST(DctimageCli, ExplainGivesTheDctBeforeQuantisation) {
    // The walks are kept so that they can be compared with one another: the same block at three
    // qualities, with three different step tables.
    std::vector<Json> walks;
    for (const char* q : {"1", "9", "40"}) {
        const ProgramRun run = dctimage({"-q", q, "--json", "--explain", "0,0", worked});
        ASSERT_EQ(run.status, 0) << run.err;
        walks.push_back(Json::parse(run.out));
    }
    for (const Json& w : walks) {
        // Compared with exact equality: the transform comes before the quality plays any part, so
        // even the last digit has to be the same.
        EXPECT_EQ(w["dct"], walks[0]["dct"]);
        // Adding 0.5 and taking the floor rounds halves upwards, for negative values too: 2.5
        // gives 3 but -2.5 gives -2, where std::round would give -3. For the DC at quality 1,
        // 1259.625 / 2 + 0.5 is 630.3, hence 630.
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(w["coefficients"][k].get<int>(),
                      static_cast<int>(std::floor(w["dct"][k].get<double>() / w["steps"][k].get<double>() + 0.5)))
                << k;
    }
    // --keep N: the block from its first N coefficients; all 64 give the
    // rebuilt block, the DC alone a flat one, none zero.
    for (const int keep : {0, 1, 10, 64}) {
        // The walk has both the quantised rebuild ("rebuilt") and the partial one ("kept"), so one
        // run is enough to compare them.
        const ProgramRun run = dctimage({"-q", "1", "--json", "--explain", "0,0", "--keep", std::to_string(keep), worked});
        ASSERT_EQ(run.status, 0) << run.err;
        const Json w = Json::parse(run.out);
        if (keep == 64) {
            EXPECT_EQ(w["kept"], w["rebuilt"]);
        }
        for (int k = 0; k < 64; ++k) {
            // The DC is a constant over the block, so with no other coefficient the 64 values are
            // equal. With none at all they are equal too, and the check on the first one below
            // then settles the rest as 0.
            if (keep <= 1) {
                EXPECT_EQ(w["kept"][k], w["kept"][0]) << keep;
            }
            // The sign matters: the error is the rebuilt value less the original, so a positive
            // one means that the block came out too bright.
            EXPECT_EQ(w["kept_error"][k].get<int>(), w["kept"][k].get<int>() - w["pixels"][k].get<int>());
        }
        // The pixels are transformed without taking 128 off first, so a block with no coefficients
        // is 0 and not mid-grey.
        if (keep == 0) {
            EXPECT_EQ(w["kept"][0], 0);
        }
    }
    // --keep has a meaning only with the walk of a block, and a block has 64 coefficients: without
    // --explain, or with 65, the command line is refused with status 2.
    EXPECT_EQ(dctimage({"--keep", "3", worked}).status, 2);
    EXPECT_EQ(dctimage({"--explain", "0,0", "--keep", "65", worked}).status, 2);
    EXPECT_EQ(walks[0]["dct"][0].get<double>(), 1259.625);  // the DC: the sum of the 64 pixels / 8, 10 077 / 8
}

// The number of threads may change the time taken but no byte of the output, for a sweep as for a
// single run that writes files.
TEST(DctimageCli, SweepLinesEqualSingleRunsWhateverTheThreads) {
    const ProgramRun sweep = dctimage({"--sweep", "3:6", "--json", "-j", "1", camera});
    ASSERT_EQ(sweep.status, 0) << sweep.err;
    // Each single run prints one JSON line with its newline, so joining the runs in order of
    // quality gives what the sweep should print. The singles use 3 threads and the sweep 1, which
    // checks the threads at the same time.
    std::string singles;
    for (int q = 3; q <= 6; ++q) singles += dctimage({"-q", std::to_string(q), "--json", "-j", "3", camera}).out;
    EXPECT_EQ(sweep.out, singles);
    // 16 threads for 4 qualities: having more threads than points must neither reorder nor repeat
    // the lines.
    EXPECT_EQ(dctimage({"--sweep", "3:6", "--json", "-j", "16", camera}).out, sweep.out);

    const std::string dir = makeTempDir();
    std::string first;
    for (const char* threads : {"1", "2", "9"}) {
        // A directory for each thread count keeps the listings apart, and the relative names make
        // the printed text the same whichever directory the run is in.
        const std::string sub = dir + "/" + threads;
        fs::create_directory(sub);
        const ProgramRun run =
            dctimage({"-j", threads, "-q", "4", "-o", "out.png", "--diff", "diff.pgm", "--jpeg", "out.jpg", camera}, sub);
        ASSERT_EQ(run.status, 0) << run.err;
        // Joins what was printed with the names and bytes of the three files written, so a
        // difference in any of them shows.
        const std::string all = run.out + listing(sub);
        // The run with one thread is the reference for those with 2 and 9.
        if (first.empty()) first = all;
        EXPECT_EQ(all, first) << threads << " threads";
    }
    fs::remove_all(dir);
}

TEST(DctimageCli, PictureOnStandardOutput) {
    const std::string dir = makeTempDir();
    const ProgramRun file = dctimage({"-q", "2", "-o", dir + "/out.pgm", camera});
    // With "-" there is no extension to choose a format from; the bytes have to be those of the
    // PGM file.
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
    // PNG loses nothing, so the pixels read back have to be exactly those that the library's own
    // function makes.
    EXPECT_EQ(p.pixels, basisPicture().pixels);
    fs::remove_all(dir);
}

TEST(DctimageCli, HelpAndVersion) {
    const ProgramRun help = dctimage({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("man dctimage"), std::string::npos);
    // Pins the column alignment as well as the words, since the spaces are part of the text
    // searched for.
    EXPECT_NE(help.out.find("  -h,--help                 affiche cette aide\n"), std::string::npos) << help.out;
    // These are words that CLI11 puts in its help by default. Finding one would mean that a
    // heading, a type name or a description was left in English.
    for (const char* english : {"Print", "Display", "Excludes", "Positionals", "Usage:", "TEXT", "INT"})
        EXPECT_EQ(help.out.find(english), std::string::npos) << english;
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
    // A colour JPEG's header claiming 65500 × 65500 pixels, one scan of ten bytes.
    const std::string tables = std::string("\xFF\xDB\x00\x43\x00", 5) + std::string(64, '\x01') +
                               std::string("\xFF\xC4\x00\x14\x00\x01", 6) + std::string(16, '\0');
    writeFile(dir + "/big.jpg", std::string("\xFF\xD8", 2) + tables +
                                    std::string("\xFF\xC0\x00\x11\x08\xFF\xDC\xFF\xDC\x03\x01\x11\x00\x02\x11\x00\x03\x11\x00", 19) +
                                    std::string("\xFF\xDA\x00\x0C\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 14) +
                                    std::string(10, '\0') + std::string("\xFF\xD9", 2));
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
        {{"-q", "abc", camera}, 2, "--quality\u00a0: «\u202fabc\u202f» n'est pas un entier de 0 à 2\u202f184"},
        {{"-q", "5", "--steps", "bad.txt", camera}, 2, "--steps et -q s'excluent"},
        {{"--block", "1,1", "--explain", "1,1", camera}, 2, "--block, --explain et --sweep s'excluent"},
        {{"--optimize", "--block", "1,1", camera}, 2, "--optimize demande un codage"},
        {{"-q"}, 2, "--quality\u00a0: valeur manquante"},
        {{"-q", "5", "-q", "6", camera}, 2, "--quality\u00a0: donnée plus d'une fois"},
        {{camera, "extra"}, 2, "argument inattendu\u00a0: extra"},
        {{"--gain", "0", camera}, 2, "--gain\u00a0: «\u202f0\u202f» n'est pas un entier de 1 à 255"},
        {{"-q", "2185", camera}, 2, "--quality"},
        {{"-q", "-1", camera}, 2, "--quality"},
        {{"--block", "64,0", camera}, 2, "--block 64,0\u00a0: hors de l'image, qui a 64 × 64 blocs"},
        {{"--block", "3", camera}, 2, "--block 3\u00a0: attendu deux entiers"},
        // Ten digits and more: what is said of a number is true of it.
        {{"--block", "1073741823,0", camera}, 2, "--block 1073741823,0\u00a0: hors de l'image, qui a 64 × 64 blocs"},
        {{"--block", "99999999999,0", camera}, 2, "--block 99999999999,0\u00a0: «\u202f99999999999\u202f» n'est pas un entier de 0 à 2\u202f147\u202f483\u202f647"},
        {{"-j", "0000000000000", camera}, 2, "--threads\u00a0: «\u202f0000000000000\u202f» n'est pas un entier de 1 à 1\u202f024"},
        {{"--sweep", "5:2", camera}, 2, "--sweep 5:2"},
        {{"-o", "out.png"}, 2, "aucune image en entrée"},
        {{"-o", "out.png", "missing.png"}, 1, "missing.png\u00a0: fichier ou dossier introuvable"},
        {{"-o", "out.png", "truncated.png"}, 1, "truncated.png\u00a0: PNG illisible"},
        {{"-o", "out.png", "noise.bin"}, 1, "noise.bin\u00a0: format inconnu"},
        {{"-o", "out.png", "short.pgm"}, 1, "short.pgm\u00a0: données tronquées"},
        {{"-o", "out.png", "empty.pgm"}, 1, "empty.pgm\u00a0: largeur ou hauteur nulle"},
        {{"-o", "out.png", "huge.pgm"}, 1, "huge.pgm\u00a0: image trop grande (100\u202f000 × 100\u202f000"},
        {{"-o", "out.png", "big.jpg"}, 1, "big.jpg\u00a0: image trop grande (65\u202f500 × 65\u202f500"},
        // The damaged copy that cannot be read, not the file made from it.
        {{"--damage", "0,0", "--decoded", "out.png", camera}, 1, "dctimage: le .jpg abîmé (l'octet 0 changé)\u00a0: JPEG illisible"},
        {{"-o", "out.png", "bad.txt"}, 1, "bad.txt\u00a0: 3 nombres au lieu de 64"},
        {{"-o", "out.png", "--steps", "bad.txt", camera}, 1, "bad.txt\u00a0: 3 nombres au lieu de 64"},
        {{"-o", "out.png", "--diff", "nowhere/diff.png", camera}, 1, "nowhere/diff.png\u00a0: écriture impossible"},
        {{"--diff", "diff.png", "-o", "/dev/full", camera}, 1, "/dev/full\u00a0: écriture impossible (plus de place"},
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
    EXPECT_NE(full.err.find("sortie standard\u00a0: écriture impossible (plus de place"), std::string::npos) << full.err;
    fs::remove_all(dir);
}

// Writing over a file must not change who may read it. Mode 0640 is neither 0600 nor 0644, the
// modes that a newly created file would commonly have, so a match shows that the old mode was
// carried over.
TEST(DctimageCli, ReplacesAnExistingFileKeepingItsMode) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/out.pgm", "old");
    ::chmod((dir + "/out.pgm").c_str(), 0640);
    const ProgramRun run = dctimage({"-o", "out.pgm", worked}, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat st;
    ASSERT_EQ(::stat((dir + "/out.pgm").c_str(), &st), 0);
    // st_mode also holds the type of the file; the mask leaves the nine permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // 11 bytes of header, then the first rebuilt pixel, 0x90 or 144. This shows that the old text
    // is gone and that samples follow the header directly.
    EXPECT_EQ(readFile(dir + "/out.pgm").substr(0, 12), "P5\n8 8\n255\n\x90");
    fs::remove_all(dir);
}

TEST(DctimageCli, SizeLineProcessAndColour) {
    const std::string dir = makeTempDir();
    // One pixel: one byte of bits, in the singular, and the ratio of the bits.
    writeFile(dir + "/one.pgm", std::string("P5 1 1 255 \x80", 12));
    const ProgramRun tiny = dctimage({"-q", "0", "one.pgm"}, dir);
    EXPECT_NE(tiny.out.find("Taille codée\u00a0: 6 bits (1 octet) au lieu de 8 bits (1 octet), 1,3\u00a0: 1, "), std::string::npos)
        << tiny.out;
    // Quality 17 has a step of 256: extended sequential.
    const ProgramRun q16 = dctimage({"-q", "16", camera});
    const ProgramRun q17 = dctimage({"-q", "17", camera});
    EXPECT_NE(q16.out.find("Procédé JPEG\u00a0: séquentiel de base (baseline), tous les pas de 1 à 255\n"), std::string::npos);
    EXPECT_NE(q17.out.find("Procédé JPEG\u00a0: séquentiel étendu (extended), un pas dépasse 255"), std::string::npos);
    EXPECT_EQ(Json::parse(dctimage({"-q", "17", "--json", camera}).out)["process"], "extended");
    // A colour picture coded grey says so; a grey one does not.
    writeFile(dir + "/rgb.png", makePng(2, 1, PNG_COLOR_TYPE_RGB, 8, {255, 0, 0, 10, 200, 30}));
    const std::string colourLine =
        "Couleur\u00a0: l'image est en couleur\u202f; seule sa luminance Y est codée, en gris (--colour pour la coder "
        "en couleur)\n";
    EXPECT_NE(dctimage({"rgb.png"}, dir).out.find(colourLine), std::string::npos);
    EXPECT_EQ(q16.out.find("Couleur"), std::string::npos);
    fs::remove_all(dir);
}

TEST(DctimageCli, BlockAsJson) {
    const ProgramRun json = dctimage({"--block", "0,0", "--json", worked});
    EXPECT_EQ(json.status, 0);
    // The prefix is checked on its own first, so a wrong key shows more clearly than in the
    // comparison of the whole line.
    EXPECT_EQ(json.out.rfind("{\"block\":[0,0],\"pixels\":[", 0), 0u) << json.out;
    // The expected JSON is made from the text form of the same block: newlines become spaces,
    // spaces become commas, and the comma left by the last newline is dropped. "12 13\n14 15\n"
    // would give "12,13,14,15". This relies on exactly one separator between numbers.
    std::string table = dctimage({"--block", "0,0", worked}).out;
    std::replace(table.begin(), table.end(), '\n', ' ');
    std::replace(table.begin(), table.end(), ' ', ',');
    EXPECT_EQ(json.out, "{\"block\":[0,0],\"pixels\":[" + table.substr(0, table.size() - 1) + "]}\n");
}

// The picture written by --diff is recomputed here from the original and the rebuilt picture,
// pixel by pixel.
TEST(DctimageCli, ErrorPictureGain) {
    const std::string dir = makeTempDir();
    ASSERT_EQ(dctimage({"-q", "1", "-o", "r.pgm", "--diff", "d.pgm", "--gain", "16", camera}, dir).status, 0);
    const Picture original = readPictureFile(camera), rebuilt = readPictureFile(dir + "/r.pgm"),
                  error = readPictureFile(dir + "/d.pgm");
    // Mid-grey, 128, means no error. With a gain of 16 an error of 1 gives 144 and one of -1 gives
    // 112; from 8 upwards, 128 + 128 = 256 is cut to 255, and -8 already gives 0.
    for (std::size_t i = 0; i < error.pixels.size(); ++i)
        ASSERT_EQ(error.pixels[i], std::clamp(128 + 16 * (rebuilt.pixels[i] - original.pixels[i]), 0, 255)) << i;
    fs::remove_all(dir);
}

// Names that are not UTF-8 and bytes that a terminal would act on.
// A number with leading zeros is the decimal number (CLI11 alone would
// read -q 010 in octal, 8, and refuse -j 09).
TEST(DctimageCli, LeadingZerosAreDecimal) {
    // The JSON holds the quality itself besides its results, so a value read in octal would show
    // in the comparison.
    EXPECT_EQ(dctimage({"--json", "-q", "010", camera}).out, dctimage({"--json", "-q", "10", camera}).out);
    const ProgramRun nine = dctimage({"--json", "-j", "09", camera});
    EXPECT_EQ(nine.status, 0) << nine.err;
}

// --dct-keep N: the block rebuilt from its first N DCT terms before
// quantisation, against the transform computed here in long double with
// the C library's cosines (an independent computation): forward, the
// first N terms of the zig-zag kept, inverse, rounded. 64 terms give the
// block back; --keep still rebuilds from the quantised coefficients.
TEST(DctimageCli, DctKeepRebuildsFromTheTermsBeforeQuantisation) {
    const long double pi = 3.141592653589793238462643383279502884L;
    // The usual DCT normalisation: the zero frequency is weighted by 1 / sqrt(2). For the DC the
    // factor C(0) C(0) / 4 is then 1 / 8, so it is the sum of the 64 pixels divided by 8.
    auto C = [](int k) { return k == 0 ? 1.0L / std::sqrt(2.0L) : 1.0L; };
    for (const std::string block : {"3,7", "20,33", "0,0"})
        for (int n : {0, 1, 5, 20, 64}) {
            // Both rebuilds are asked for at once, --dct-keep before quantisation and --keep 64
            // after it, so the two can be told apart in a single answer.
            const ProgramRun run = dctimage({"-q", "8", "--explain", block, "--dct-keep", std::to_string(n), "--keep", "64",
                                             "--json", camera});
            ASSERT_EQ(run.status, 0) << run.err;
            const Json j = Json::parse(run.out);
            // zigzag_order gives, for each position along the zig-zag, the index in the block
            // counted row by row. The pixels come from the walk too, so the sums below start from
            // the same block as the program.
            const auto pixels = j["pixels"].get<std::vector<int>>(), order = j["zigzag_order"].get<std::vector<int>>();
            // F is stored row by row with v, the vertical frequency, choosing the row, which is
            // the layout that zigzag_order refers to.
            long double F[64] = {};
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) {
                    long double sum = 0;
                    for (int y = 0; y < 8; ++y)
                        for (int x = 0; x < 8; ++x)
                            sum += pixels[static_cast<std::size_t>(y * 8 + x)] * std::cos((2 * x + 1) * u * pi / 16) *
                                   std::cos((2 * y + 1) * v * pi / 16);
                    F[v * 8 + u] = C(u) * C(v) / 4 * sum;
                }
            long double kept[64] = {};
            // Copies the first n terms to their own places and leaves the others at 0. With n = 0
            // nothing is copied and the block rebuilt is all zeros.
            for (int i = 0; i < n; ++i) kept[order[static_cast<std::size_t>(i)]] = F[order[static_cast<std::size_t>(i)]];
            std::vector<int> want(64);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    long double sum = 0;
                    for (int v = 0; v < 8; ++v)
                        for (int u = 0; u < 8; ++u)
                            sum += C(u) * C(v) * kept[v * 8 + u] * std::cos((2 * x + 1) * u * pi / 16) *
                                   std::cos((2 * y + 1) * v * pi / 16);
                    // Rounded with halves upwards and not clamped: a block made from few terms may
                    // go below 0 or above 255, and dct_kept has to give the value as computed.
                    want[static_cast<std::size_t>(y * 8 + x)] = static_cast<int>(std::floor(sum / 4 + 0.5L));
                }
            EXPECT_EQ(j["dct_keep"], n);
            EXPECT_EQ(j["dct_kept"].get<std::vector<int>>(), want) << block << " " << n;
            // With all 64 terms and no quantisation the inverse undoes the forward transform, and
            // rounding removes the tiny error of the arithmetic.
            if (n == 64) {
                EXPECT_EQ(j["dct_kept"].get<std::vector<int>>(), pixels);
                // The quantised rebuild at quality 8 is not the block: --keep kept its meaning.
                EXPECT_NE(j["kept"].get<std::vector<int>>(), pixels);
            }
        }
    // Without a block to explain there is nothing to rebuild, so the option alone is refused, here
    // with the exact message.
    const ProgramRun alone = dctimage({"--dct-keep", "5", camera});
    EXPECT_EQ(alone.status, 2);
    EXPECT_EQ(alone.err, "dctimage: --dct-keep demande --explain X,Y (et une image à coder)\n");
}

// --exercise: the block's questions, in the chain's order, their answers
// the walk's own numbers (the first AC coefficient not 0 in the zig-zag,
// its symbol, its bits); a flat block has no AC symbol to ask about; the
// sheet's text carries each question and its answer; alone, refused.
TEST(DctimageCli, ExercisesAskTheWalksNumbers) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/flat.pgm", "P5\n8 8\n255\n" + std::string(64, '\x60'));
    for (const auto& [picture, block, kinds] :
         {std::tuple{camera, "20,20", "dc ac zigzag symbol dc_diff bits total"}, std::tuple{dir + "/flat.pgm", "0,0", "dc ac zigzag dc_diff total"}}) {
        const ProgramRun run = dctimage({"-q", "8", "--explain", block, "--exercise", "--json", picture});
        ASSERT_EQ(run.status, 0) << run.err;
        const Json j = Json::parse(run.out);
        std::string asked;
        std::map<std::string, std::string> answer;
        for (const Json& q : j["exercises"]) {
            asked += (asked.empty() ? "" : " ") + q["kind"].get<std::string>();
            answer[q["kind"]] = q["answer"];
        }
        EXPECT_EQ(asked, kinds) << picture;
        const auto coeffs = j["coefficients"].get<std::vector<int>>(), order = j["zigzag_order"].get<std::vector<int>>();
        std::size_t place = 1;
        while (place < 63 && coeffs[static_cast<std::size_t>(order[place])] == 0) ++place;
        if (coeffs[static_cast<std::size_t>(order[place])] == 0) place = 1;
        EXPECT_EQ(answer["dc"], std::to_string(coeffs[0]));
        EXPECT_EQ(answer["ac"], std::to_string(coeffs[static_cast<std::size_t>(order[place])]));
        EXPECT_EQ(answer["zigzag"], std::to_string(place));
        EXPECT_EQ(answer["dc_diff"], std::to_string(j["dc_diff"].get<int>()));
        EXPECT_EQ(answer["total"], std::to_string(j["bits"].get<int>()));
        for (const Json& sym : j["symbols"])
            if (sym["kind"] == "AC" && sym["position"] == place) {
                EXPECT_EQ(answer["symbol"], std::to_string(sym["run"].get<int>()) + "/" + std::to_string(sym["size"].get<int>()));
                EXPECT_EQ(answer["bits"], sym["code"].get<std::string>() + sym["extra"].get<std::string>());
            }
        const ProgramRun sheet = dctimage({"-q", "8", "--explain", block, "--exercise", picture});
        ASSERT_EQ(sheet.status, 0) << sheet.err;
        for (const Json& q : j["exercises"]) {
            EXPECT_NE(sheet.out.find(q["question"].get<std::string>()), std::string::npos) << sheet.out;
            EXPECT_NE(sheet.out.find(q["working"].get<std::string>()), std::string::npos) << sheet.out;
        }
    }
    const ProgramRun alone = dctimage({"--exercise", camera});
    EXPECT_EQ(alone.status, 2);
    EXPECT_EQ(alone.err, "dctimage: --exercise demande --explain X,Y (et une image à coder)\n");
}

// The rate in French: "bit" in the plural from 2 on, as the number is
// written (the summary, the inspection and the curve's points share it).
TEST(DctimageCli, BitsPerPixelInTheFrenchPlural) {
    const struct {
        double bpp;
        const char* text;
    } cases[] = {
        {0, "0,000 bit par pixel"},        {0.884, "0,884 bit par pixel"}, {1.083, "1,083 bit par pixel"},
        {1.9994, "1,999 bit par pixel"},   {1.9996, "2,000 bits par pixel"}, {4.662, "4,662 bits par pixel"},
    };
    for (const auto& c : cases) EXPECT_EQ(perPixel(c.bpp), c.text) << c.bpp;
    EXPECT_NE(dctimage({"-q", "0", camera}).out.find(" bits par pixel\n"), std::string::npos);
    EXPECT_NE(dctimage({"--inspect", examples + "/rocket.jpg"}).out.find("Taille\u00a0: 3,294 bits par pixel, "), std::string::npos);
    EXPECT_NE(dctimage({"-q", "9", camera}).out.find(" bit par pixel\n"), std::string::npos);
}

// --crop and --scale: the whole picture at scale 1 is the picture itself;
// a PGM view holds the pixels of the PNG view; the .jpg is untouched.
TEST(DctimageCli, CropAndScaleApplyToEveryPictureWritten) {
    const std::string dir = makeTempDir();
    ASSERT_EQ(dctimage({"-q", "7", "-o", "full.png", "--jpeg", "full.jpg", camera}, dir).status, 0);
    ASSERT_EQ(dctimage({"-q", "7", "--crop", "0,0,512,512", "--scale", "1", "-o", "same.png", camera}, dir).status, 0);
    EXPECT_EQ(readFile(dir + "/same.png"), readFile(dir + "/full.png"));
    const ProgramRun views = dctimage({"-q", "7", "--crop", "17,9,101,77", "--scale", "3", "-o", "v.png", "--diff", "d.pgm",
                                       "--decoded", "dec.png", "--jpeg", "v.jpg", camera}, dir);
    ASSERT_EQ(views.status, 0) << views.err;
    ASSERT_EQ(dctimage({"-q", "7", "--crop", "17,9,101,77", "--scale", "3", "-o", "v.pgm", camera}, dir).status, 0);
    const Picture png = readPictureFile(dir + "/v.png"), pgm = readPictureFile(dir + "/v.pgm");
    EXPECT_EQ(png.width, 34);
    EXPECT_EQ(png.height, 26);
    EXPECT_TRUE(png.pixels == pgm.pixels);
    EXPECT_EQ(readPictureFile(dir + "/d.pgm").width, 34);
    EXPECT_EQ(readPictureFile(dir + "/dec.png").height, 26);
    EXPECT_EQ(readFile(dir + "/v.jpg"), readFile(dir + "/full.jpg"));
    const ProgramRun outside = dctimage({"--crop", "500,0,13,1", "-o", "x.png", camera}, dir);
    EXPECT_EQ(outside.status, 2);
    EXPECT_EQ(outside.err, "dctimage: --crop 500,0,13,1\u00a0: hors de l'image, qui a 512 × 512 pixels\n");
    fs::remove_all(dir);
}

// Each number of a region, size or count at its largest: a clean refusal
// at once (a region's end is not wrapped round an int), or a picture.
TEST(DctimageCli, LargestValuesOfEachParameter) {
    const std::string dir = makeTempDir();
    const std::string intMax = std::to_string(std::numeric_limits<int>::max());
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"--crop", "1073741824,0,1073741824,1", "-o", "c.png"}, 2,
         "--crop 1073741824,0,1073741824,1\u00a0: hors de l'image, qui a 512 × 512 pixels"},
        {{"--crop", "100,100," + intMax + ",1", "-o", "c.png"}, 2,
         "--crop 100,100," + intMax + ",1\u00a0: hors de l'image, qui a 512 × 512 pixels"},
        {{"--crop", "0,1073741824,1,1073741824", "-o", "c.png"}, 2,
         "--crop 0,1073741824,1,1073741824\u00a0: hors de l'image, qui a 512 × 512 pixels"},
        {{"--crop", intMax + "," + intMax + "," + intMax + "," + intMax, "--diff", "c.png"}, 2,
         "--crop " + intMax + "," + intMax + "," + intMax + "," + intMax + "\u00a0: hors de l'image, qui a 512 × 512 pixels"},
        {{"--crop", "2147483648,0,1,1", "-o", "c.png"}, 2,
         "--crop 2147483648,0,1,1\u00a0: «\u202f2147483648\u202f» n'est pas un entier de 0 à 2\u202f147\u202f483\u202f647"},
        {{"--scale", "65535", "--crop", "511,511,1,1", "-o", "c.png"}, 0, ""},
        {{"--scale", "65535", "-o", "c.png"}, 0, ""},
        {{"--scale", "65536", "-o", "c.png"}, 2, "--scale\u00a0: «\u202f65536\u202f» n'est pas un entier de 1 à 65\u202f535"},
        {{"--gain", "255", "--diff", "c.png"}, 0, ""},
        {{"--gain", "256", "--diff", "c.png"}, 2, "--gain\u00a0: «\u202f256\u202f» n'est pas un entier de 1 à 255"},
        {{"--block", intMax + "," + intMax}, 2,
         "--block " + intMax + "," + intMax + "\u00a0: hors de l'image, qui a 64 × 64 blocs (de 0,0 à 63,63)"},
        {{"--pixel", intMax + ",0"}, 2, "--pixel " + intMax + ",0\u00a0: hors de l'image, qui a 512 × 512 pixels"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(camera);
        const auto start = std::chrono::steady_clock::now();
        const ProgramRun run = dctimage(args, dir);
        EXPECT_EQ(run.status, c.status) << c.args[1] << run.err;
        EXPECT_EQ(run.err, c.err.empty() ? "" : "dctimage: " + c.err + "\n") << c.args[1];
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.args[1];
    }
    // A view of one pixel: the whole picture's mean, rounded.
    ASSERT_EQ(dctimage({"--scale", "65535", "-q", "0", "-o", "one.png", camera}, dir).status, 0);
    EXPECT_EQ(readPictureFile(dir + "/one.png").width, 1);
    fs::remove_all(dir);
}

// --scan-pictures writes each picture as it is made: a script of 66 scans
// holds one picture at a time, not 66 (each 720 kB of R, G, B here; the
// same rule took a 12-megapixel picture from 3.2 GB to 343 MB).
TEST(DctimageCli, ScanPicturesAreWrittenAsTheyAreMade) {
    const std::string dir = makeTempDir();
    // The script has one scan for the DC of the three components, then 63 that bring one luminance
    // coefficient each, then one for each chroma component: 1 + 63 + 2 = 66.
    std::string script = "0 1 2: 0-0, 0, 0;";
    for (int k = 1; k < 64; ++k) script += " 0: " + std::to_string(k) + "-" + std::to_string(k) + ", 0, 0;";
    writeFile(dir + "/many.scans", script + " 1: 1-63, 0, 0; 2: 1-63, 0, 0;");
    const std::string coffee = examples + "/coffee.png";
    // The largest child so far: the run without pictures first, then with.
    ASSERT_EQ(dctimage({"--colour", "444", "--scans", "many.scans", "--json", coffee}, dir).status, 0);
    // For RUSAGE_CHILDREN, ru_maxrss is the peak memory of the largest child waited for so far, in
    // kB on Linux. It can rise but not fall, so the smaller run has to be measured first.
    rusage without{};
    getrusage(RUSAGE_CHILDREN, &without);
    const ProgramRun shots = dctimage({"--colour", "444", "--scans", "many.scans", "--scan-pictures", "p", coffee}, dir);
    ASSERT_EQ(shots.status, 0) << shots.err;
    rusage with{};
    getrusage(RUSAGE_CHILDREN, &with);
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer's quarantine keeps what is freed: no measure of what is held
    // Holding the 66 pictures would take about 66 x 720 kB = 47.5 MB, well over the 16 MB allowed,
    // while one at a time fits easily.
    EXPECT_LT(with.ru_maxrss - without.ru_maxrss, 16 * 1024) << "kB more with the 66 pictures";
#endif
    // The pictures are numbered from 1, one for each scan, so the 66th exists and a 67th does not.
    EXPECT_TRUE(fs::exists(dir + "/p66.png"));
    EXPECT_FALSE(fs::exists(dir + "/p67.png"));
    fs::remove_all(dir);
}

TEST(DctimageCli, AnyNameGivesValidJsonAndSvgAndPrintableMessages) {
    const std::string dir = makeTempDir();
    fs::copy_file(worked, dir + "/caf\xe9.txt");
    const ProgramRun json = dctimage({"--json", "caf\xe9.txt"}, dir);
    // U+FFFD, as UTF-8 (the JSON writer leaves non-ASCII characters unescaped).
    EXPECT_EQ(json.out.rfind("{\"file\":\"caf\xEF\xBF\xBD.txt\",", 0), 0u) << json.out;
    writeFile(dir + "/out.json", json.out);
    ASSERT_EQ(dctimage({"--sweep", "0:3", "--plot", "p.svg", "caf\xe9.txt"}, dir).status, 0);
    EXPECT_NE(readFile(dir + "/p.svg").find("caf&#xFFFD;.txt"), std::string::npos);
    // Read back by real parsers: Python's (when the machine has Python).
    const ProgramRun parsed = runProgramArgs(
        "/usr/bin/env",
        {"python3", "-c",
         "import json, xml.dom.minidom; json.load(open('out.json')); xml.dom.minidom.parse('p.svg'); print('ok')"},
        "", dir);
    if (parsed.status != 127) {
        EXPECT_EQ(parsed.out, "ok\n") << parsed.err;
    }

    writeFile(dir + "/esc.txt", "1 2 \x1b[31mred 4\n");
    writeFile(dir + "/nul.txt", std::string("1 \0x 3\n", 7));
    EXPECT_EQ(dctimage({"esc.txt"}, dir).err,
              "dctimage: esc.txt\u00a0: «\u202f\\x1B[31mred\u202f» n'est pas un entier (nombre 3 du fichier)\n");
    EXPECT_EQ(dctimage({"nul.txt"}, dir).err, "dctimage: nul.txt\u00a0: «\u202f\\x00x\u202f» n'est pas un entier (nombre 2 du fichier)\n");
    writeFile(dir + "/p2.pgm", "P2 2 1 255 7 y\n");
    EXPECT_EQ(dctimage({"p2.pgm"}, dir).err, "dctimage: p2.pgm\u00a0: échantillon 2\u00a0: pas un nombre («\u202fy\u202f»)\n");
    // Bytes of no UTF-8 character, and the C1 controls (CSI, 9B), shown by
    // their codes; French letters as they are.
    const struct {
        std::string token, shown;
    } bytes[] = {{"\x89PNG", "\\x89PNG"}, {"\xC2\x9B" "31m", "\\xC2\\x9B31m"}, {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
                 {"\xED\xA0\x80", "\\xED\\xA0\\x80"}, {"é\xC3", "é\\xC3"}, {"€", "€"},
                 {"a\u202Eb", "a\\xE2\\x80\\xAEb"}};  // a right-to-left override
    for (const auto& b : bytes) {
        writeFile(dir + "/bytes.txt", "1 " + b.token + " 3\n");
        EXPECT_EQ(dctimage({"bytes.txt"}, dir).err,
                  "dctimage: bytes.txt\u00a0: «\u202f" + b.shown + "\u202f» n'est pas un entier (nombre 2 du fichier)\n");
    }
    fs::remove_all(dir);
}

TEST(DctimageCli, EncoderFailuresNameTheirFile) {
    const std::string dir = makeTempDir();
    writeFile(dir + "/wide.pgm", "P5 65501 1 255\n" + std::string(65501, '\x40'));
    for (const char* threads : {"1", "2"}) {
        const ProgramRun run = dctimage({"-j", threads, "--jpeg", "wide.jpg", "wide.pgm"}, dir);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err.rfind("dctimage: wide.jpg\u00a0: écriture impossible (JPEG\u00a0: ", 0), 0u) << run.err;
    }
    fs::remove_all(dir);
}

// The .jpg as a viewer decodes it: the picture of --decoded is the file's
// own decoding (which equals Pillow's: JpegInput), made in memory with or
// without --jpeg, and its PSNR is that picture's, in grey and in colour.
TEST(DctimageCli, DecodedPictureAndItsPsnr) {
    const std::string dir = makeTempDir();
    const ProgramRun grey = dctimage({"-q", "0", "--jpeg", "c.jpg", "--decoded", "d.pgm", camera}, dir);
    ASSERT_EQ(grey.status, 0) << grey.err;
    EXPECT_NE(grey.out.find("PSNR\u00a0: 51,21 dB, erreur maximale\u00a0: 2\n"
                            "PSNR du .jpg décodé par libjpeg\u00a0: 58,86 dB, erreur maximale\u00a0: 1\n"),
              std::string::npos)
        << grey.out;
    const Picture decoded = readPictureFile(dir + "/d.pgm");
    EXPECT_EQ(decoded.pixels, readPictureFile(dir + "/c.jpg").pixels);
    const ProgramRun alone = dctimage({"-j", "1", "-q", "0", "--json", "--decoded", "alone.pgm", camera}, dir);
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(readFile(dir + "/alone.pgm"), readFile(dir + "/d.pgm"));
    const Json aloneJson = Json::parse(alone.out);
    EXPECT_EQ(aloneJson["decoded_psnr_db"], 58.85717486343027) << alone.out;
    EXPECT_EQ(aloneJson["decoded_max_error"], 1) << alone.out;

    const std::string coffee = examples + "/coffee.png";
    const ProgramRun colour = dctimage({"--colour", "420", "--json", "--decoded", "d.png", coffee}, dir);
    ASSERT_EQ(colour.status, 0) << colour.err;
    const Picture original = readPictureFile(coffee, 1, true), shown = readPictureFile(dir + "/d.png", 1, true);
    ASSERT_EQ(shown.rgb.size(), original.rgb.size());
    double squared = 0;
    int largest = 0;
    for (std::size_t i = 0; i < shown.rgb.size(); ++i) {
        const int d = std::abs(int{shown.rgb[i]} - int{original.rgb[i]});
        squared += d * d;
        largest = std::max(largest, d);
    }
    const double psnr = 10 * std::log10(255.0 * 255.0 / (squared / static_cast<double>(shown.rgb.size())));
    const Json figures = Json::parse(colour.out);
    ASSERT_TRUE(figures.contains("decoded_psnr_db")) << colour.out;
    EXPECT_NEAR(figures["decoded_psnr_db"].get<double>(), psnr, 1e-9);
    EXPECT_EQ(figures["decoded_max_error"], largest);
    fs::remove_all(dir);
}

// The plot's labels, read back from the SVG: each beside its own point (the
// nearest, or joined to it by a line), over no point and no other label;
// the first, the last and the run's -q always labelled.
void checkLabels(const std::string& svg, int first, int last, int marked) {
    struct Point {
        double x, y;
        int q;
    };
    // Each element of the given start, with the numbers after the given
    // attribute texts (in that order), and the text after the last one up
    // to the next '<'.
    auto each = [&svg](const std::string& start, const std::vector<std::string>& attributes, auto visit) {
        // Goes through the elements one after the other; the search starts again one byte further
        // on, so the same element is not found twice.
        for (std::size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at + 1)) {
            std::vector<double> values;
            std::size_t from = at;
            for (const std::string& a : attributes) {
                // Each attribute is looked for from the end of the one before, so the list has to
                // follow the order in the file. The search is not held to the element: it depends
                // on each element having all the texts asked for.
                from = svg.find(a, from);
                if (from == std::string::npos) return;
                from += a.size();
                // stod stops at the first character that is not part of a number, here the closing
                // quote or the '<'.
                values.push_back(std::stod(svg.substr(from)));
            }
            visit(values, svg.substr(from, svg.find('<', from) - from));
        }
    };
    std::vector<Point> points;
    // A point is a circle whose title begins with its quality, so position and q are read
    // together.
    each("<circle ", {"cx=\"", "cy=\"", "<title>q="}, [&](const std::vector<double>& v, const std::string&) {
        points.push_back({v[0], v[1], static_cast<int>(v[2])});
    });
    // One circle for each quality of the sweep, both ends included: 0 to 17 makes 18.
    ASSERT_EQ(points.size(), static_cast<std::size_t>(last - first + 1));
    // The box that a label covers, in the SVG's units, with y growing downwards, so top is the
    // smaller number.
    struct Label {
        double left, top, right, bottom;
        int q;
    };
    std::vector<Label> labels;
    // The labels: the texts whose content is "q=N" (not the ticks or the title).
    for (std::size_t at = svg.find("<text x=\""); at != std::string::npos; at = svg.find("<text x=\"", at + 1)) {
        const std::size_t content = svg.find('>', at) + 1;
        if (svg.compare(content, 2, "q=") != 0) continue;
        // 9 is the length of <text x=" and 3 that of y=", which puts stod on the numbers.
        const double x = std::stod(svg.substr(at + 9)), y = std::stod(svg.substr(svg.find("y=\"", at) + 3));
        const std::string name = svg.substr(content, svg.find('<', content) - content);
        // The SVG gives where the text starts and its baseline, not its size, so the box is an
        // estimate: 9 above the baseline, 3 below, and 7.7 for each character. "q=17" is taken to
        // be 30.8 wide.
        labels.push_back({x, y - 9, x + 7.7 * static_cast<double>(name.size()), y + 3, std::stoi(name.substr(2))});
    }
    std::vector<std::pair<double, double>> leaders;  // the points that a line joins to their label
    each("<line class=\"leader\"", {"x1=\"", "y1=\""},
         [&](const std::vector<double>& v, const std::string&) { leaders.emplace_back(v[0], v[1]); });
    // Distance from a point to the nearest edge of the box, 0 when the point is inside. On each
    // axis at most one of the two differences is positive, and the 0.0 covers a point that lies
    // between the two edges.
    auto distance = [](const Label& l, const Point& p) {
        const double dx = std::max({l.left - p.x, 0.0, p.x - l.right}), dy = std::max({l.top - p.y, 0.0, p.y - l.bottom});
        return std::hypot(dx, dy);
    };
    std::vector<int> labelled;
    for (const Label& l : labels) {
        labelled.push_back(l.q);
        const Point& own = *std::find_if(points.begin(), points.end(), [&](const Point& p) { return p.q == l.q; });
        // A leader belongs to this label if it starts at the label's point. The small tolerance
        // allows for coordinates that were rounded when printed.
        const bool joined = std::any_of(leaders.begin(), leaders.end(), [&](auto& a) {
            return std::abs(a.first - own.x) < 0.11 && std::abs(a.second - own.y) < 0.11;
        });
        for (const Point& p : points) {
            // A gap of 4 is expected around each point, the label's own included, less 0.2 for
            // rounding.
            EXPECT_GT(distance(l, p), 4.0 - 0.2) << "q=" << l.q << " over the point of q=" << p.q;
            // Without a leader, being nearest is all that tells the reader which point a label is
            // for, so its own point has to be strictly nearer than any other. A line makes that
            // plain, and such a label may sit nearer to another point.
            if (p.q != l.q && !joined) {
                EXPECT_LT(distance(l, own), distance(l, p)) << "q=" << l.q << " nearer q=" << p.q;
            }
        }
        for (const Label& o : labels) {
            if (&o == &l) continue;
            // Two boxes overlap when they do so on both axes at once. The comparisons are strict,
            // so boxes that merely touch are accepted.
            EXPECT_FALSE(l.left < o.right && o.left < l.right && l.top < o.bottom && o.top < l.bottom)
                << "q=" << l.q << " over q=" << o.q;
        }
    }
    for (int q : {first, last, marked}) EXPECT_NE(std::find(labelled.begin(), labelled.end(), q), labelled.end()) << q;
}

TEST(DctimageCli, PlotLabelsSitBesideTheirOwnPoints) {
    const std::string dir = makeTempDir();
    // No -q is given, and the label expected besides the two ends is that of quality 5.
    ASSERT_EQ(dctimage({"--sweep", "0:17", "--plot", "lin.svg", camera}, dir).status, 0);
    checkLabels(readFile(dir + "/lin.svg"), 0, 17, 5);
    // Here -q 9 chooses the marked point, and 61 points on a logarithmic axis make a much denser
    // plot to label.
    ASSERT_EQ(dctimage({"-q", "9", "--sweep", "0:60", "--plot", "log.svg", "--plot-log", camera}, dir).status, 0);
    const std::string log = readFile(dir + "/log.svg");
    checkLabels(log, 0, 60, 9);
    EXPECT_NE(log.find("débit (bits par pixel, échelle logarithmique)"), std::string::npos);
    // The ticks follow 1, 2, 5 in each decade, with a decimal comma; the brackets around them keep
    // 1 from being found inside 0,1.
    for (const char* tick : {">0,1</text>", ">0,2</text>", ">0,5</text>", ">1</text>", ">2</text>"})
        EXPECT_NE(log.find(tick), std::string::npos) << tick;
    // A scale for the axis means nothing without a plot, so --plot-log alone is refused.
    EXPECT_EQ(dctimage({"--plot-log", camera}, dir).status, 2);
    fs::remove_all(dir);
}

// The bits map: each block shaded by its bits, floor(255 sqrt(bits / top)
// + 0.5), the same from the run that codes and from --inspect of its file.
TEST(DctimageCli, BitsMap) {
    const std::string dir = makeTempDir();
    const ProgramRun run = dctimage({"-q", "5", "--bitmap", "map.png", "--jpeg", "c.jpg", camera}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto at = run.out.find("Carte des bits\u00a0: blanc = ");
    ASSERT_NE(at, std::string::npos) << run.out;
    const double top = std::stod(run.out.substr(at + 25));
    const ProgramRun walk = dctimage({"-q", "5", "--json", "--explain", "32,18", camera});
    const double bits = Json::parse(walk.out)["bits"].get<double>();
    const Picture map = readPictureFile(dir + "/map.png");
    EXPECT_EQ(map.width, 512);
    EXPECT_EQ(*std::max_element(map.pixels.begin(), map.pixels.end()), 255);
    for (int y = 144; y < 152; ++y)
        for (int x = 256; x < 264; ++x) EXPECT_EQ(map.at(x, y), std::floor(255 * std::sqrt(bits / top) + 0.5));
    const ProgramRun inspect = dctimage({"--inspect", "--bitmap", "file.png", "c.jpg"}, dir);
    ASSERT_EQ(inspect.status, 0) << inspect.err;
    EXPECT_EQ(readFile(dir + "/file.png"), readFile(dir + "/map.png"));
    EXPECT_TRUE(Json::parse(dctimage({"-q", "5", "--json", "--bitmap", "m.pgm", camera}, dir).out).contains("bitmap_top_bits"));
    EXPECT_EQ(dctimage({"--sweep", "0:2", "--bitmap", "m.pgm", camera}, dir).status, 2);
    // A frame that claims 20 303 × 20 303 pixels (a few hundred bytes of file): the markers are
    // shown, the coefficients past the picture limit are not decoded.
    std::string huge = readFile(dir + "/c.jpg");
    const auto sof = huge.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    for (int k : {5, 7}) huge[sof + k] = '\x4F', huge[sof + k + 1] = '\x4F';  // height, width 0x4F4F
    writeFile(dir + "/huge.jpg", huge);
    const ProgramRun big = dctimage({"--inspect", "--json", "huge.jpg"}, dir);
    EXPECT_EQ(big.status, 0) << big.err;
    const Json bigJson = Json::parse(big.out);
    EXPECT_EQ(bigJson["width"], 20303) << big.out;
    EXPECT_EQ(bigJson["height"], 20303) << big.out;
    EXPECT_TRUE(bigJson["bits_match"].is_null());
    fs::remove_all(dir);
}

}  // namespace
