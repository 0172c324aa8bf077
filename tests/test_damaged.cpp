// Damaged JPEG files are not described as sound ones: each fixture below is
// a sound file (rocket.jpg, or a progressive file dctimage writes) with one
// fault made in it, the kinds libjpeg calls corrupt or invalid. --inspect
// describes what it can on standard output, names the fault (in the JSON,
// "sound": false and "fault"), never claims the scans' bytes, and exits 1;
// a block walk or a bits map of it is refused; where djpeg is installed,
// libjpeg's own verdict on each fixture is checked to be "not sound" too.
#include <gtest/gtest.h>

#include <functional>

#include "json.h"
#include "run_program.h"

namespace {

const std::string exe = DCTIMAGE_EXE;
const std::string examples = EXAMPLES_DIR;

std::size_t markerAt(const std::string& bytes, const char* marker, std::size_t from = 0) {
    const auto at = bytes.find(marker, from, 2);
    EXPECT_NE(at, std::string::npos) << "no marker";
    return at;
}

// The file's second scan (an AC scan) given the Ah, Al byte ahAl.
void setSecondScanAhAl(std::string& b, char ahAl) {
    const std::size_t sos = markerAt(b, "\xFF\xDA", markerAt(b, "\xFF\xDA") + 2);
    const std::size_t n = static_cast<unsigned char>(b[sos + 4]);
    b[sos + 5 + 2 * n + 2] = ahAl;
}

struct Damage {
    const char* name;
    bool progressive;  // made from the progressive file, not rocket.jpg
    std::function<void(std::string&)> make;
    const char* says;  // in the fault's message
};

TEST(DamagedJpeg, EachFaultIsNamedWithStatusOne) {
    const std::string dir = makeTempDir();
    // Quality 10: 8-bit tables, a file with nothing odd but its fault.
    const ProgramRun made = runProgramArgs(exe, {"--colour", "420", "--progressive", "-q", "10", "--jpeg",
                                                 dir + "/p.jpg", examples + "/coffee.png"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string rocket = readFile(examples + "/rocket.jpg"), progressive = readFile(dir + "/p.jpg");
    const bool djpeg = runProgramArgs("/bin/sh", {"-c", "command -v djpeg"}).status == 0;
    const Damage damages[] = {
        {"noscan", false, [](std::string& b) { b = b.substr(0, markerAt(b, "\xFF\xDA")) + "\xFF\xD9"; },
         "aucune passe"},
        {"truncated", false, [](std::string& b) { b.resize(b.size() / 2); }, "données de la passe tronquées"},
        {"bad-huffman", false,
         [](std::string& b) {
             const std::size_t sos = markerAt(b, "\xFF\xDA");
             for (std::size_t i = sos + 400; i < sos + 420; ++i) b[i] = '\xFE';
         },
         "Corrupt JPEG data"},
        {"extraneous", false, [](std::string& b) { b.insert(markerAt(b, "\xFF\xDA"), "\x01\x02\x03", 3); },
         "3 octets en trop entre deux segments"},
        // Before the frame too, as after an APP1 whose length is short (a camera's broken EXIF).
        {"extraneous-before-the-frame", false, [](std::string& b) { b.insert(markerAt(b, "\xFF\xC0"), 16, '\x12'); },
         "16 octets en trop entre deux segments"},
        // A frame's one scan of every component, then the same scan again.
        {"scan-repeated", false,
         [](std::string& b) {
             const std::size_t sos = markerAt(b, "\xFF\xDA"), eoi = b.rfind("\xFF\xD9");
             b.insert(eoi, b.substr(sos, eoi - sos));
         },
         "passe 2 après une première passe de toutes les composantes"},
        // Bytes to the end with no marker after them (the walk once went round them for ever).
        {"extraneous-to-the-end", false, [](std::string& b) { b = b.substr(0, markerAt(b, "\xFF\xDA")) + "\x01\x02\xFF"; },
         "3 octets sans marqueur"},
        {"too-big", false,
         [](std::string& b) {
             const std::size_t sof = markerAt(b, "\xFF\xC0");
             b[sof + 5] = '\xFF', b[sof + 6] = '\xDD';  // height 65 501
         },
         "image trop grande pour libjpeg"},
        {"component-twice", false,
         [](std::string& b) {
             const std::size_t sos = markerAt(b, "\xFF\xDA");
             b[sos + 7] = b[sos + 5];  // the scan's second component: its first again
         },
         "deux fois la même"},
        {"sequential-se", false,
         [](std::string& b) {
             const std::size_t sos = markerAt(b, "\xFF\xDA");
             b[sos + 12] = '\x0A';  // Se = 10 in a baseline scan
         },
         "paramètres de passe invalides"},
        // A progressive scan's data overwritten: the walk names the scan and the byte.
        {"progressive-data", true,
         [](std::string& b) {
             const std::size_t third = markerAt(b, "\xFF\xDA", markerAt(b, "\xFF\xDA", markerAt(b, "\xFF\xDA") + 2) + 2);
             for (std::size_t i = third + 40; i < third + 60; ++i) b[i] = '\xFE';
         },
         "passe 3"},
        // The DC's refinement scan sent again (an audit found one sent 150
        // times, past the blocks' limit of the walk): told by the markers alone.
        {"dc-refinement-repeated", true,
         [](std::string& b) {
             std::size_t sos = markerAt(b, "\xFF\xDA");
             while (b[sos + 5 + 2 * static_cast<unsigned char>(b[sos + 4])] != 0 ||
                    (b[sos + 7 + 2 * static_cast<unsigned char>(b[sos + 4])] & 0xF0) == 0)
                 sos = markerAt(b, "\xFF\xDA", sos + 2);  // Ss 0, Ah > 0
             const std::size_t next = b.find("\xFF\xDA", sos + 2) == std::string::npos ? b.rfind("\xFF\xD9")
                                                                                           : b.rfind("\xFF\xC4", b.find("\xFF\xDA", sos + 2));
             const std::string scan = b.substr(sos, next - sos);
             b.insert(next, scan + scan);
         },
         "reprend le coefficient 0 de la composante 1 au bit Ah=1, où Ah=0 est attendu"},
        // A header longer than its components' bytes, which libjpeg refuses
        // (a fuzzer's find: the file's data read whole all the same).
        {"scan-header-long", true,
         [](std::string& b) {
             const std::size_t sos = markerAt(b, "\xFF\xDA", markerAt(b, "\xFF\xDA") + 2);
             b[sos + 3] = static_cast<char>(b[sos + 3] + 2);
             const std::size_t n = static_cast<unsigned char>(b[sos + 4]);
             b.insert(sos + 5 + 2 * n + 3, 2, '\0');
         },
         "longueur de segment invalide"},
        {"frame-long", false,
         [](std::string& b) {
             const std::size_t sof = markerAt(b, "\xFF\xC0");
             b[sof + 3] = static_cast<char>(b[sof + 3] + 1);
             b.insert(sof + 2 + static_cast<unsigned char>(b[sof + 3]) - 1, 1, '\0');
         },
         "longueur de segment invalide"},
        {"progressive-ah-al", true,
         [](std::string& b) { setSecondScanAhAl(b, '\xAB'); },  // Ah = 10, Al = 11
         "paramètres progressifs invalides dans la passe 2\u00a0: Ss=1 Se=5 Ah=10 Al=11"},
        // Scans whose data read whole, in an order libjpeg warns about: the
        // second scan's Al 3 where the refinement of its band says 2, and
        // an AC scan before the DC scan (the first two scans swapped, each
        // with the table segments before it).
        {"progression-al", true, [](std::string& b) { setSecondScanAhAl(b, '\x03'); },
         "passes progressives incohérentes"},
        {"ac-before-dc", true,
         [](std::string& b) {
             const std::size_t first = markerAt(b, "\xFF\xC4");
             const std::size_t second = markerAt(b, "\xFF\xDA", markerAt(b, "\xFF\xDA") + 2);
             const std::size_t tables = b.rfind("\xFF\xC4", second), next = markerAt(b, "\xFF\xC4", second);
             b = b.substr(0, first) + b.substr(tables, next - tables) + b.substr(first, tables - first) + b.substr(next);
         },
         "passes progressives incohérentes"},
    };
    for (const Damage& d : damages) {
        std::string bytes = d.progressive ? progressive : rocket;
        d.make(bytes);
        const std::string path = dir + "/" + d.name + ".jpg";
        writeFile(path, bytes);
        const ProgramRun run = runProgramArgs(exe, {"--inspect", "--json", path});
        EXPECT_EQ(run.status, 1) << d.name << ": " << run.err;
        const Json j = Json::parse(run.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << d.name << ": " << run.out << run.err;
        EXPECT_EQ(j["sound"], false) << d.name;
        EXPECT_TRUE(j["fault"]["offset"].is_number()) << d.name << ": " << j["fault"];
        EXPECT_NE(j["fault"]["message"].get<std::string>().find(d.says), std::string::npos)
            << d.name << ": " << j["fault"]["message"];
        EXPECT_TRUE(j["bits_match"].is_null()) << d.name;
        EXPECT_NE(run.err.find(d.says), std::string::npos) << d.name << ": " << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << d.name << ": " << run.err;
        const ProgramRun text = runProgramArgs(exe, {"--inspect", path});
        EXPECT_EQ(text.status, 1) << d.name;
        EXPECT_NE(text.out.find("Fichier endommagé"), std::string::npos) << d.name << ": " << text.out;
        EXPECT_EQ(text.out.find("retrouve exactement"), std::string::npos) << d.name;
        const ProgramRun walk = runProgramArgs(exe, {"--inspect", "--explain", "0,0", path});
        EXPECT_EQ(walk.status, 1) << d.name << ": " << walk.out;
        EXPECT_TRUE(walk.out.empty()) << d.name << ": " << walk.out;
        if (djpeg) {
            EXPECT_NE(runProgramArgs("/bin/sh", {"-c", "djpeg '" + path + "' > /dev/null"}).status, 0) << d.name;
        }
    }
    // The sound files themselves.
    for (const std::string& path : {examples + "/rocket.jpg", dir + "/p.jpg"}) {
        const ProgramRun run = runProgramArgs(exe, {"--inspect", "--json", path});
        EXPECT_EQ(run.status, 0) << path << ": " << run.err;
        const Json j = Json::parse(run.out);
        EXPECT_EQ(j["sound"], true);
        EXPECT_EQ(j["bits_match"], true) << path;
        EXPECT_FALSE(j.contains("fault"));
    }
}

// A file whose only fault is bytes between two segments (as a camera's
// broken EXIF segment leaves) is coded all the same, as libjpeg decodes it,
// with a warning: the same figures as the file without them. Any other
// fault still refuses the coding.
TEST(DamagedJpeg, BytesBetweenSegmentsAreSkippedForCoding) {
    const std::string dir = makeTempDir();
    std::string bytes = readFile(examples + "/rocket.jpg");
    writeFile(dir + "/sound.jpg", bytes);
    bytes.insert(markerAt(bytes, "\xFF\xDA"), "\x01\x02\x03", 3);
    writeFile(dir + "/extra.jpg", bytes);
    const ProgramRun run = runProgramArgs(exe, {"--json", "--colour", "420", "-q", "9", "extra.jpg"}, "", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "dctimage: attention\u00a0: extra.jpg\u00a0: 3 octets en trop entre deux segments, de la position 1\u202f027 au "
                       "marqueur suivant\u00a0: sautés, comme un décodeur les saute\n");
    Json figures = Json::parse(run.out), sound = Json::parse(runProgramArgs(exe, {"--json", "--colour", "420", "-q", "9",
                                                                                  "sound.jpg"}, "", dir).out);
    figures.erase("file");
    sound.erase("file");
    EXPECT_EQ(figures, sound);
    bytes.resize(bytes.size() / 2);  // and cut short too: refused
    writeFile(dir + "/cut.jpg", bytes);
    EXPECT_EQ(runProgramArgs(exe, {"-q", "9", "cut.jpg"}, "", dir).status, 1);
}

// A sequential file of 2,000 scans (one component, each scan the same
// bytes): refused by the scan limit, and named as what it is.
TEST(OddJpeg, ASequentialFileOfManyScansIsNotCalledProgressive) {
    const std::string dir = makeTempDir();
    ASSERT_EQ(runProgramArgs(exe, {"-q", "9", "--jpeg", dir + "/g.jpg", examples + "/camera.png"}).status, 0);
    const std::string g = readFile(dir + "/g.jpg");
    const std::size_t sos = markerAt(g, "\xFF\xDA");
    std::string many = g.substr(0, sos);
    for (int k = 0; k < 2000; ++k) many += g.substr(sos, g.size() - 2 - sos);
    writeFile(dir + "/many.jpg", many + "\xFF\xD9");
    const ProgramRun run = runProgramArgs(exe, {"-q", "3", "many.jpg"}, "", dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("JPEG séquentiel de 2\u202f000 passes\u00a0: plus de 1\u202f000 sont refusées"), std::string::npos) << run.err;
}

// Sound files that were misjudged: a file without DHT (as Motion-JPEG
// frames are: a decoder takes the standard's tables), and a sequential file
// of three scans whose second DHT redefines slot 1 before its third scan
// (cjpeg -optimize with one scan a component). Both read back exactly.
TEST(OddJpeg, NoHuffmanTablesAndTablesRedefinedBetweenScans) {
    const std::string dir = makeTempDir();
    ASSERT_EQ(runProgramArgs(exe, {"--colour", "420", "-q", "10", "--jpeg", dir + "/t.jpg", examples + "/coffee.png"}).status, 0);
    std::string bytes = readFile(dir + "/t.jpg"), withoutDht = bytes.substr(0, 2);
    for (std::size_t i = 2; i + 4 <= bytes.size();) {  // every segment but DHT, up to the scan
        const auto marker = static_cast<unsigned char>(bytes[i + 1]);
        const std::size_t length = static_cast<unsigned char>(bytes[i + 2]) << 8 | static_cast<unsigned char>(bytes[i + 3]);
        if (marker == 0xDA) {
            withoutDht += bytes.substr(i);
            break;
        }
        if (marker != 0xC4) withoutDht += bytes.substr(i, 2 + length);
        i += 2 + length;
    }
    writeFile(dir + "/nodht.jpg", withoutDht);
    std::vector<std::string> files = {"nodht.jpg"};
    if (runProgramArgs("/bin/sh", {"-c", "command -v cjpeg && /usr/bin/python3 -c \"from PIL import Image; Image.open('" +
                                             examples + "/coffee.png').convert('RGB').save('c.ppm')\" && printf '0;\\n1;\\n2;\\n' > s.txt && "
                                             "cjpeg -optimize -scans s.txt c.ppm > multi.jpg"},
                       "", dir).status == 0)
        files.push_back("multi.jpg");
    for (const std::string& name : files) {
        const ProgramRun run = runProgramArgs(exe, {"--inspect", "--json", name}, "", dir);
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        const Json j = Json::parse(run.out);
        EXPECT_EQ(j["sound"], true) << name;
        EXPECT_EQ(j["bits_match"], true) << name;
        EXPECT_EQ(runProgramArgs(exe, {"--inspect", "--bitmap", "m.png", name}, "", dir).status, 0) << name;
    }
    const Json j = Json::parse(runProgramArgs(exe, {"--inspect", "--json", "nodht.jpg"}, "", dir).out);
    EXPECT_EQ(j["huffman"].size(), 4u);
    for (const Json& h : j["huffman"]) EXPECT_EQ(h["implied"], true);
}

// A file of 12-bit samples (rocket.jpg's frame marked so: SOF1, precision
// 12, its data read as 12-bit data): read, not coded again, and the
// inspection says why instead of "other bytes".
TEST(OddJpeg, TwelveBitSamplesAreNotCounted) {
    const std::string dir = makeTempDir();
    std::string bytes = readFile(examples + "/rocket.jpg");
    const std::size_t sof = markerAt(bytes, "\xFF\xC0");
    bytes[sof + 1] = '\xC1', bytes[sof + 4] = 12;
    writeFile(dir + "/p12.jpg", bytes);
    const ProgramRun run = runProgramArgs(exe, {"--inspect", "--json", "p12.jpg"}, "", dir);
    EXPECT_EQ(run.status, 0) << run.err;
    const Json j = Json::parse(run.out);
    EXPECT_TRUE(j["bits_match"].is_null());
    EXPECT_EQ(j["bits_unchecked"], "échantillons de 12 bits\u00a0: ses passes sont lues, dctimage ne code que ceux de 8");
    EXPECT_EQ(j["sound"], true);  // its 8-bit codes read as 12-bit ones all the same
    const ProgramRun text = runProgramArgs(exe, {"--inspect", "p12.jpg"}, "", dir);
    EXPECT_NE(text.out.find("ne sont pas recomptés\u00a0: échantillons de 12 bits"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("autres octets"), std::string::npos);
}

}  // namespace

// Files whose scans nothing here can read (a lossless frame, a frame past
// the size limit), their data damaged or not: never called sound, nor
// damaged ("sound": null, status 0), the reason said. (12-bit files are
// walked: test_jpeg_input's TwelveBitFilesAreWalked.)
TEST(DamagedJpeg, DataNothingReadsIsNeitherSoundNorDamaged) {
    const std::string rocket = readFile(examples + "/rocket.jpg");
    const std::string dir = makeTempDir();
    const struct {
        const char* name;
        std::function<void(std::string&)> make;
        const char* why;  // in bits_unchecked
    } cases[] = {
        // SOF3, its scan cut by 40 bytes.
        {"lossless-cut", [](std::string& b) {
             b[markerAt(b, "\xFF\xC0") + 1] = '\xC3';
             b.erase(b.size() - 42, 40);
         }, "sans perte"},
        // 64 250 × 64 250 pixels, one scan of a few bytes.
        {"over-the-limit", [](std::string& b) {
             const std::size_t sof = markerAt(b, "\xFF\xC0");
             b[sof + 5] = '\xFA', b[sof + 6] = '\xFA', b[sof + 7] = '\xFA', b[sof + 8] = '\xFA';
             const std::size_t data = markerAt(b, "\xFF\xDA") + 14;
             b = b.substr(0, data) + std::string(8, '\0') + "\xFF\xD9";
         }, "pixels"},
    };
    for (const auto& c : cases) {
        std::string bytes = rocket;
        c.make(bytes);
        const std::string path = dir + "/" + c.name + ".jpg";
        writeFile(path, bytes);
        const ProgramRun run = runProgramArgs(exe, {"--inspect", "--json", path});
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        const Json j = Json::parse(run.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << c.name << ": " << run.out << run.err;
        EXPECT_TRUE(j["sound"].is_null()) << c.name << ": " << j["sound"];
        EXPECT_NE(j.value("bits_unchecked", "").find(c.why), std::string::npos) << c.name << ": " << j["bits_unchecked"];
        const ProgramRun text = runProgramArgs(exe, {"--inspect", path});
        EXPECT_NE(text.out.find("ni sain ni endommagé"), std::string::npos) << c.name << ": " << text.out;
    }
}

// Bytes between two segments before the frame (an APP1 ten bytes short,
// say) are skipped with a warning when the picture is read, as djpeg
// and Pillow skip them.
TEST(DamagedJpeg, BytesBeforeTheFrameAreSkippedWhenRead) {
    std::string bytes = readFile(examples + "/rocket.jpg");
    bytes.insert(markerAt(bytes, "\xFF\xC0"), 10, '\x45');
    const std::string dir = makeTempDir();
    writeFile(dir + "/short-app.jpg", bytes);
    const ProgramRun run = runProgramArgs(exe, {"-q", "5", dir + "/short-app.jpg"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("10 octets en trop entre deux segments"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("Image\u00a0: "), std::string::npos) << run.out;
}
