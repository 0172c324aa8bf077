// dctimage in colour, run as a user runs it: the figures against the
// engine's, the files (rebuilt picture, error picture, planes, JPEG) read
// back, PPM input, the standard's tables, the walk of a chroma block, the
// sweep, and each new error.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <tuple>

#include "blockwalk.h"
#include "frame.h"
#include "entropy.h"
#include "jpegfile.h"
#include "json.h"
#include "picturefile.h"
#include "readpicture.h"
#include "run_program.h"
#include "tables.h"

namespace {

namespace fs = std::filesystem;

// Both paths are macros the build has to define: the program under test and the folder of sample
// pictures and tables.
const std::string exe = DCTIMAGE_EXE;
const std::string examples = EXAMPLES_DIR;

// The program runs inside dir, so plain names such as in.ppm or r.ppm in the arguments mean files
// of that folder.
ProgramRun dctimage(const std::vector<std::string>& args, const std::string& dir = ".") {
    return runProgramArgs(exe, args, "", dir);
}

// The DC term of a block: blocks lie row by row, 64 coefficients each. With blocksX = 6, block (1,
// 2) is number 13 and its DC stands at 832.
int want0(const Coded& c, int bx, int by) { return c.coeffs[(static_cast<std::size_t>(by) * c.grid.blocksX + bx) * 64]; }

// A binary PPM of w x h random-ish colours, and the picture it holds.
std::string makePpm(int w, int h, unsigned seed, Picture& picture) {
    // A fixed seed, and one draw per sample in a fixed order, give the same picture on every run;
    // another draw in the loops would change all that follow.
    std::mt19937 random(seed);
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    // The caller's picture is emptied first, because the loops append to it.
    picture = Picture{};
    picture.width = w;
    picture.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t rgb[3];
            // A ramp of a different slope for each channel, plus noise of 0 to 39, cut to 8 bits.
            // At x = 2, y = 1, red is 18 + 14 + noise, so 32 to 71; past 255 it wraps to 0, which
            // makes sharp edges.
            for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>((x * 9 + y * (c + 2) * 7 + random() % 40) & 0xFF);
            ppm.append(reinterpret_cast<const char*>(rgb), 3);
            picture.rgb.insert(picture.rgb.end(), rgb, rgb + 3);
            // The grey plane goes beside the colours, as reading a PPM in colour fills both;
            // greyOf must therefore be the reader's own rule.
            picture.pixels.push_back(greyOf(rgb[0], rgb[1], rgb[2]));
        }
    picture.colour = true;
    return ppm;
}

// The number after "key": in a JSON text.

TEST(DctimageColour, FiguresAndFilesEqualTheEngines) {
    const std::string dir = makeTempDir();
    Picture picture;
    writeFile(dir + "/in.ppm", makePpm(23, 13, 5, picture));
    Block q;
    genQuant(4, q);
    for (Sampling s : namedSamplings()) {
        const std::string mode = samplingName(s);
        const ProgramRun run = dctimage({"--colour", mode, "-q", "4", "--json", "-o", "r.ppm", "--diff", "d.png",
                                         "--gain", "8", "--planes", "p", "--jpeg", "c.jpg", "in.ppm"},
                                        dir);
        ASSERT_EQ(run.status, 0) << run.err;
        const FrameCoded coded = codeFrame(picture, s, {q, q}, 1, nullptr, true);
        const Json j = Json::parse(run.out);
        EXPECT_EQ(j["bits"], coded.bits()) << mode;
        EXPECT_EQ(j["max_error"], coded.error.largest) << mode;
        EXPECT_EQ(j["colour"], mode) << run.out;
        const long long samples = 23 * 13 + 2LL * coded.frame.planes.cb.width * coded.frame.planes.cb.height;
        EXPECT_EQ(j["samples"], samples) << mode;
        // Each component's bits, and the totals.
        ASSERT_EQ(j["components"].size(), 3u);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(j["components"][k]["bits"], coded.coded[k].stats.bits) << mode << k;
            EXPECT_EQ(j["components"][k]["width"], coded.frame.planes[k].width) << mode << k;
        }
        // The files.
        const Picture rebuilt = readPictureFile(dir + "/r.ppm", 1, true);
        EXPECT_EQ(rebuilt.rgb, coded.rebuilt().rgb) << mode;
        const Picture error = readPictureFile(dir + "/d.png", 1, true);
        for (std::size_t i = 0; i < error.rgb.size(); ++i)
            ASSERT_EQ(error.rgb[i], std::clamp(128 + 8 * (coded.rebuilt().rgb[i] - picture.rgb[i]), 0, 255)) << i;
        const char* names[3] = {"Y", "Cb", "Cr"};
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(readPictureFile(dir + "/p-" + names[k] + ".png").pixels, coded.frame.plane(k, picture).pixels) << names[k];
        const JpegContents file = decodeJpegCoefficients(readFile(dir + "/c.jpg"));
        EXPECT_EQ(j["bytes"], file.scanBytes) << mode;
        EXPECT_EQ(file.planes[0].h, lumaH(s));
        EXPECT_EQ(file.planes[0].v, lumaV(s));
    }
    fs::remove_all(dir);
}

