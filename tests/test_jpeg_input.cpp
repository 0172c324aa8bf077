// JPEG files as input: files written by libjpeg's cjpeg in each of its
// modes decode to exactly what Pillow's decoding (libjpeg's defaults)
// gives; the kinds that are refused and broken files each end in one line,
// status 1, and no file written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <tuple>
#include <set>

#include "inspectreport.h"
#include "json.h"
#include "jpegmarkers.h"
#include "stored.h"
#include "storedscans.h"
#include "jpegfile.h"
#include "picturefile.h"
#include "readpicture.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string exe = DCTIMAGE_EXE;
const std::string examples = EXAMPLES_DIR;

// Runs a shell command line in dir.
ProgramRun shell(const std::string& script, const std::string& dir) {
    return runProgramArgs("/bin/sh", {"-c", script}, "", dir);
}

bool have(const std::string& what, const std::string& dir) { return shell(what, dir).status == 0; }

// The test files, written by the peers: cjpeg from PPM and PGM copies of
// the examples (made by Pillow: Debian's python3-pil, for /usr/bin/python3).
class JpegInput : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeTempDir();
        if (!have("command -v cjpeg && /usr/bin/python3 -c 'import PIL'", dir))
            GTEST_SKIP() << "needs cjpeg (libjpeg-turbo-progs) and Debian's Pillow (python3-pil)";
        ASSERT_TRUE(have("/usr/bin/python3 -c \"from PIL import Image; Image.open('" + examples +
                             "/coffee.png').save('c.ppm'); Image.open('" + examples + "/camera.png').save('g.pgm')\"",
                         dir));
    }
    void TearDown() override { fs::remove_all(dir); }
    // odd.ppm: 203 × 117 of coffee.png, an odd size in every sampling; and
    // whether jpegtran is there.
    bool makeOdd() {
        return have("command -v jpegtran && /usr/bin/python3 -c \"from PIL import Image; "
                    "Image.open('c.ppm').crop((13, 7, 216, 124)).save('odd.ppm')\"",
                    dir);
    }
    std::string dir;
};

TEST_F(JpegInput, EveryModeOfCjpegDecodesAsPillowDecodesIt) {
    const struct {
        const char* name;
        const char* options;
        bool grey;
    } files[] = {
        {"q10", "-quality 10", false},     {"q50", "-quality 50", false},    {"q75", "-quality 75", false},
        {"q95", "-quality 95", false},     {"grey", "-grayscale", false},    {"opt", "-optimize", false},
        {"prog", "-progressive", false},   {"rst", "-restart 1", false},     {"arith", "-arithmetic", false},
        {"s22", "-sample 2x2", false},     {"s11", "-sample 1x1", false},    {"pgm", "", true},
    };
    for (const auto& f : files) {
        const std::string jpg = std::string(f.name) + ".jpg";
        ASSERT_TRUE(have(std::string("cjpeg ") + f.options + " " + (f.grey ? "g.pgm" : "c.ppm") + " > " + jpg, dir));
        // Pillow's decoding, as a PPM or PGM: libjpeg with its defaults.
        const bool colour = !f.grey && std::string(f.name) != "grey";
        ASSERT_TRUE(have("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + jpg + "'); im.save('" +
                             f.name + (colour ? ".ppm" : ".pgm") + "')\"",
                         dir))
            << f.name;
        const Picture ours = readPictureFile(dir + "/" + jpg, 1, true);
        const Picture pillow = readPictureFile(dir + "/" + f.name + (colour ? ".ppm" : ".pgm"), 1, true);
        ASSERT_EQ(ours.width, pillow.width) << f.name;
        ASSERT_EQ(ours.height, pillow.height) << f.name;
        EXPECT_EQ(ours.rgb, pillow.rgb) << f.name;
        EXPECT_EQ(ours.pixels, pillow.pixels) << f.name;
        EXPECT_EQ(ours.rgb.empty(), !colour) << f.name;
    }
    // Through the command line with every kind of run.
    const ProgramRun run =
        runProgramArgs(exe, {"--colour", "420", "-q", "3", "-o", "r.png", "--jpeg", "again.jpg", "prog.jpg"}, "", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Image\u00a0: prog.jpg, 600 × 400 pixels, en couleur 4:2:0"), std::string::npos) << run.out;
}

TEST_F(JpegInput, RefusedKindsAndBrokenFiles) {
    ASSERT_TRUE(have("cjpeg -quality 50 c.ppm > base.jpg", dir));
    ASSERT_TRUE(have("/usr/bin/python3 -c \"from PIL import Image; Image.new('CMYK', (16, 16)).save('cmyk.jpg')\"", dir));
    const std::string base = readFile(dir + "/base.jpg");
    const auto sof = base.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    std::string twelve = base, lossless = base;
    twelve[sof + 4] = 12;  // the frame's sample precision
    lossless[sof + 1] = static_cast<char>(0xC3);
    writeFile(dir + "/twelve.jpg", twelve);
    writeFile(dir + "/lossless.jpg", lossless);
    writeFile(dir + "/truncated.jpg", base.substr(0, base.size() / 2));
    std::string corrupt = base;
    for (std::size_t i = base.size() / 2; i < base.size() / 2 + 64; ++i) corrupt[i] = static_cast<char>(0xFF);
    writeFile(dir + "/corrupt.jpg", corrupt);
    // A progressive frame of 1001 scans (empty ones: refused before decoding).
    std::string scans = base.substr(0, base.find("\xFF\xDA"));
    scans[sof + 1] = static_cast<char>(0xC2);
    for (int k = 0; k < 1001; ++k) scans += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00", 10);
    scans += "\xFF\xD9";
    writeFile(dir + "/scans.jpg", scans);
    const struct {
        const char* file;
        const char* says;
    } cases[] = {
        {"cmyk.jpg", "JPEG CMYK ou YCCK\u00a0: non pris en charge"},
        {"twelve.jpg", "JPEG de 12 bits par échantillon"},
        {"lossless.jpg", "JPEG sans perte (lossless)"},
        {"scans.jpg", "JPEG progressif de 1\u202f001 passes"},
        {"truncated.jpg", "JPEG illisible\u00a0: le fichier s'arrête avant la fin de l'image (libjpeg\u00a0: Premature end of JPEG file)"},
        {"corrupt.jpg", "JPEG illisible"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runProgramArgs(exe, {"-o", "out.png", c.file}, "", dir);
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_EQ(run.err.rfind(std::string("dctimage: ") + c.file + "\u00a0: " + c.says, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(fs::exists(dir + "/out.png")) << c.file;
    }
}

// The inspection of files that cjpeg and Pillow wrote: kind, sampling,
// tables and their quality, Huffman tables, scans.
// Whether the inspection's JSON holds value at path: "/a/b" a member, a
// number an element, "*" every element (and at least one), "?" some element.
bool holds(const Json& j, const std::string& path, const Json& value) {
    if (path.empty()) return j == value;
    const std::size_t next = path.find('/', 1);
    const std::string key = path.substr(1, next == std::string::npos ? std::string::npos : next - 1);
    const std::string rest = next == std::string::npos ? "" : path.substr(next);
    if (key == "*" || key == "?") {
        if (!j.is_array() || j.empty()) return false;
        for (const Json& e : j) {
            const bool h = holds(e, rest, value);
            if (key == "*" && !h) return false;
            if (key == "?" && h) return true;
        }
        return key == "*";
    }
    if (j.is_array()) {
        const std::size_t k = std::stoul(key);
        return k < j.size() && holds(j[k], rest, value);
    }
    return j.is_object() && j.contains(key) && holds(j[key], rest, value);
}

TEST_F(JpegInput, InspectionOfOtherEncodersFiles) {
    auto inspect = [&](const std::string& file) {
        const ProgramRun run = runProgramArgs(exe, {"--inspect", "--json", file}, "", dir);
        EXPECT_EQ(run.status, 0) << file << run.err;
        return Json::parse(run.out);
    };
    for (int q : {10, 50, 75, 95}) {
        const std::string file = "q" + std::to_string(q) + ".jpg";
        ASSERT_TRUE(have("cjpeg -quality " + std::to_string(q) + " c.ppm > " + file, dir));
        const Json json = inspect(file);
        // Both tables exactly the standard's at q (q 10 has steps above 255: 16-bit tables, extended).
        EXPECT_EQ(json["tables"].size(), 2u) << file;
        EXPECT_TRUE(holds(json, "/tables/*/quality", q)) << file << json["tables"];
        EXPECT_TRUE(holds(json, "/tables/*/exact", true)) << file;
        EXPECT_EQ(json["process"], q == 10 ? "extended" : "baseline") << file;
        EXPECT_EQ(json["sampling"], "4:2:0") << file;
        EXPECT_TRUE(holds(json, "/huffman/*/typical", true)) << file << json["huffman"];
        EXPECT_EQ(json["bits_match"], true) << file;
    }
    const struct {
        const char* options;
        std::vector<std::pair<std::string, Json>> parts;  // path, value
    } modes[] = {
        // The suite's coder re-derives every sequential Huffman scan, byte for byte.
        {"-grayscale",
         {{"/sampling", "grey"},
          {"/components", Json::parse(R"([{"id":1,"h":1,"v":1,"table":0}])")},
          {"/bits_match", true}}},
        // A progressive file: its scans read as stored, to their last byte
        // (sound), but not coded again (no match said).
        {"-progressive", {{"/process", "progressive"}, {"/coding", "huffman"}, {"/bits_match", true}, {"/sound", true}}},
        // Restarts every MCU row: each scan its own interval (38 MCUs for the
        // DC, 75 blocks for Y's bands, 38 for Cb's and Cr's).
        {"-progressive -restart 1", {{"/restart_interval", 75}, {"/bits_match", true}, {"/sound", true}}},
        {"-arithmetic", {{"/coding", "arithmetic"}, {"/markers/?/marker", "SOF9"}, {"/bits_match", nullptr}}},
        {"-sample 1x1", {{"/sampling", "4:4:4"}, {"/bits_match", true}}},
        {"-sample 2x1", {{"/sampling", "4:2:2"}, {"/bits_match", true}}},
        // Named by the ratios of Y's factors to the chroma's.
        {"-sample 1x2,1x2,1x2", {{"/sampling", "4:4:4"}, {"/bits_match", true}}},
        {"-sample 4x2,1x1,1x1", {{"/sampling", "4:1:0"}, {"/bits_match", true}}},
        {"-sample 2x2,1x2,1x2", {{"/sampling", "4:2:2"}, {"/bits_match", true}}},
        // A row of 38 MCUs, 25 rows: 24 restarts, each interval padded to a byte.
        {"-restart 1", {{"/restart_interval", 38}, {"/restarts", 24}, {"/markers/?/marker", "DRI"}, {"/bits_match", true}}},
        {"-optimize", {{"/huffman/*/typical", false}, {"/bits_match", true}}},
    };
    for (const auto& m : modes) {
        ASSERT_TRUE(have(std::string("cjpeg ") + m.options + " c.ppm > m.jpg", dir));
        const Json json = inspect("m.jpg");
        for (const auto& [path, value] : m.parts)
            EXPECT_TRUE(holds(json, path, value)) << m.options << ": " << path << " " << value << " in " << json;
    }
    // Each scan its own restart interval, as libjpeg writes them: 38 MCUs
    // for the interleaved DC scan, 75 blocks for a scan of Y alone.
    ASSERT_TRUE(have("cjpeg -progressive -restart 1 c.ppm > r.jpg", dir));
    const Json restarted = inspect("r.jpg");
    std::set<int> intervals;
    for (const Json& scan : restarted.at("scans")) {
        const int n = scan.at("restart_interval").get<int>();
        intervals.insert(n);
        EXPECT_EQ(n, scan.at("components").size() == 3 ? 38 : scan.at("components").at(0) == 1 ? 75 : 38) << scan.dump();
    }
    EXPECT_EQ(intervals, (std::set<int>{38, 75}));
    // The progressive file's scans: several, and the segments and scans add up to the file.
    ASSERT_TRUE(have("cjpeg -progressive c.ppm > p.jpg", dir));
    const JpegInspection p = inspectJpeg(readFile(dir + "/p.jpg"), "p.jpg");
    EXPECT_GT(p.scans.size(), 5u);
    std::size_t total = 0;
    for (const JpegSegment& g : p.segments) total += 2 + g.length;
    for (const JpegScan& s : p.scans) total += s.stuffedBytes;
    EXPECT_EQ(total + p.afterEnd, p.fileBytes);
    // Pillow: at quality 20 and 90 the standard's tables; with its own tables, the nearest quality.
    ASSERT_TRUE(have("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('c.ppm'); "
                     "im.save('p20.jpg', quality=20, subsampling=0); im.save('p90.jpg', quality=90, subsampling=2); "
                     "im.save('own.jpg', qtables=[[16] * 64, [30] * 64])\"",
                     dir));
    const Json p20 = inspect("p20.jpg"), p90 = inspect("p90.jpg"), own = inspect("own.jpg");
    EXPECT_TRUE(holds(p20, "/tables/*/quality", 20) && holds(p20, "/tables/*/exact", true)) << p20["tables"];
    EXPECT_EQ(p20["bits_match"], true);
    EXPECT_EQ(own["bits_match"], true);
    // One byte more in the scan than its blocks need: no longer a match.
    std::string longer = readFile(dir + "/p20.jpg");
    longer.insert(longer.size() - 2, 1, '\x00');
    writeFile(dir + "/longer.jpg", longer);
    EXPECT_EQ(inspect("longer.jpg")["bits_match"], false);
    EXPECT_EQ(p20["sampling"], "4:4:4");
    EXPECT_TRUE(holds(p90, "/tables/*/quality", 90) && holds(p90, "/tables/*/exact", true)) << p90["tables"];
    EXPECT_EQ(p90["sampling"], "4:2:0");
    EXPECT_TRUE(holds(own, "/tables/*/exact", false)) << own["tables"];
    EXPECT_TRUE(holds(own, "/tables/0/steps", Json(std::vector<int>(64, 16)))) << own["tables"];
    // dctimage's own file at quality 5 sits exactly on the suite's scale.
    ASSERT_EQ(runProgramArgs(exe, {"-q", "5", "--jpeg", "ours.jpg", "g.pgm"}, "", dir).status, 0);
    const Json ours = inspect("ours.jpg");
    EXPECT_TRUE(holds(ours, "/tables/*/suite_quality", 5) && holds(ours, "/tables/*/suite_distance", 0)) << ours["tables"];
    EXPECT_EQ(ours["bits_match"], true);
    // --table N in the format --steps reads, then used to code another picture.
    const ProgramRun table = runProgramArgs(exe, {"--inspect", "--table", "0", "q75.jpg"}, "", dir);
    ASSERT_EQ(table.status, 0) << table.err;
    EXPECT_EQ(table.out.substr(0, 14), "8 6 5 8 12 20 ");  // K.1 at 75, row by row
    writeFile(dir + "/steps.txt", table.out);
    EXPECT_EQ(runProgramArgs(exe, {"--steps", "steps.txt", "g.pgm"}, "", dir).status, 0);
    // Errors: not a JPEG, a table that is not there, options that code.
    const ProgramRun notJpeg = runProgramArgs(exe, {"--inspect", "c.ppm"}, "", dir);
    EXPECT_EQ(notJpeg.status, 1);
    EXPECT_EQ(notJpeg.err, "dctimage: c.ppm\u00a0: ce n'est pas un fichier JPEG (pas de marqueur SOI)\n");
    EXPECT_EQ(runProgramArgs(exe, {"--inspect", "--table", "3", "q75.jpg"}, "", dir).status, 1);
    EXPECT_EQ(runProgramArgs(exe, {"--inspect", "-o", "x.png", "q75.jpg"}, "", dir).status, 2);
    EXPECT_EQ(runProgramArgs(exe, {"--table", "0", "q75.jpg"}, "", dir).status, 2);
    // The bits map of a progressive file: its scans as stored.
    const ProgramRun progressive = runProgramArgs(exe, {"--inspect", "--bitmap", "map.png", "p.jpg"}, "", dir);
    EXPECT_EQ(progressive.status, 0) << progressive.err;
    EXPECT_TRUE(fs::exists(dir + "/map.png"));
}

// The text between "key": and the end it is given in a JSON object.
// The program's JSON output, parsed (a discarded value when it is not JSON).
Json parsed(const std::string& out) { return Json::parse(out, nullptr, false); }

// A block walked as stored in dctimage's own file is the block walked as
// the suite codes it: the same DC difference, symbols, code words and bits.
TEST(StoredBlock, OwnFileWalksAsTheCoderWalks) {
    const std::string dir = makeTempDir();
    const struct {
        std::vector<std::string> options;
        const char* block;
        const char* component;
    } cases[] = {
        {{"-q", "3"}, "5,9", "Y"},
        {{"--colour", "420", "-q", "2"}, "3,1", "Y"},  // the third Y block of its MCU
        {{"--colour", "420", "-q", "2"}, "3,2", "Cb"},
        {{"--colour", "444", "--standard", "-q", "60"}, "7,4", "Cr"},
    };
    for (const auto& c : cases) {
        const std::string picture = examples + (c.options[0] == "-q" ? "/camera.png" : "/coffee.png");
        std::vector<std::string> coding = c.options;
        coding.insert(coding.end(), {"--json", "--explain", c.block, "--jpeg", "own.jpg", picture});
        if (std::string(c.component) != "Y") coding.insert(coding.end() - 1, {"--component", c.component});
        const ProgramRun coded = runProgramArgs(exe, coding, "", dir);
        ASSERT_EQ(coded.status, 0) << coded.err;
        const ProgramRun stored = runProgramArgs(
            exe, {"--inspect", "--json", "--explain", c.block, "--component", c.component, "own.jpg"}, "", dir);
        ASSERT_EQ(stored.status, 0) << stored.err;
        const Json s = parsed(stored.out), o = parsed(coded.out);
        EXPECT_EQ(s["symbols"], o["symbols"]) << c.block << " " << stored.out;
        EXPECT_EQ(s["dc_diff"], o["dc_diff"]) << c.block;
        EXPECT_EQ(s["bits"], o["bits"]) << c.block;
        EXPECT_EQ(s["scan_index"], o["scan_index"]) << c.block;
        if (c.options[0] != "-q") {
            EXPECT_EQ(s["mcu"], o["mcu"]) << c.block;
        }
    }
    // Outside the component, and a component the grey file does not have: usage errors.
    ASSERT_EQ(runProgramArgs(exe, {"-q", "3", "--jpeg", "grey.jpg", examples + "/camera.png"}, "", dir).status, 0);
    const ProgramRun outside = runProgramArgs(exe, {"--inspect", "--explain", "64,0", "grey.jpg"}, "", dir);
    EXPECT_EQ(outside.status, 2);
    EXPECT_EQ(outside.err, "dctimage: --explain 64,0\u00a0: hors de la composante Y, qui a 64 × 64 blocs (de 0,0 à 63,63)\n");
    const ProgramRun cb = runProgramArgs(exe, {"--inspect", "--explain", "0,0", "--component", "Cb", "grey.jpg"}, "", dir);
    EXPECT_EQ(cb.status, 2);
    EXPECT_EQ(cb.err, "dctimage: --component Cb\u00a0: le fichier n'a que 1 composante\n");
    fs::remove_all(dir);
}

// The entropy-coded bits of a file from `from` (the first byte of a scan
// or of a restart interval) up to the next marker, stuffing removed, as 0/1.
std::string scanBits(const std::string& file, std::size_t from) {
    std::string bits;
    for (std::size_t i = from; i + 1 < file.size(); ++i) {
        const auto byte = static_cast<unsigned char>(file[i]);
        if (byte == 0xFF) {
            if (file[i + 1] != 0) break;
            ++i;
        }
        for (int b = 7; b >= 0; --b) bits += (byte >> b & 1) ? '1' : '0';
    }
    return bits;
}

// The code words and extra bits of a walk (or of a part of one), one
// after the other: every symbol's, in the order the JSON lists them.
std::string walkBits(const Json& j) {
    std::string bits;
    if (j.is_object() && j.contains("code") && j.contains("extra"))
        return j["code"].get<std::string>() + j["extra"].get<std::string>();
    if (j.is_structured())
        for (const Json& item : j) bits += walkBits(item);
    return bits;
}
std::string walkBits(const std::string& out) { return walkBits(parsed(out)); }

// In cjpeg's file (its own optimised tables, a restart interval per MCU
// row), the walk's code words are the file's very bits: the first block's
// open the scan, and the first block after a restart marker, predicted
// from 0, opens its interval.
TEST_F(JpegInput, StoredBlockWalkIsTheFilesOwnBits) {
    ASSERT_TRUE(have("cjpeg -optimize -restart 1 -sample 2x2 c.ppm > o.jpg && cjpeg -progressive c.ppm > p.jpg", dir));
    const std::string file = readFile(dir + "/o.jpg");
    const auto sos = file.find("\xFF\xDA");
    ASSERT_NE(sos, std::string::npos);
    const std::size_t data = sos + 2 + (static_cast<unsigned char>(file[sos + 2]) << 8 | static_cast<unsigned char>(file[sos + 3]));
    const auto rst = file.find("\xFF\xD0", data);
    ASSERT_NE(rst, std::string::npos);
    auto walk = [&](const char* block, const char* file) {
        const ProgramRun run = runProgramArgs(exe, {"--inspect", "--json", "--explain", block, file}, "", dir);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    };
    const std::string first = walk("0,0", "o.jpg"), second = walk("0,2", "o.jpg");
    EXPECT_EQ(scanBits(file, data).substr(0, walkBits(first).size()), walkBits(first)) << first;
    EXPECT_EQ(scanBits(file, rst + 2).substr(0, walkBits(second).size()), walkBits(second)) << second;
    const Json secondJson = parsed(second);
    EXPECT_EQ(secondJson["previous_dc"], 0);
    EXPECT_EQ(secondJson["dc_diff"], secondJson["coefficients"][0]);
    const ProgramRun text = runProgramArgs(exe, {"--inspect", "--explain", "0,2", "o.jpg"}, "", dir);
    EXPECT_NE(text.out.find("c'est le premier après un marqueur de redémarrage (RST)"), std::string::npos) << text.out;
    // A progressive file, walked as stored: the first block's part of the
    // first scan opens that scan's data; each scan that codes Y has a part.
    const std::string stored = readFile(dir + "/p.jpg");
    const JpegInspection pj = inspectJpeg(stored, "p.jpg");
    const std::string progressive = walk("0,0", "p.jpg");
    const Json walked = parsed(progressive);
    ASSERT_TRUE(walked.contains("scans")) << progressive;
    const std::string firstPart = walkBits(walked["scans"][0]);
    EXPECT_EQ(walked["scans"][0]["scan"], 0);
    EXPECT_EQ(scanBits(stored, pj.scans[0].dataOffset).substr(0, firstPart.size()), firstPart);
    std::size_t parts = 0;
    for (const JpegScan& scan : pj.scans) parts += std::count(scan.components.begin(), scan.components.end(), 1);
    EXPECT_EQ(walked["scans"].size(), parts) << progressive;
    for (const Json& part : walked["scans"]) EXPECT_TRUE(part.contains("in_run")) << part;
    // Each scan's part lies in the file where file_bits says: the bits there,
    // stuffed zero bytes left out, are the part's code words.
    for (const Json& part : walked["scans"]) {
        const std::uint64_t from = part["file_bits"][0], to = part["file_bits"][1];
        std::string bits;
        for (std::uint64_t bit = from; bit < to; ++bit) {
            const std::size_t byte = bit / 8;
            if (byte > 0 && stored[byte] == '\0' && stored[byte - 1] == '\xFF') {
                bit += 7;  // a stuffed byte
                continue;
            }
            bits += (static_cast<unsigned char>(stored[byte]) >> (7 - bit % 8) & 1) ? '1' : '0';
        }
        EXPECT_EQ(bits, walkBits(part)) << part;
    }
    const ProgramRun explained = runProgramArgs(exe, {"--inspect", "--explain", "5,3", "--component", "Cr", "p.jpg"}, "", dir);
    EXPECT_EQ(explained.status, 0) << explained.err;
    EXPECT_NE(explained.out.find("4. Le fichier est progressif"), std::string::npos) << explained.out;
}

// Progressive files of other encoders, read as stored: Pillow's (an odd
// size, 4:2:0) and cjpeg's with restart markers add up to their bytes, scan
// by scan; one whose data is damaged is refused, naming the scan and the
// offset.
TEST_F(JpegInput, ProgressiveFilesOfOtherEncodersAsStored) {
    ASSERT_TRUE(have("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('c.ppm').crop((3, 5, 206, 122)); "
                     "im.save('pil.jpg', progressive=True, quality=40, subsampling=2); "
                     "Image.open('g.pgm').save('pilg.jpg', progressive=True, quality=90)\" && "
                     "cjpeg -progressive -restart 1 -sample 2x1 c.ppm > r.jpg && "
                     "cjpeg -progressive -restart 3B c.ppm > r3.jpg",
                     dir));
    for (const char* name : {"pil.jpg", "pilg.jpg", "r.jpg", "r3.jpg"}) {
        const std::string bytes = readFile(dir + "/" + name);
        const JpegInspection j = inspectJpeg(bytes, name);
        EXPECT_EQ(j.process, JpegProcess::progressive) << name;
        const StoredWalk walk = walkStoredScans(j, bytes);
        ASSERT_EQ(walk.scanBytes.size(), j.scans.size()) << name;
        for (std::size_t s = 0; s < j.scans.size(); ++s) EXPECT_EQ(walk.scanBytes[s], j.scans[s].bytes) << name << s;
    }
    // A damaged AC scan of Pillow's file: 20 bytes of its data gone.
    std::string damaged = readFile(dir + "/pil.jpg");
    const JpegInspection j = inspectJpeg(damaged, "pil.jpg");
    damaged.erase(j.scans[3].dataOffset + 2, 20);
    writeFile(dir + "/damaged.jpg", damaged);
    const ProgramRun run = runProgramArgs(exe, {"--inspect", "damaged.jpg"}, "", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("damaged.jpg\u00a0: passe 4\u00a0: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("à la position "), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// The suite's own reading of the scans, which --inspect uses in place of
// libjpeg's, gives every block libjpeg's coefficients (after the last scan
// that codes it): files of cjpeg (baseline, optimised, 4:2:2, 4:4:4,
// 4:1:1, 4:4:0, grey, RGB, smoothed, quality 5 and 100, restart intervals
// in rows and in MCUs, one scan a component, progressive with and without
// restarts) and of Pillow (odd size, progressive, 4:4:4 optimised). The walk is run twice: by the whole file's reader (through
// a sink) and with a watched block (bit by bit).
TEST_F(JpegInput, TheSuitesScanReaderGivesLibjpegsCoefficients) {
    ASSERT_TRUE(have("cjpeg -quality 75 c.ppm > base.jpg && cjpeg -optimize -sample 2x1 c.ppm > s422.jpg && "
                     "cjpeg -sample 1x1 -quality 95 c.ppm > s444.jpg && cjpeg -grayscale g.pgm > grey.jpg && "
                     "cjpeg -restart 1 c.ppm > rows.jpg && cjpeg -restart 7B -sample 2x1 c.ppm > mcus.jpg && "
                     "printf '0;\n1;\n2;\n' > one.txt && cjpeg -optimize -scans one.txt c.ppm > apart.jpg && "
                     "cjpeg -progressive c.ppm > prog.jpg && cjpeg -progressive -restart 2 g.pgm > progr.jpg && "
                     "cjpeg -sample 4x1 c.ppm > s411.jpg && cjpeg -sample 1x2 -quality 5 c.ppm > s440.jpg && "
                     "cjpeg -smooth 30 -quality 100 c.ppm > smooth.jpg && cjpeg -rgb -progressive c.ppm > rgb.jpg && "
                     "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('c.ppm').crop((1, 2, 151, 99)); "
                     "im.save('pil.jpg', quality=60); im.save('pilp.jpg', progressive=True, quality=35); "
                     "im.save('pil444.jpg', quality=90, subsampling=0, optimize=True)\"",
                     dir));
    // Each block's coefficients as the walk knows them after each scan:
    // the last ones a block gets are its final ones.
    struct Seen : ScanBlockSink {
        const JpegInspection& j;
        std::size_t scan = 0;
        std::map<std::tuple<int, int, int>, std::array<std::int16_t, 64>> blocks;
        explicit Seen(const JpegInspection& inspection) : j(inspection) {}
        void scanStart(std::size_t s, std::size_t, std::size_t) override { scan = s; }
        void block(std::size_t k, int bx, int by, std::size_t, std::size_t, const std::int16_t* q, std::uint64_t,
                   int) override {
            std::array<std::int16_t, 64>& b = blocks[{j.scans[scan].components[k], bx, by}];
            std::copy(q, q + 64, b.begin());
        }
        void restartWalk() override { blocks.clear(); }
    };
    for (const char* name : {"base.jpg", "s422.jpg", "s444.jpg", "grey.jpg", "rows.jpg", "mcus.jpg", "apart.jpg",
                             "prog.jpg", "progr.jpg", "s411.jpg", "s440.jpg", "smooth.jpg", "rgb.jpg", "pil.jpg",
                             "pilp.jpg", "pil444.jpg"}) {
        const std::string bytes = readFile(dir + "/" + name);
        const JpegInspection j = inspectJpeg(bytes, name);
        const JpegContents libjpeg = decodeJpegCoefficients(bytes);
        Seen seen(j);
        walkStoredScans(j, bytes, -1, -1, -1, nullptr, &seen);
        std::size_t compared = 0;
        for (std::size_t f = 0; f < j.components.size(); ++f) {
            const JpegPlane& plane = libjpeg.planes[f];
            for (int by = 0; by < plane.realY; ++by)
                for (int bx = 0; bx < plane.realX; ++bx) {
                    const auto at = seen.blocks.find({j.components[f].id, bx, by});
                    ASSERT_NE(at, seen.blocks.end()) << name << " " << f << " " << bx << "," << by;
                    const std::int16_t* want =
                        &plane.coeffs[(static_cast<std::size_t>(by) * static_cast<std::size_t>(plane.blocksX) + bx) * 64];
                    ASSERT_EQ(std::vector<int>(want, want + 64), std::vector<int>(at->second.begin(), at->second.end()))
                        << name << " " << f << " " << bx << "," << by;
                    ++compared;
                }
        }
        EXPECT_GT(compared, 100u) << name;
        // The bit-by-bit reader counts the same bytes.
        const StoredWalk fast = walkStoredScans(j, bytes), slow = walkStoredScans(j, bytes, 0, 0, 0);
        EXPECT_EQ(fast.scanBytes, slow.scanBytes) << name;
        EXPECT_EQ(fast.mcuBits, slow.mcuBits) << name;
    }
}

// A number of the program's JSON.
std::uint64_t numberAt(const std::string& json, const std::string& key) { return parsed(json)[key].get<std::uint64_t>(); }

// --optimize on the very coefficients of a run's --jpeg file, in grey and
// in the three samplings, on an odd size and at two scales: the file is
// byte for byte what jpegtran -optimize makes of that file (so libjpeg's
// tables are the suite's own K.2 tables, which the JSON lists as the
// file's DHT segments hold them), its scan is bits_optimised long,
// bits_typical is the plain run's bits, and a walked block's code words
// open the scan.
TEST_F(JpegInput, OptimizedFilesAreJpegtranOptimizes) {
    ASSERT_TRUE(makeOdd());
    for (const char* colour : {"", "444", "422", "420"})
        for (const std::vector<std::string>& scale : {std::vector<std::string>{"-q", "3"},
                                                       std::vector<std::string>{"--standard", "-q", "80"}}) {
            std::vector<std::string> args = scale;
            if (*colour != 0) args.insert(args.end(), {"--colour", colour});
            const std::string what = std::string(colour) + " " + scale[scale.size() - 1];
            auto run = [&](std::vector<std::string> more) {
                more.insert(more.begin(), args.begin(), args.end());
                more.push_back("odd.ppm");
                const ProgramRun r = runProgramArgs(exe, more, "", dir);
                EXPECT_EQ(r.status, 0) << what << r.err;
                return r.out;
            };
            const std::string plain = run({"--json", "--jpeg", "t.jpg"});
            const std::string optimised = run({"--json", "--optimize", "--jpeg", "o.jpg"});
            ASSERT_TRUE(have("jpegtran -optimize t.jpg > j.jpg", dir));
            const std::string file = readFile(dir + "/o.jpg");
            EXPECT_EQ(file, readFile(dir + "/j.jpg")) << what;
            EXPECT_EQ(numberAt(optimised, "bits_typical"), numberAt(plain, "bits")) << what;
            EXPECT_EQ(numberAt(optimised, "bits"), numberAt(optimised, "bits_optimised")) << what;
            EXPECT_LT(numberAt(optimised, "bits"), numberAt(plain, "bits")) << what;
            const JpegInspection inspection = inspectJpeg(file, "o.jpg");
            ASSERT_EQ(inspection.scans.size(), 1u);
            EXPECT_EQ(inspection.scans[0].bytes, (numberAt(optimised, "bits") + 7) / 8) << what;
            // The DHT segments: DC then AC of each class, as the JSON lists them.
            Json tables = Json::array();
            for (const JpegHuffTable& t : inspection.huffman)
                tables.push_back({{"counts", t.counts}, {"symbols", t.symbols}});
            Json listed = Json::array();
            const Json figures = parsed(optimised);
            for (const Json& c : figures["huffman_tables"]) {
                listed.push_back(c["dc"]);
                listed.push_back(c["ac"]);
            }
            EXPECT_EQ(listed, tables) << what;
            const std::string walk = run({"--json", "--optimize", "--explain", "0,0"});
            EXPECT_EQ(parsed(walk)["optimised"], true) << walk;
            const auto sos = file.find("\xFF\xDA");
            const std::size_t data =
                sos + 2 + (static_cast<unsigned char>(file[sos + 2]) << 8 | static_cast<unsigned char>(file[sos + 3]));
            EXPECT_EQ(scanBits(file, data).substr(0, walkBits(walk).size()), walkBits(walk)) << what;
        }
}

// --progressive and --scans on the coefficients of a run's --jpeg file, in
// grey and the three samplings, on an odd size: the file is byte for byte
// what jpegtran -progressive (-scans FILE) makes of that file, each scan's
// bits are its coded bytes as --inspect counts them, the last scan's PSNR
// is the run's, and the picture after the last scan is the rebuilt one.
TEST_F(JpegInput, ProgressiveFilesAreJpegtrans) {
    ASSERT_TRUE(makeOdd());
    // A script of jpegtran's format with every kind of scan: DC of two
    // components interleaved then refined, spectral bands, two refinements.
    writeFile(dir + "/colour.scans",
              "# DC first, in two bit planes\n0 1 2: 0-0, 0, 2 ;\n0: 1-9, 0, 3;\n0:1-9,3,2;\n1: 1-63, 0, 0;\n"
              "2: 1-63, 0, 0;\n0,1,2: 0-0, 2, 1;\n0: 10-63, 0, 1;\n0 1 2: 0-0, 1, 0;\n0: 1-9, 2, 1; 0: 1-9, 1, 0;\n"
              "0: 10-63, 1, 0\n");
    writeFile(dir + "/grey.scans", "0: 0-0, 0, 0; 0: 1-2, 0, 4; 0: 3-63, 0, 0; 0: 1-2, 4, 3; 0: 1-2, 3, 2;\n"
                                   "0: 1-2, 2, 1; 0: 1-2, 1, 0;");
    writeFile(dir + "/sequential.scans", "0; 2; 1;");
    for (const char* colour : {"", "444", "422", "420"}) {
        const std::string grey = *colour == 0 ? "grey" : "colour";
        std::vector<std::string> scripts = {"", grey + ".scans"};  // "": --progressive
        if (*colour != 0) scripts.push_back("sequential.scans");
        for (const std::string& script : scripts) {
            std::vector<std::string> args = {"-q", "4", "odd.ppm"};
            if (*colour != 0) args.insert(args.end(), {"--colour", colour});
            const std::string what = std::string(colour) + " " + (script.empty() ? "--progressive" : script);
            auto run = [&](std::vector<std::string> more) {
                more.insert(more.end(), args.begin(), args.end());
                const ProgramRun r = runProgramArgs(exe, more, "", dir);
                EXPECT_EQ(r.status, 0) << what << r.err;
                return r.out;
            };
            run({"--jpeg", "t.jpg", "-o", "rebuilt.png"});
            const std::string scans = script.empty() ? "--progressive" : "--scans";
            std::vector<std::string> mode = {scans};
            if (!script.empty()) mode.push_back(script);
            std::vector<std::string> more = mode;
            more.insert(more.end(), {"--json", "--jpeg", "p.jpg", "--scan-pictures", "shot"});
            const std::string json = run(more);
            ASSERT_TRUE(have("jpegtran " + (script.empty() ? std::string("-progressive") : "-scans " + script) +
                                 " t.jpg > j.jpg",
                             dir))
                << what;
            const std::string file = readFile(dir + "/p.jpg");
            EXPECT_EQ(file, readFile(dir + "/j.jpg")) << what;
            const JpegInspection inspection = inspectJpeg(file, "p.jpg");
            const Json figures = parsed(json);
            std::vector<std::uint64_t> bits;
            for (const Json& scan : figures["scans"]) bits.push_back(scan["bits"].get<std::uint64_t>());
            ASSERT_EQ(bits.size(), inspection.scans.size()) << what << json;
            std::uint64_t total = 0;
            for (std::size_t k = 0; k < bits.size(); ++k) {
                EXPECT_EQ((bits[k] + 7) / 8, inspection.scans[k].bytes) << what << " scan " << k + 1;
                total += bits[k];
            }
            EXPECT_EQ(numberAt(json, "bits"), total) << what;
            EXPECT_EQ(figures["scans"].back()["psnr_db"], figures["psnr_db"]) << what;  // the last scan's
            // Without the scans' pictures, their PSNRs come from the planes
            // without making the pictures: the same numbers.
            std::vector<std::string> bare = mode;
            bare.push_back("--json");
            const std::string alone = run(bare);
            auto psnrs = [](const std::string& text) {  // the run's, then each scan's
                const Json j = parsed(text);
                std::vector<Json> all = {j["psnr_db"]};
                for (const Json& scan : j["scans"]) all.push_back(scan["psnr_db"]);
                return all;
            };
            EXPECT_EQ(psnrs(alone), psnrs(json)) << what;
            EXPECT_GT(psnrs(alone).size(), bits.size()) << what;
            EXPECT_EQ(readFile(dir + "/shot" + std::to_string(bits.size()) + ".png"), readFile(dir + "/rebuilt.png"))
                << what;
        }
    }
}

// --restart: the file is what jpegtran -restart makes of the same run's
// file without it, byte for byte, in grey and each sampling, an odd size,
// N in MCU rows and in MCUs, sequential, optimised and progressive (each
// scan its own interval); the size told counts each interval's padding
// and the markers' bytes, as the file holds them; the file's bits read
// back as the suite's coder counts them, MCU by MCU as its bits map has
// them; and a block just after a marker is walked from a prediction of 0
// and found in the file with those bits.
// A stored block's walk from the index a first walk of the file made (the
// lab's later clicks) says what the whole walk says, for blocks in every
// component: the first and last of the rows, rows where a restart
// interval starts, the last block.
void indexedWalksAgree(JpegInspection j, const std::string& file, const std::string& what) {
    checkBits(j, file, std::uint64_t{1} << 28);
    StoredFileIndex index;
    const StoredBlock first = storedBlock(j, file, 0, 0, 0, std::uint64_t{1} << 28, nullptr, nullptr, &index);
    ASSERT_FALSE(index.walk.scans.empty()) << what;
    for (int c = 0; c < static_cast<int>(j.components.size()); ++c) {
        const StoredBlock whole = storedBlock(j, file, c, 0, 0);
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{whole.blocksX - 1, 0}, std::pair{whole.blocksX / 2, whole.blocksY / 2},
                                  std::pair{0, whole.blocksY - 1}, std::pair{whole.blocksX - 1, whole.blocksY - 1},
                                  std::pair{1, 1}, std::pair{whole.blocksX - 1, 1}}) {
            if (x < 0 || y < 0 || x >= whole.blocksX || y >= whole.blocksY) continue;
            EXPECT_EQ(storedBlockJson(storedBlock(j, file, c, x, y, std::uint64_t{1} << 28, nullptr, &index), "f", j),
                      storedBlockJson(storedBlock(j, file, c, x, y), "f", j))
                << what << ": component " << c << ", block " << x << "," << y;
        }
    }
    EXPECT_EQ(storedBlockJson(first, "f", j), storedBlockJson(storedBlock(j, file, 0, 0, 0), "f", j)) << what;
}

TEST_F(JpegInput, RestartFilesAreJpegtrans) {
    ASSERT_TRUE(makeOdd());
    const struct {
        const char* colour;
        const char* restart;
        const char* mode;
    } cases[] = {
        {"", "1", ""},           {"", "3B", "--optimize"},    {"", "2", "--progressive"},
        {"444", "2B", ""},       {"444", "1", "--progressive"}, {"422", "1", "--optimize"},
        {"422", "7B", "--progressive"}, {"420", "2", ""},    {"420", "1B", "--optimize"},
        {"420", "65535B", "--progressive"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-q", "4"};
        if (*c.colour != 0) args.insert(args.end(), {"--colour", c.colour});
        if (*c.mode != 0) args.push_back(c.mode);
        const std::string what = std::string(c.colour) + " " + c.restart + " " + c.mode;
        auto run = [&](std::vector<std::string> more) {
            more.insert(more.end(), args.begin(), args.end());
            more.push_back("odd.ppm");
            const ProgramRun r = runProgramArgs(exe, more, "", dir);
            EXPECT_EQ(r.status, 0) << what << r.err;
            return r.out;
        };
        run({"--jpeg", "plain.jpg"});
        const bool progressive = std::string(c.mode) == "--progressive";
        std::vector<std::string> restartRun = {"--json", "--restart", c.restart, "--jpeg", "r.jpg"};
        if (!progressive) restartRun.insert(restartRun.end(), {"--bitmap", "coded.png"});
        const Json figures = parsed(run(restartRun));
        const std::string jpegtran = std::string("jpegtran ") + (std::string(c.mode) == "--optimize" ? "-optimize " : "") +
                                     (std::string(c.mode) == "--progressive" ? "-progressive " : "") + "-restart " +
                                     c.restart + " plain.jpg > j.jpg";
        ASSERT_TRUE(have(jpegtran, dir)) << what;
        const std::string file = readFile(dir + "/r.jpg");
        EXPECT_EQ(file, readFile(dir + "/j.jpg")) << what;
        JpegInspection j = inspectJpeg(file, "r.jpg");
        std::uint64_t bytes = 0;
        for (const JpegScan& scan : j.scans) bytes += scan.bytes + 2 * scan.restartAt.size();
        EXPECT_EQ(figures["bytes"].get<std::uint64_t>(), bytes) << what;
        if (!progressive) {  // the bits of each MCU, as the coding counts them and as the file holds them
            ASSERT_EQ(runProgramArgs(exe, {"--inspect", "--bitmap", "stored.png", "r.jpg"}, "", dir).status, 0) << what;
            EXPECT_EQ(readFile(dir + "/coded.png"), readFile(dir + "/stored.png")) << what;
        }
        std::uint64_t markers = progressive ? 0 : figures["restart"]["markers"].get<std::uint64_t>();
        for (std::size_t k = 0; progressive && k < j.scans.size(); ++k) {
            const Json& restart = figures["scans"][k]["restart"];
            EXPECT_EQ(restart["interval_mcus"].get<int>(), j.scans[k].restartInterval) << what << " scan " << k + 1;
            markers += restart["markers"].get<std::uint64_t>();
        }
        if (!progressive) {
            EXPECT_EQ(figures["restart"]["interval_mcus"].get<int>(), j.restartInterval) << what;
        }
        EXPECT_EQ(markers, j.restarts) << what;
        EXPECT_EQ(j.restarts == 0, std::string(c.restart) == "65535B") << what;
        checkBits(j, file, std::uint64_t{1} << 28);
        EXPECT_TRUE(j.scansReadWhole) << what;
        EXPECT_EQ(j.bitsMatch, std::optional<bool>(true)) << what;
        indexedWalksAgree(j, file, what);
    }
    // Refinements of every coefficient, down to bit 0 (correction bits
    // and end-of-band runs across rows), with and without restarts.
    const std::string planes = "0 1 2: 0 0 0 2;\n0: 1 5 0 3;\n0: 6 63 0 3;\n1: 1 63 0 1;\n2: 1 63 0 1;\n"
                               "0: 1 63 3 2;\n0: 1 63 2 1;\n0: 1 63 1 0;\n1: 1 63 1 0;\n2: 1 63 1 0;\n"
                               "0 1 2: 0 0 2 1;\n0 1 2: 0 0 1 0;\n";
    writeFile(dir + "/planes.txt", planes);
    ASSERT_EQ(runProgramArgs(exe, {"--colour", "420", "-q", "40", "--jpeg", "c.jpg", "odd.ppm"}, "", dir).status, 0);
    for (const char* restart : {"", "-restart 2B "}) {
        ASSERT_TRUE(have(std::string("jpegtran -scans planes.txt ") + restart + "c.jpg > planes.jpg", dir));
        const std::string file = readFile(dir + "/planes.jpg");
        indexedWalksAgree(inspectJpeg(file, "planes.jpg"), file, std::string("planes ") + restart);
    }
    // Grey, a marker after every MCU row of 26 blocks: block 0,1 follows one.
    const ProgramRun explained =
        runProgramArgs(exe, {"--json", "-q", "4", "--restart", "1", "--explain", "0,1", "--jpeg", "w.jpg", "odd.ppm"}, "", dir);
    ASSERT_EQ(explained.status, 0) << explained.err;
    const Json walk = parsed(explained.out);
    EXPECT_EQ(walk["after_restart"], true);
    EXPECT_EQ(walk["previous_block"], nullptr);
    EXPECT_EQ(walk["dc_diff"], walk["coded_dc"]);
}

// A script is accepted exactly when jpegtran -scans accepts it: its
// format (numbers, separators, comments, the last ';' left out) and what
// its scans may do, for a colour frame; each refused with status 2 and a
// line that names the file.
TEST_F(JpegInput, ScanScriptsAsJpegtranTakesThem) {
    ASSERT_TRUE(makeOdd());
    ASSERT_TRUE(have("cjpeg -sample 2x2 odd.ppm > t.jpg", dir));
    const char* scripts[] = {
        "0 1 2: 0-0, 0, 1; 0: 1-63, 0, 0; 1: 1-63, 0, 0; 2: 1-63, 0, 0; 0 1 2: 0-0, 1, 0",  // no last ';'
        "0,1,2:0-0,0,0;0:1-63,0,0;1:1-63,0,0;2:1-63,0,0;",
        "# all of it\n0 1 2 : 0 0 0 0 ; 0 : 1 63 0 0 ; # Y\n 1 : 1 63 0 0 ; 2 : 1 63 0 0 ;",
        "0; 1; 2;",                                // sequential, one component a scan
        "0 1 2;",                                  // sequential, all together
        "2; 1; 0;",                                // any order of scans
        "",                                        // none: the plain file
        "0 1 2: 0-0, 0, 1; 0: 1-63, 0, 0;",        // Cb's and Cr's AC never sent: allowed
        "0 1 2: 0-0, 0, 0;",                       // only the DC
        "0 1 2: 0-0, 0, 10; 0 1 2: 0-0, 10, 9;",   // Al up to 10
        "0 1 2: 0-0, 0, 11;",                      // Al above 10
        "0 1 2: 0-1, 0, 0;",                       // DC with AC
        "0 1: 0-0, 0, 0; 0: 1-63, 0, 0;",          // Cr's DC never sent
        "0: 1-63, 0, 0; 0 1 2: 0-0, 0, 0;",        // AC before DC
        "0 1 2: 0-0, 0, 0; 0 1: 1-63, 0, 0;",      // AC of two components
        "0 1 2: 0-0, 0, 0; 0: 1-63, 1, 0;",        // a first scan with Ah 1
        "0 1 2: 0-0, 0, 2; 0 1 2: 0-0, 2, 0;",     // a refinement of two bits
        "0 1 2: 0-0, 0, 2; 0 1 2: 0-0, 1, 0;",     // Ah not the last Al
        "1 0 2: 0-0, 0, 0;",                       // components out of order
        "0 0 1 2: 0-0, 0, 0;",                     // a component twice
        "0 1 2 3: 0-0, 0, 0;",                     // a fourth component
        "0 1 2 3 4: 0-0, 0, 0;",                   // five components
        "0 1 2: 0-64, 0, 0;",                      // beyond 63
        "0 1 2: 5-3, 0, 0;",                       // Se before Ss
        "0; 0; 1; 2;",                             // sequential, a component twice
        "0; 1;",                                   // sequential, Cr missing
        "0 1 2: 0-0, 0;",                          // a number missing
        "0 1 2: 0-0, 0, 1, 2;",                    // one too many
        "0 1 2 0-0, 0, 1;",                        // no ':'
        "0 1 2: 0-0, 0, 1; x",                     // text
        "-1: 0-0, 0, 0;",                          // a sign
        "0 1 2: 0-0 0 1 ; ; 0: 1-63, 0, 0;",       // an empty scan
        "0 1 2: 0-0, 0, 99999999999999;",          // a number too large
        // Lines ended by CR alone: a comment runs to the line feed, here
        // the file's end, so only the first scan is left.
        "0 1 2: 0-0, 0, 0; # DC\r0: 1-63, 0, 0;\r1: 1-63, 0, 0;\r2: 1-63, 0, 0;\r",
        "0 1 2: 0-0, 0, 0;\r0: 1-63, 0, 0;\r1: 1-63, 0, 0;\r2: 1-63, 0, 0;\r",  // CR as white space
    };
    // The scans of a file: its SOS markers (none appear in coded data, where
    // every 0xFF is stuffed or a marker).
    auto scansIn = [](const std::string& jpeg) {
        std::size_t n = 0;
        for (auto at = jpeg.find("\xFF\xDA"); at != std::string::npos; at = jpeg.find("\xFF\xDA", at + 2)) ++n;
        return n;
    };
    int n = 0;
    for (const char* script : scripts) {
        const std::string name = "s" + std::to_string(++n) + ".scans";
        writeFile(dir + "/" + name, script);
        const bool jpegtran = have("jpegtran -scans " + name + " t.jpg > theirs.jpg 2> /dev/null", dir);
        const ProgramRun run =
            runProgramArgs(exe, {"--colour", "420", "--scans", name, "--jpeg", "out.jpg", "odd.ppm"}, "", dir);
        EXPECT_EQ(run.status == 0, jpegtran) << script << "\n" << run.err;
        if (run.status == 0 && jpegtran) {
            EXPECT_EQ(scansIn(readFile(dir + "/out.jpg")), scansIn(readFile(dir + "/theirs.jpg"))) << script;
        }
        if (run.status != 0) {
            EXPECT_EQ(run.status, 2) << script;
            EXPECT_NE(run.err.find("--scans " + name + "\u00a0: "), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_FALSE(fs::exists(dir + "/out.jpg")) << script;
        }
        fs::remove(dir + "/out.jpg");
    }
}

// --damage: the .jpg with one byte changed, decoded past libjpeg's
// warnings, is what djpeg makes of the same damaged bytes (pixel for pixel,
// a warning when djpeg gives one), in grey and in colour; the blocks that
// differ from the sound file's decoding are counted; an offset past the
// file, or a byte that makes libjpeg give up, is said.
TEST(JpegDamage, TheDecoderSeesWhatDjpegSees) {
    const std::string dir = makeTempDir();
    if (!have("djpeg -version < /dev/null > /dev/null 2>&1", dir)) GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is needed";
    const struct {
        std::vector<std::string> mode;
        std::string damage;
    } cases[] = {
        {{"-q", "8"}, "3000,0"}, {{"-q", "8"}, "9000,7"}, {{"--colour", "420", "-q", "6"}, "4000,170"},
        {{"--colour", "422", "-q", "3"}, "700,1"}, {{"--colour", "444", "-q", "2", "--optimize"}, "2500,85"},
        // With a marker after each MCU row, the harm stops at the next one.
        {{"-q", "8", "--restart", "1"}, "3000,0"}, {{"--colour", "420", "-q", "6", "--restart", "1"}, "4000,170"},
    };
    int warned = 0;
    for (const auto& c : cases) {
        std::vector<std::string> args = c.mode;
        const std::string picture = c.mode[0] == "-q" ? examples + "/camera.png" : examples + "/coffee.png";
        for (const char* a : {"--decoded", "d.png", "--jpeg", "dm.jpg", "--json", "--damage"}) args.push_back(a);
        args.push_back(c.damage);
        args.push_back(picture);
        const ProgramRun run = runProgramArgs(exe, args, "", dir);
        ASSERT_EQ(run.status, 0) << c.damage << run.err;
        const Json j = Json::parse(run.out);
        EXPECT_GT(j["damage"]["changed_blocks"].get<int>(), 0) << c.damage;
        const bool djpegWarned = !have("djpeg -pnm dm.jpg > dj.pnm 2> dj.err", dir) || !readFile(dir + "/dj.err").empty();
        EXPECT_EQ(!j["damage"]["warnings"].empty(), djpegWarned) << c.damage << " " << j["damage"].dump();
        warned += djpegWarned;
        const Picture ours = readPictureFile(dir + "/d.png", 1, true), theirs = readPictureFile(dir + "/dj.pnm", 1, true);
        EXPECT_TRUE(ours.pixels == theirs.pixels && ours.rgb == theirs.rgb) << c.damage;
        if (c.mode.size() > 2 && c.mode[c.mode.size() - 2] == "--restart") {
            // One row of 8 × 8 blocks, as far as the marker after it; in
            // 4:2:0, an MCU row's two, and one either side that the
            // chroma's upsampling reaches.
            const int rows = c.mode[0] == "-q" ? 1 : 4;
            EXPECT_LT(j["damage"]["last_block"][1].get<int>() - j["damage"]["first_block"][1].get<int>(), rows) << c.damage;
        }
    }
    EXPECT_GE(warned, 1);
    const ProgramRun past = runProgramArgs(exe, {"--decoded", "d.png", "--damage", "999999,1", examples + "/camera.png"}, "", dir);
    EXPECT_EQ(past.status, 2);
    EXPECT_NE(past.err.find("--damage 999999,1\u00a0: le fichier a "), std::string::npos) << past.err;
    const ProgramRun marker = runProgramArgs(exe, {"-q", "8", "--decoded", "d.png", "--damage", "3000,255", examples + "/camera.png"},
                                             "", dir);
    EXPECT_EQ(marker.status, 1);
    EXPECT_NE(marker.err.find("JPEG illisible"), std::string::npos) << marker.err;
    EXPECT_EQ(runProgramArgs(exe, {"--damage", "3,1", examples + "/camera.png"}, "", dir).status, 2);
    fs::remove_all(dir);
}

// What libjpeg's reader refuses, --inspect refuses too, with one line that
// names the segment and its offset (and a step of 0, which no decoder can
// use, is refused by every reader); what the standard forbids but libjpeg
// reads is said in one line; bytes after EOI are not coded size.
TEST(JpegInspect, RefusesWhatTheReaderRefuses) {
    const std::string dir = makeTempDir();
    const std::string rocket = readFile(examples + "/rocket.jpg");
    // rocket.jpg: DQT at 628 (steps from 633), SOF0 at 766 (width at 773,
    // components at 775, factors of the first at 777), DHT DC 0 at 785
    // (its counts from 790), SOS at 1027.
    ASSERT_EQ(rocket.substr(766, 2), "\xFF\xC0");
    auto with = [&rocket](std::size_t at, std::string bytes) { return std::string(rocket).replace(at, bytes.size(), bytes); };
    const std::string sof = rocket.substr(766, 19);
    const struct {
        const char* file;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"twosof.jpg", rocket.substr(0, 785) + sof + rocket.substr(785), "SOF0 à la position 785\u00a0: une deuxième trame\u00a0: un fichier n'en a qu'une"},
        {"width0.jpg", with(773, std::string(2, '\0')), "SOF0 à la position 766\u00a0: largeur nulle"},
        {"sampling0.jpg", with(777, std::string(1, '\0')), "SOF0 à la position 766\u00a0: facteurs d'échantillonnage 0\u00a0×\u00a00 de la composante 1\u00a0: il les faut de 1 à 4"},
        {"many.jpg", with(775, "\xFF"), "SOF0 à la position 766\u00a0: 255 composantes\u00a0: libjpeg en lit de 1 à 10"},
        {"noframe.jpg", rocket.substr(0, 766) + rocket.substr(785), "SOS à la position 1\u202f008\u00a0: une passe avant la trame (SOF)"},
        {"overflow.jpg", with(790, std::string("\x02\x00\x03", 3)), "DHT à la position 785\u00a0: table de Huffman DC 0\u00a0: ses codes de 1 bits débordent"},
    };
    for (const auto& c : cases) {
        writeFile(dir + "/" + c.file, c.bytes);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"--inspect", c.file}, {"--inspect", "--json", c.file}}) {
            const ProgramRun run = runProgramArgs(exe, args, "", dir);
            EXPECT_EQ(run.status, 1) << c.file << run.out;
            EXPECT_EQ(run.err, std::string("dctimage: ") + c.file + "\u00a0: " + c.says + "\n");
            EXPECT_TRUE(run.out.empty()) << c.file;
        }
    }
    // A step of 0: the standard forbids it and libjpeg decodes it; the
    // file is described (status 0), both said in a note; coding from it is
    // refused (the lab's uploads read so).
    writeFile(dir + "/zero.jpg", with(633, std::string(1, '\0')));
    const ProgramRun described = runProgramArgs(exe, {"--inspect", "--json", "zero.jpg"}, "", dir);
    EXPECT_EQ(described.status, 0) << described.err;
    EXPECT_NE(described.out.find("la table de quantification 0 a un pas nul\u00a0: la norme l'interdit"), std::string::npos)
        << described.out;
    const ProgramRun coded = runProgramArgs(exe, {"zero.jpg"}, "", dir);
    EXPECT_EQ(coded.status, 1);
    EXPECT_NE(coded.err.find("un pas nul dans la table de quantification 0"), std::string::npos) << coded.err;

    // A megabyte after EOI: counted in the file, not in the coded size.
    writeFile(dir + "/tail.jpg", rocket + std::string(1000000, '\0'));
    const std::string plain = runProgramArgs(exe, {"--inspect", "rocket.jpg"}, "", examples).out;
    const std::string tail = runProgramArgs(exe, {"--inspect", "tail.jpg"}, "", dir).out;
    EXPECT_NE(tail.find("1\u202f112\u202f525 octets, dont 1\u202f000\u202f000 après EOI"), std::string::npos) << tail;
    const auto size = [](const std::string& s) { return s.substr(s.find("Taille\u00a0: "), s.find('\n', s.find("Taille\u00a0: ")) - s.find("Taille\u00a0: ")); };
    EXPECT_EQ(size(tail), size(plain));

    // dctimage's own file from -q 100: 16-bit tables for 8-bit samples, said
    // in one line; every column of the table as wide as the widest step.
    ASSERT_EQ(runProgramArgs(exe, {"-q", "100", "--jpeg", dir + "/wide.jpg", "camera.png"}, "", examples).status, 0);
    const std::string wide = runProgramArgs(exe, {"--inspect", "wide.jpg"}, "", dir).out;
    EXPECT_NE(wide.find("Remarque\u00a0: la table de quantification 0 est sur 16 bits pour des échantillons de 8 bits"),
              std::string::npos) << wide;
    const auto table = wide.find("Table de quantification 0 (16 bits)");
    ASSERT_NE(table, std::string::npos);
    std::size_t line = wide.find('\n', table) + 1, width = 0;
    for (int row = 0; row < 8; ++row) {
        const std::size_t end = wide.find('\n', line);
        if (row == 0) width = end - line;
        EXPECT_EQ(end - line, width) << wide.substr(line, end - line);
        line = end + 1;
    }
    const Json notes = parsed(runProgramArgs(exe, {"--inspect", "--json", "wide.jpg"}, "", dir).out)["notes"];
    ASSERT_FALSE(notes.empty());
    EXPECT_EQ(notes[0].get<std::string>().rfind("la table de quantification 0", 0), 0u) << notes;
    fs::remove_all(dir);
}

// The scan limit on every path that reads coefficients: 5000 scans are
// refused at once by --inspect --explain too.
// A walk of a file's scans (the inspection's, a stored block's) asks
// between scans whether its client has gone, and stops: the lab's
// abandoned inspections of large progressive files end there.
TEST(JpegInspect, AWalkOfTheScansStopsWhenAsked) {
    const std::string dir = makeTempDir();
    ASSERT_EQ(runProgramArgs(exe, {"--progressive", "--jpeg", "p.jpg", examples + "/camera.png"}, "", dir).status, 0);
    const std::string bytes = readFile(dir + "/p.jpg");
    const JpegInspection j = inspectJpeg(bytes, "p.jpg");
    struct After : ProgressSink {
        mutable int asked = 0;
        int scans;
        explicit After(int n) : scans(n) {}
        void show(int, std::chrono::steady_clock::duration) override {}
        void finish() override {}
        bool stopped() const override { return ++asked > scans; }
    };
    After three(3);
    Progress progress(&three, 0);
    EXPECT_THROW(walkStoredScans(j, bytes, -1, -1, -1, &progress), Stopped);
    EXPECT_EQ(three.asked, 4);  // before each of the first three scans, and the fourth
    After never(1000);
    Progress going(&never, 0);
    EXPECT_NO_THROW(walkStoredScans(j, bytes, -1, -1, -1, &going));
    fs::remove_all(dir);
}

// A JPEG-LS file (SOF55: rocket.jpg's SOF0 marker byte made 0xF7, as a
// JPEG-LS encoder's frame marker) is named as such, not as a scan before
// its frame.
TEST(JpegInspect, JpegLsIsNamed) {
    const std::string dir = makeTempDir();
    std::string rocket = readFile(examples + "/rocket.jpg");
    const auto sof = rocket.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    rocket[sof + 1] = '\xF7';
    writeFile(dir + "/ls.jpg", rocket);
    const ProgramRun run = runProgramArgs(exe, {"--inspect", "ls.jpg"}, "", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("SOF55"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("JPEG-LS"), std::string::npos) << run.err;
    fs::remove_all(dir);
}

TEST(JpegInspect, TheScanLimitHoldsForAStoredBlock) {
    const std::string dir = makeTempDir();
    const std::string base = readFile(examples + "/rocket.jpg");
    std::string scans = base.substr(0, base.find("\xFF\xDA"));
    scans[scans.find("\xFF\xC0") + 1] = static_cast<char>(0xC2);
    for (int k = 0; k < 5000; ++k) scans += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00", 10);
    scans += "\xFF\xD9";
    writeFile(dir + "/scans.jpg", scans);
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = runProgramArgs(exe, {"--inspect", "--explain", "0,0", "scans.jpg"}, "", dir);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "dctimage: --explain\u00a0: JPEG progressif de 5\u202f000 passes\u00a0: plus de 1\u202f000 sont refusées\n");
    // 500 scans of an 8192 × 8192 frame (3 × 1 048 576 blocks): refused at
    // once by every reader, though under the scan limit.
    std::string wide = scans.substr(0, scans.find("\xFF\xDA"));
    const std::size_t sof = wide.find("\xFF\xC2");
    wide.replace(sof + 5, 4, std::string("\x20\x00\x20\x00", 4));
    for (int k = 0; k < 500; ++k) wide += std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x00\x00", 10);
    wide += "\xFF\xD9";
    writeFile(dir + "/wide.jpg", wide);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"wide.jpg"}, {"--inspect", "--explain", "0,0", "wide.jpg"}}) {
        const auto t0 = std::chrono::steady_clock::now();
        const ProgramRun r = runProgramArgs(exe, args, "", dir);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("500 passes sur 3\u202f145\u202f728 blocs\u00a0: plus de 134\u202f217\u202f728 blocs lus en tout sont refusés"),
                  std::string::npos) << r.err;
    }
    fs::remove_all(dir);
}