// The samplings past 4:2:0 (4:4:0, 4:1:1, 4:1:0): the .jpg carries Y's
// factors, its scan is the coding's own bytes (bits_match), and djpeg
// decodes it to --decoded's picture; a JPEG file of those factors is coded
// so in the lab by default.
TEST(DctimageColour, EverySamplingCodesAndDecodes) {
    const std::string dir = makeTempDir();
    const std::string coffee = std::string(EXAMPLES_DIR) + "/coffee.png";
    const bool djpeg = runProgramArgs("/bin/sh", {"-c", "command -v djpeg"}).status == 0;
    for (const auto& [mode, name, factors] : {std::tuple{"440", "4:4:0", "1x2"}, std::tuple{"411", "4:1:1", "4x1"},
                                              std::tuple{"410", "4:1:0", "4x2"}}) {
        const ProgramRun run = dctimage({"--colour", mode, "-q", "6", "--json", "--jpeg", "o.jpg", "--decoded", "d.ppm", coffee}, dir);
        ASSERT_EQ(run.status, 0) << mode << ": " << run.err;
        EXPECT_EQ(Json::parse(run.out)["colour"], mode);
        const Json inspected = Json::parse(dctimage({"--inspect", "--json", "o.jpg"}, dir).out);
        EXPECT_EQ(inspected["sampling"], name) << mode;
        EXPECT_EQ(inspected["bits_match"], true) << mode;
        EXPECT_EQ(std::to_string(inspected["components"][0]["h"].get<int>()) + "x" +
                      std::to_string(inspected["components"][0]["v"].get<int>()),
                  factors);
        if (djpeg) {
            ASSERT_EQ(runProgramArgs("/bin/sh", {"-c", "djpeg -outfile dj.ppm o.jpg"}, "", dir).status, 0) << mode;
            EXPECT_EQ(readPictureFile(dir + "/dj.ppm", 1, true).rgb, readPictureFile(dir + "/d.ppm", 1, true).rgb) << mode;
        }
    }
    fs::remove_all(dir);
}