// The fourth component of a CMYK file, walked as stored: --component K,
// and the components named as the file's colour space has them (C, M, Y,
// K without an Adobe segment saying YCCK).
TEST(JpegInspect, AFourthComponentHasAName) {
    const std::string bytes = readFile(std::string(EXAMPLES_DIR) + "/../fuzz/corpus/picture/cmyk.jpg").substr(1);
    const JpegInspection j = inspectJpeg(bytes, "cmyk.jpg");
    ASSERT_EQ(j.components.size(), 4u);
    const StoredBlock w = storedBlock(j, bytes, 3, 0, 0);
    EXPECT_EQ(w.name, "K");
    EXPECT_NE(storedBlockText(w, "cmyk.jpg", j).find("composante K"), std::string::npos);
    EXPECT_EQ(storedBlock(j, bytes, 2, 0, 0).name, "Y");  // C, M, Y, K
    const std::string dir = makeTempDir();
    writeFile(dir + "/cmyk.jpg", bytes);
    const ProgramRun run = runProgramArgs(exe, {"--inspect", "--json", "--explain", "0,0", "--component", "K", "cmyk.jpg"}, "", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(parsed(run.out)["component"], "K") << run.out;
    const ProgramRun three = runProgramArgs(exe, {"--inspect", "--explain", "0,0", "--component", "K", examples + "/rocket.jpg"});
    EXPECT_EQ(three.status, 2);
    EXPECT_EQ(three.err, "dctimage: --component K\u00a0: le fichier n'a que 3 composantes\n");
    fs::remove_all(dir);
}

// A JPEG of EXIF orientation 6: coded as stored, and the summary, the
// inspection and the lab say how a viewer turns it.
TEST(JpegInspect, TheExifOrientationIsSaid) {
    const std::string dir = makeTempDir();
    const std::string rocket = readFile(examples + "/rocket.jpg");
    // APP1 "Exif": a big-endian TIFF header, one IFD of one entry: Orientation (0x0112), SHORT, 6.
    const std::string tiff("MM\x00\x2A\x00\x00\x00\x08\x00\x01\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00\x00\x00\x00\x00", 26);
    const std::string app1 = std::string("\xFF\xE1\x00", 3) + static_cast<char>(2 + 6 + tiff.size()) + std::string("Exif\0\0", 6) + tiff;
    writeFile(dir + "/turned.jpg", rocket.substr(0, 2) + app1 + rocket.substr(2));
    const ProgramRun summary = runProgramArgs(exe, {"turned.jpg"}, "", dir);
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.out.find("Image\u00a0: turned.jpg, 640 × 427 pixels"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("Orientation\u00a0: EXIF 6, une visionneuse la tourne d'un quart de tour à droite\n"
                               "  (427 × 640 à l'écran)\u202f; les blocs restent ceux de l'image telle que le fichier la stocke\n"),
              std::string::npos) << summary.out;
    EXPECT_EQ(parsed(runProgramArgs(exe, {"--json", "turned.jpg"}, "", dir).out)["orientation"], 6);
    const ProgramRun inspection = runProgramArgs(exe, {"--inspect", "turned.jpg"}, "", dir);
    EXPECT_NE(inspection.out.find("Orientation\u00a0: EXIF 6"), std::string::npos) << inspection.out;
    EXPECT_NE(inspection.out.find("APP1      34  Exif, orientation 6"), std::string::npos) << inspection.out;
    // The same coefficients as the file without it.
    writeFile(dir + "/plain.jpg", rocket);
    const auto bits = [&](const char* f) {
        return parsed(runProgramArgs(exe, {"--json", f}, "", dir).out)["bits"];
    };
    EXPECT_EQ(bits("turned.jpg"), bits("plain.jpg"));
    // The files written keep the orientation: the .jpg an EXIF segment,
    // the whole rebuilt and error PNGs an eXIf chunk, as Pillow reads them;
    // a view (--crop, --scale) none. The coefficients stay as stored.
    const ProgramRun written = runProgramArgs(exe, {"--colour", "420", "--jpeg", "out.jpg", "-o", "out.png", "--diff", "diff.png",
                                                    "turned.jpg"}, "", dir);
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(parsed(runProgramArgs(exe, {"--inspect", "--json", "out.jpg"}, "", dir).out)["orientation"], 6);
    ASSERT_EQ(runProgramArgs(exe, {"--colour", "420", "--scale", "2", "-o", "view.png", "turned.jpg"}, "", dir).status, 0);
    const ProgramRun pillow = runProgramArgs(
        "/usr/bin/python3",
        {"-c", "from PIL import Image\nfor f in ('out.jpg', 'out.png', 'diff.png', 'view.png'):\n"
               "    print(f, Image.open(f).getexif().get(0x0112))"}, "", dir);
    if (pillow.status == 0) {
        EXPECT_EQ(pillow.out, "out.jpg 6\nout.png 6\ndiff.png 6\nview.png None\n");
    }
    fs::remove_all(dir);
}

// A one-block grey file coded by hand with tables of its own: DC
// category 0 is "0", EOB "00" and ZRL "01"; the data bits padded with the
// given padding to a byte. The suite codes the flat block as DC, EOB (3
// bits, padded with ones: 0x1F).
std::string oneBlockFile(const std::string& dataBits, bool padWithOnes = true, bool twelve = false) {
    std::string bits = dataBits;
    while (bits.size() % 8 != 0) bits += padWithOnes ? '1' : '0';
    std::string data;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        data += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
        if (data.back() == '\xFF') data += '\0';
    }
    auto segment = [](char marker, const std::string& payload) {
        const std::size_t n = payload.size() + 2;
        return std::string{'\xFF', marker, static_cast<char>(n >> 8), static_cast<char>(n & 255)} + payload;
    };
    using namespace std::string_literals;
    if (twelve)  // SOF1 of 12-bit samples; DC category 13 is "0", EOB "00" and (0, 14) "01"
        return "\xFF\xD8"s + segment('\xDB', "\0"s + std::string(64, '\x01')) +
               segment('\xC1', "\x0C\x00\x08\x00\x08\x01\x01\x11\x00"s) +
               segment('\xC4', "\x00\x01"s + std::string(15, '\0') + "\x0D"s) +
               segment('\xC4', "\x10\x00\x02"s + std::string(14, '\0') + "\x00\x0E"s) +
               segment('\xDA', "\x01\x01\x00\x00\x3F\x00"s) + data + "\xFF\xD9";
    return "\xFF\xD8"s + segment('\xDB', "\0"s + std::string(64, '\x01')) +
           segment('\xC0', "\x08\x00\x08\x00\x08\x01\x01\x11\x00"s) +
           segment('\xC4', "\x00\x01"s + std::string(15, '\0') + "\0"s) +
           segment('\xC4', "\x10\x00\x02"s + std::string(14, '\0') + "\x00\xF0"s) +
           segment('\xDA', "\x01\x01\x00\x00\x3F\x00"s) + data + "\xFF\xD9";
}

// A progressive grey file of two flat blocks (16 × 8) coded by hand, each
// scan's data bits given: a DC scan, a first AC scan of bit 1 and its
// refinement. Its tables: DC category 0 is "0"; EOB0 "00", EOB1 "01". The
// suite codes each AC scan as one run of two blocks: EOB1 and a 0 bit.
std::string twoBlockProgressive(const std::string& firstAc, const std::string& refinement) {
    auto bytesOf = [](std::string bits) {
        while (bits.size() % 8 != 0) bits += '1';
        std::string data;
        for (std::size_t i = 0; i < bits.size(); i += 8) data += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
        return data;
    };
    auto segment = [](char marker, const std::string& payload) {
        const std::size_t n = payload.size() + 2;
        return std::string{'\xFF', marker, static_cast<char>(n >> 8), static_cast<char>(n & 255)} + payload;
    };
    using namespace std::string_literals;
    return "\xFF\xD8"s + segment('\xDB', "\0"s + std::string(64, '\x01')) +
           segment('\xC2', "\x08\x00\x08\x00\x10\x01\x01\x11\x00"s) +
           segment('\xC4', "\x00\x01"s + std::string(15, '\0') + "\0"s) +
           segment('\xC4', "\x10\x00\x02"s + std::string(14, '\0') + "\x00\x10"s) +
           segment('\xDA', "\x01\x01\x00\x00\x00\x00"s) + bytesOf("00") +
           segment('\xDA', "\x01\x01\x00\x01\x3F\x01"s) + bytesOf(firstAc) +
           segment('\xDA', "\x01\x01\x00\x01\x3F\x10"s) + bytesOf(refinement) + "\xFF\xD9";
}