TEST(DctimageColour, SummaryOfAColourRun) {
    const std::string dir = makeTempDir();
    Picture picture;
    writeFile(dir + "/in.ppm", makePpm(16, 8, 9, picture));
    const ProgramRun run = dctimage({"--colour", "420", "-q", "2", "in.ppm"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    Block q;
    genQuant(2, q);
    const FrameCoded coded = codeFrame(picture, Sampling::s420, {q, q}, 1);
    const std::string lines[] = {
        "Image\u00a0: in.ppm, 16 × 8 pixels, en couleur 4:2:0\n",
        "Qualité\u00a0: 2 (pas de 3 à 31)\n",
        "Composante Y \u00a0: 16 × 8, 2 blocs, ",
        "Composante Cb\u00a0: 8 × 4, 1 bloc, ",
        "Échantillons\u00a0: 192 au lieu de 384 (3 × 16 × 8), 50,0\u202f%\n",
        "au lieu de 3\u202f072 bits (384 octets), ",
        "Procédé JPEG\u00a0: séquentiel de base (baseline), tous les pas de 1 à 255\n",
        "PSNR (R, V, B)\u00a0: ",
        "Taille codée\u00a0: " + std::to_string(coded.bits()) + " bits (" + std::to_string((coded.bits() + 7) / 8) + " octets)",
    };
    for (const std::string& line : lines) EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out;
    fs::remove_all(dir);
}

TEST(DctimageColour, PpmInputAndGreyPictures) {
    const std::string dir = makeTempDir();
    // A PPM without --colour turns grey by the Y rule, as an RGB PNG does;
    // P3 with maxval 65535 is scaled as PGM is.
    writeFile(dir + "/plain.ppm", "P3 2 1 65535\n65535 0 0  0 65535 0\n");
    // Full red and full green, scaled from 65535 to 255, have a Y of 0.299 x 255 = 76.2 and 0.587
    // x 255 = 149.7, hence the 76 and 150 below.
    const Picture plain = readPictureFile(dir + "/plain.ppm", 1, true);
    EXPECT_EQ(plain.rgb, (Pixels{255, 0, 0, 0, 255, 0}));
    EXPECT_EQ(plain.pixels, (Pixels{76, 150}));
    EXPECT_TRUE(plain.colour);
    EXPECT_TRUE(readPictureFile(dir + "/plain.ppm").rgb.empty());
    // A grey picture in colour: Cb = Cr = 128, and Y is the grey run.
    const std::string camera = examples + "/camera.png";
    const ProgramRun grey = dctimage({"--json", camera});
    // 4:4:4 matters here: Y then has one block per MCU and is coded row by row like the grey run.
    // With several Y blocks per MCU the order, and so the DC differences and the bits, would
    // change.
    const ProgramRun colour = dctimage({"--json", "--colour", "444", camera});
    ASSERT_EQ(colour.status, 0) << colour.err;
    const Json y = Json::parse(colour.out)["components"][0], g = Json::parse(grey.out);
    EXPECT_EQ(y["name"], "Y");
    EXPECT_EQ(y["bits"], g["bits"]);
    EXPECT_EQ(y["nonzero"], g["nonzero"]);
    fs::remove_all(dir);
}

TEST(DctimageColour, StandardTablesAndChromaSteps) {
    const std::string dir = makeTempDir();
    Picture picture;
    writeFile(dir + "/in.ppm", makePpm(20, 20, 3, picture));
    // Grey: K.1 scaled; the JSON says so. At 75 the steps are (10 50 + 50) / 100 = 5 to (121 50 + 50) / 100 = 61.
    const ProgramRun grey = dctimage({"--standard", "-q", "50", "--json", "--jpeg", "g.jpg", "in.ppm"}, dir);
    ASSERT_EQ(grey.status, 0) << grey.err;
    const Json greyJson = Json::parse(grey.out);
    EXPECT_EQ(greyJson["quality"], 50);
    EXPECT_EQ(greyJson["standard"], true);
    EXPECT_EQ(decodeJpegCoefficients(readFile(dir + "/g.jpg")).quant, standardLuminance);
    const ProgramRun text = dctimage({"--standard", "in.ppm"}, dir);
    EXPECT_NE(text.out.find("Qualité\u00a0: 75 selon la norme JPEG (table K.1 mise à l'échelle\u202f; pas de 5 à 61)"),
              std::string::npos)
        << text.out;
    // Colour: K.1 for Y, K.2 for Cb and Cr; --chroma-steps replaces the latter.
    ASSERT_EQ(dctimage({"--standard", "-q", "10", "--colour", "420", "--jpeg", "c.jpg", "in.ppm"}, dir).status, 0);
    const JpegContents file = decodeJpegCoefficients(readFile(dir + "/c.jpg"));
    EXPECT_EQ(file.planes[0].quant, standardSteps(standardLuminance, 10));
    EXPECT_EQ(file.planes[1].quant, standardSteps(standardChrominance, 10));
    EXPECT_EQ(file.planes[2].quant, standardSteps(standardChrominance, 10));
    const std::string chroma = examples + "/jpeg-chrominance/table.txt";
    ASSERT_EQ(dctimage({"-q", "3", "--colour", "444", "--chroma-steps", chroma, "--jpeg", "s.jpg", "in.ppm"}, dir).status, 0);
    const JpegContents steps = decodeJpegCoefficients(readFile(dir + "/s.jpg"));
    Block q3;
    genQuant(3, q3);
    EXPECT_EQ(steps.planes[0].quant, q3);
    EXPECT_EQ(steps.planes[1].quant, standardChrominance);
    fs::remove_all(dir);
}

TEST(DctimageColour, WalkOfAChromaBlockAndTheSweep) {
    const std::string dir = makeTempDir();
    Picture picture;
    writeFile(dir + "/in.ppm", makePpm(40, 24, 4, picture));
    // Block 1,0 of Cr in 4:2:0: the second MCU; its coefficients are the file's.
    const ProgramRun walk = dctimage({"--colour", "420", "-q", "1", "--json", "--explain", "1,0", "--component", "Cr",
                                      "--jpeg", "c.jpg", "in.ppm"},
                                     dir);
    ASSERT_EQ(walk.status, 0) << walk.err;
    const Json walked = Json::parse(walk.out);
    EXPECT_EQ(walked["component"], "Cr") << walk.out;
    EXPECT_EQ(walked["mcu"], 1) << walk.out;
    EXPECT_EQ(walked["in_mcu"], 0) << walk.out;
    const JpegContents file = decodeJpegCoefficients(readFile(dir + "/c.jpg"));
    const std::int16_t* stored = &file.planes[2].coeffs[1 * 64];
    std::string want = "\"coefficients\":[" + std::to_string(stored[0] + dcShift(2));
    for (int i = 1; i < 64; ++i) want += "," + std::to_string(stored[i]);
    EXPECT_NE(walk.out.find(want + "]"), std::string::npos) << walk.out;
    const ProgramRun text = dctimage({"--colour", "420", "--explain", "1,0", "--component", "Cb", "in.ppm"}, dir);
    EXPECT_NE(text.out.find("tables types de chrominance"), std::string::npos);
    // A sweep's lines equal single runs, on the suite's scale and the standard's.
    for (const std::vector<std::string>& scale : {std::vector<std::string>{}, std::vector<std::string>{"--standard"}}) {
        std::vector<std::string> args = {"--colour", "422", "--json", "--sweep", "2:4", "in.ppm"};
        args.insert(args.end(), scale.begin(), scale.end());
        const ProgramRun sweep = dctimage(args, dir);
        ASSERT_EQ(sweep.status, 0) << sweep.err;
        std::string singles;
        for (int q = 2; q <= 4; ++q) {
            std::vector<std::string> one = {"--colour", "422", "--json", "-q", std::to_string(q), "-j", "3", "in.ppm"};
            one.insert(one.end(), scale.begin(), scale.end());
            singles += dctimage(one, dir).out;
        }
        EXPECT_EQ(sweep.out, singles);
    }
    fs::remove_all(dir);
}

// A click's walk is made from the block alone: on an odd size, in every
// sampling, each block's walk (from its pixels and from kept sums) has the
// whole coding's coefficients and DC chain, and the walks' bits with the
// completion blocks' add up to the scan's.
TEST(DctimageColour, EveryBlocksWalkAgreesWithTheWholeCoding) {
    Picture picture;
    makePpm(45, 27, 7, picture);
    std::array<Block, 2> steps;
    genQuant(3, steps[0]);
    genQuant(5, steps[1]);
    for (const Sampling s : namedSamplings()) {
        const FrameCoded coded = codeFrame(picture, s, steps, 1, nullptr, true);
        const FrameSums sums = frameSums(picture, s, 1);
        for (int k = 0; k < 3; ++k) {
            const Coded& c = coded.coded[k];
            const Component& component = coded.frame.components[k].scan;
            const Block& quant = steps[k == 0 ? 0 : 1];
            std::uint64_t bits = 0;
            int previous = 0;
            forEachInScan(c.grid, component, [&](int bx, int by) {
                if (bx >= c.grid.blocksX || by >= c.grid.blocksY) {
                    bits += static_cast<std::uint64_t>(dcBits(0, component.tables) + acCodes(component.tables)[0].length);
                    return;
                }
                for (const Buffer<double>* kept : {static_cast<const Buffer<double>*>(nullptr), &sums.sums[k]}) {
                    const BlockWalk w =
                        walkOf({coded.frame.plane(k, picture), c.grid, quant, component, "Y", 4, kept}, bx, by);
                    const std::int16_t* want = &c.coeffs[(static_cast<std::size_t>(by) * c.grid.blocksX + bx) * 64];
                    for (int i = 0; i < 64; ++i) ASSERT_EQ(w.coeffs[i], want[i]) << samplingName(s) << k << bx << by;
                    ASSERT_EQ(w.previous, previous) << samplingName(s) << " " << k << " " << bx << "," << by;
                    if (kept == nullptr) bits += static_cast<std::uint64_t>(w.bits);
                }
                previous = want0(c, bx, by) - dcShift(quant[0]);
            });
            EXPECT_EQ(bits, c.stats.bits) << samplingName(s) << " " << k;
        }
    }
}

TEST(DctimageColour, SameBytesWhateverTheThreads) {
    const std::string dir = makeTempDir();
    Picture picture;
    writeFile(dir + "/in.ppm", makePpm(61, 45, 8, picture));
    std::string first;
    for (const char* threads : {"1", "2", "9"}) {
        const std::string sub = dir + "/" + threads;
        // One folder per thread count lets all runs use the same relative names, so the printed
        // text, which is compared too, cannot differ by a path.
        fs::create_directory(sub);
        const ProgramRun run = dctimage({"-j", threads, "--colour", "420", "-q", "3", "-o", "r.ppm", "--diff", "d.ppm",
                                         "--jpeg", "c.jpg", "--decoded", "v.ppm", "--planes", "p", "../in.ppm"},
                                        sub);
        ASSERT_EQ(run.status, 0) << run.err;
        std::string all = run.out;
        for (const char* f : {"r.ppm", "d.ppm", "c.jpg", "v.ppm", "p-Y.png", "p-Cb.png", "p-Cr.png"}) all += readFile(sub + "/" + f);
        // The run with one thread becomes the reference for the other two.
        if (first.empty()) first = all;
        EXPECT_EQ(all, first) << threads << " threads";
    }
    fs::remove_all(dir);
}

TEST(DctimageColour, BitsMapOfTheMcusEqualsTheFilesOwn) {
    const std::string dir = makeTempDir();
    Picture picture;
    writeFile(dir + "/in.ppm", makePpm(45, 29, 6, picture));
    for (const char* mode : {"444", "422", "420"}) {
        ASSERT_EQ(dctimage({"--colour", mode, "--bitmap", "a.pgm", "--jpeg", "c.jpg", "in.ppm"}, dir).status, 0);
        // Reads the c.jpg just written, so the order of the two runs matters: the first map comes
        // from the coder, this one from the finished file.
        ASSERT_EQ(dctimage({"--inspect", "--bitmap", "b.pgm", "c.jpg"}, dir).status, 0);
        EXPECT_EQ(readFile(dir + "/a.pgm"), readFile(dir + "/b.pgm")) << mode;
        // Each MCU is one shade: 8 h x 8 v pixels.
        const Picture map = readPictureFile(dir + "/a.pgm");
        const int w = std::string(mode) == "444" ? 8 : 16, h = std::string(mode) == "420" ? 16 : 8;
        // x / w * w is the left edge of the pixel's MCU: for w = 16, x = 37 gives 32. It never
        // exceeds x, so the reference pixel lies inside the map even where the last MCUs are
        // cropped.
        for (int y = 0; y < map.height; ++y)
            for (int x = 0; x < map.width; ++x) ASSERT_EQ(map.at(x, y), map.at(x / w * w, y / h * h)) << mode;
    }
    fs::remove_all(dir);
}

TEST(DctimageColour, UsageErrors) {
    const std::string dir = makeTempDir();
    Picture picture;
    writeFile(dir + "/in.ppm", makePpm(8, 8, 1, picture));
    const std::string table = examples + "/worked/table.txt";
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--colour", "421", "in.ppm"}, "--colour\u00a0: «\u202f421\u202f»\u00a0: attendu 444, 422, 420, 440, 411 ou 410"},
        {{"--colour", "420", table}, "un bloc .txt est en gris"},
        {{"--component", "Cb", "--block", "0,0", "in.ppm"}, "--component Cb demande --colour"},
        {{"--colour", "420", "--component", "Cb", "in.ppm"}, "--component demande --block ou --explain"},
        {{"--colour", "420", "--component", "U", "--block", "0,0", "in.ppm"}, "attendu Y, Cb, Cr ou K"},
        {{"--chroma-steps", table, "in.ppm"}, "--chroma-steps demande --colour"},
        {{"--planes", "p", "in.ppm"}, "--planes demande --colour"},
        {{"--standard", "-q", "0", "in.ppm"}, "avec --standard, la qualité va de 1 à 100"},
        {{"--standard", "--steps", table, "in.ppm"}, "--steps et --standard s'excluent"},
        {{"--standard", "--sweep", "0:5", "in.ppm"}, "il faut 1 ≤ A ≤ B ≤ 100"},
        {{"--colour", "420", "--block", "1,0", "--component", "Cb", "in.ppm"}, "hors de l'image, qui a 1 × 1 blocs"},
        {{"--colour", "444", "--planes", "p", "-o", "p-Cb.png", "in.ppm"}, "le même fichier"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = dctimage(c.args, dir);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_EQ(fs::directory_iterator(dir)->path().filename(), "in.ppm");  // nothing else made
    fs::remove_all(dir);
}

}  // namespace