// A sequential file the suite's coder would not write byte for byte:
// bits_match is false (the file is still sound), and the block's walk
// shows the symbols it stores, not the suite's coding of its coefficients.
TEST(JpegCoding, NonCanonicalCodingsAreToldApart) {
    const std::string dir = makeTempDir();
    const struct {
        const char* name;
        std::string file;
        bool match;
        const char* difference;  // its kind
    } cases[] = {
        {"canonical", oneBlockFile("0" "00"), true, nullptr},
        // A ZRL before the EOB: 5 bits, the same one byte as the suite's 3.
        {"zrl-before-eob", oneBlockFile("0" "01" "00"), false, "zrl_before_end"},
        // The suite's symbols, padded with zeros.
        {"zero-padding", oneBlockFile("0" "00", false), false, "padding"},
    };
    for (const auto& c : cases) {
        writeFile(dir + "/" + c.name + ".jpg", c.file);
        const ProgramRun run = runProgramArgs(exe, {"--inspect", "--json", dir + "/" + c.name + ".jpg"});
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const Json j = Json::parse(run.out);
        EXPECT_EQ(j["sound"], true) << c.name;
        EXPECT_EQ(j["bits_match"], c.match) << c.name;
        if (c.difference) {
            EXPECT_EQ(j["bits_difference"]["kind"], c.difference) << c.name;
            EXPECT_EQ(j["bits_difference"]["offset"], c.file.size() - 3) << c.name;  // the one data byte, before EOI
        }
    }
    // Progressive: an end-of-band run cut in two (EOB0, EOB0), in the first
    // AC scan or in its refinement; the first difference named, with its
    // block and byte (the second block's part of the scan, in the scan's
    // first byte).
    const struct {
        const char* name;
        std::string file;
        int scan;  // of the first difference, 0 for none
    } progressive[] = {
        {"progressive", twoBlockProgressive("01" "0", "01" "0"), 0},
        {"progressive-cut", twoBlockProgressive("00" "00", "01" "0"), 2},
        {"refinement-cut", twoBlockProgressive("01" "0", "00" "00"), 3},
    };
    for (const auto& c : progressive) {
        const std::string path = dir + "/" + c.name + ".jpg";
        writeFile(path, c.file);
        const ProgramRun run = runProgramArgs(exe, {"--inspect", "--json", path});
        ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
        const Json j = Json::parse(run.out);
        EXPECT_EQ(j["sound"], true) << c.name;
        EXPECT_EQ(j["bits_match"], c.scan == 0) << c.name;
        if (c.scan == 0) {
            EXPECT_FALSE(j.contains("bits_difference")) << c.name;
            continue;
        }
        const Json& d = j["bits_difference"];
        EXPECT_EQ(d["kind"], "run_cut") << c.name;
        EXPECT_EQ(d["scan"], c.scan) << c.name;
        EXPECT_EQ(d["block"], Json({1, 0})) << c.name;
        std::size_t sos = 0;
        for (int k = 0; k < c.scan; ++k) sos = c.file.find("\xFF\xDA", sos + 1);
        EXPECT_EQ(d["offset"], sos + 10) << c.name;  // SOS, its 8 bytes, and the data's first byte
        const ProgramRun text = runProgramArgs(exe, {"--inspect", path});
        EXPECT_NE(text.out.find("Première différence\u00a0: passe " + std::to_string(c.scan) + ", bloc 1,0 de la composante Y"),
                  std::string::npos) << text.out;
        EXPECT_NE(text.out.find("suite de fins de bande"), std::string::npos) << text.out;
    }
    const ProgramRun walk = runProgramArgs(exe, {"--inspect", "--json", "--explain", "0,0", dir + "/zrl-before-eob.jpg"});
    ASSERT_EQ(walk.status, 0) << walk.err;
    const Json w = Json::parse(walk.out);
    EXPECT_EQ(w["bits"], 5) << w;
    EXPECT_EQ(w["recoded_bits"], 3) << w;
    ASSERT_EQ(w["symbols"].size(), 3u) << w;
    EXPECT_EQ(w["symbols"][1]["run"], 15) << w;  // the ZRL, as stored
    const ProgramRun text = runProgramArgs(exe, {"--inspect", "--explain", "0,0", dir + "/zrl-before-eob.jpg"});
    EXPECT_NE(text.out.find("ZRL (15/0)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("Total\u00a0: 5 bits pour ce bloc dans le fichier"), std::string::npos) << text.out;
    fs::remove_all(dir);
}

// A 12-bit file, which Debian's libjpeg does not read, walked by the
// suite's own reader: its one block's DC 5000 (category 13) and its first
// AC term -10000 (category 14), read from the bits the test wrote; sound
// once read to its end, damaged (with the byte) when its data stops early;
// its bits not coded again (bits_match null, and why).
TEST(JpegCoding, TwelveBitFilesAreWalked) {
    const std::string dir = makeTempDir();
    // DC: category 13, then 5000 in 13 bits; AC: (0, 14), then -10000 as
    // 16383 - 10000 = 6383 in 14 bits; EOB.
    const std::string bits = "0" "1001110001000" "01" "01100011101111" "00";
    writeFile(dir + "/twelve.jpg", oneBlockFile(bits, true, true));
    const ProgramRun run = runProgramArgs(exe, {"--inspect", "--json", dir + "/twelve.jpg"});
    ASSERT_EQ(run.status, 0) << run.err;
    const Json j = Json::parse(run.out);
    EXPECT_EQ(j["precision"], 12);
    EXPECT_EQ(j["sound"], true) << j;
    EXPECT_TRUE(j["bits_match"].is_null());
    EXPECT_NE(j.value("bits_unchecked", "").find("12 bits"), std::string::npos) << j;
    const ProgramRun walk = runProgramArgs(exe, {"--inspect", "--json", "--explain", "0,0", dir + "/twelve.jpg"});
    ASSERT_EQ(walk.status, 0) << walk.err;
    const Json w = Json::parse(walk.out);
    std::vector<int> want(64, 0);
    want[0] = 5000;
    want[1] = -10000;
    EXPECT_EQ(w["coefficients"], Json(want)) << w;
    EXPECT_EQ(w["bits"], 32) << w;
    // Its data cut: two bytes of four.
    std::string cut = oneBlockFile(bits, true, true);
    cut.erase(cut.size() - 4, 2);
    writeFile(dir + "/cut.jpg", cut);
    const ProgramRun damaged = runProgramArgs(exe, {"--inspect", "--json", dir + "/cut.jpg"});
    EXPECT_EQ(damaged.status, 1) << damaged.out;
    const Json d = Json::parse(damaged.out);
    EXPECT_EQ(d["sound"], false) << d;
    EXPECT_TRUE(d["fault"]["offset"].is_number()) << d;
    fs::remove_all(dir);
}

// A run that reads no JPEG lets libjpeg use its SIMD routines for the .jpg
// it writes and decodes; JSIMD_FORCENONE=1, the C code, must give every
// byte the same: the summary (the decoded file's PSNR), the .jpg and the
// decoded picture, on blocks that push the inverse DCT to its range
// (pixel checkerboards, edges, noise, flat black and white) at steps of 1
// and in every kind of file.
TEST(JpegSimd, OwnFilesDecodeAsTheCCodeDecodesThem) {
    const std::string dir = makeTempDir();
    const int w = 48, h = 40;
    std::string ppm = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    unsigned noise = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                noise = noise * 1103515245u + 12345u;
                const int kind = (x / 8 + y / 8 * 6 + c) % 6;
                const int v = kind == 0   ? ((x + y) % 2) * 255
                              : kind == 1 ? (x % 8 < 4 ? 0 : 255)
                              : kind == 2 ? static_cast<int>(noise >> 24)
                              : kind == 3 ? 0
                              : kind == 4 ? 255
                                          : (x * 5 + y * 3) % 256;
                ppm += static_cast<char>(v);
            }
    writeFile(dir + "/in.ppm", ppm);
    const std::vector<std::vector<std::string>> modes = {
        {"-q", "0"}, {"--standard", "-q", "100"}, {"-q", "3", "--optimize"}, {"--colour", "444", "-q", "0"},
        {"--colour", "420", "--standard", "-q", "100"}, {"--colour", "422", "-q", "2", "--progressive"},
        {"--colour", "411", "-q", "1", "--restart", "1"}, {"--colour", "440", "-q", "0", "--optimize"},
    };
    for (const auto& mode : modes) {
        std::string outputs[2];
        for (int c = 0; c < 2; ++c) {
            std::vector<std::string> args = {exe};
            if (c == 1) args.insert(args.begin(), "JSIMD_FORCENONE=1");
            args.insert(args.end(), mode.begin(), mode.end());
            for (const char* a : {"--jpeg", "o.jpg", "--decoded", "d.ppm", "in.ppm"}) args.push_back(a);
            const ProgramRun run = runProgramArgs("/usr/bin/env", args, "", dir);
            ASSERT_EQ(run.status, 0) << run.err;
            outputs[c] = run.out + readFile(dir + "/o.jpg") + readFile(dir + "/d.ppm");
        }
        EXPECT_TRUE(outputs[0] == outputs[1]) << mode[0] << " " << mode[1];
    }
    fs::remove_all(dir);
}

}  // namespace
