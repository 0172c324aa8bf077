// Reading and writing pictures: PNG of every colour type and bit depth, PGM
// P5 and P2, the 8x8 table.txt, grey conversion and 8-bit scaling, and one
// case for each kind of unreadable file.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "failure.h"
#include "picturefile.h"
#include "readpicture.h"
#include "png_maker.h"
#include "words.h"

namespace {

// Wraps the bytes in a read-only memory stream and hands it to readPicture under the name "t",
// which is why the messages checked further down begin with "t : ". A Failure passes through to
// the caller; errorOf is the one that catches it.
Picture readBytes(const std::string& bytes, bool txt = false, std::uint64_t limit = maxPixels) {
    std::FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    // POSIX lets fmemopen refuse a size of zero, so the empty input comes from an empty temporary
    // file instead.
    if (bytes.empty()) f = std::tmpfile();
    // Closes the stream on both ways out: after the picture is returned and when readPicture
    // throws, as most calls through errorOf expect.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    return readPicture(f, "t", txt, limit);
}

// The error message of reading bytes, as the report words it, or "" when
// they read.
std::string errorOf(const std::string& bytes, bool txt = false) {
    // Only Failure is caught; another exception type escapes and fails the test. The empty string
    // returned on success contains none of the expected texts, so an input that reads by mistake
    // fails the caller's find check.
    try {
        readBytes(bytes, txt);
    } catch (const Failure& f) {
        EXPECT_EQ(f.status, failureStatus);
        return messageOf(f);
    }
    return "";
}

// The three weights add up to 65536, so equal channels come back unchanged and white stays 255.
// Adding 32768 rounds to nearest: 10, 200, 30 gives 8146848 >> 16 = 124.
TEST(GreyAndScaling, Formulas) {
    struct Case {
        unsigned r, g, b, grey;
    };
    // (19595 R + 38470 G + 7471 B + 32768) >> 16
    for (Case c : {Case{0, 0, 0, 0}, Case{255, 255, 255, 255}, Case{255, 0, 0, 76}, Case{0, 255, 0, 150},
                   Case{0, 0, 255, 29}, Case{10, 200, 30, 124}})
        EXPECT_EQ(greyOf(c.r, c.g, c.b), c.grey) << c.r << " " << c.g << " " << c.b;
    // M / 2 is an integer division and rounds to nearest: 500 of 1000 is (127500 + 500) / 1000 =
    // 128. With an odd M the half is cut down, so 128 of 257 is 32768 / 257 = 127, just under
    // 127.5.
    struct Scale {
        std::uint32_t v, maxval, out;
    };
    // (v * 255 + M / 2) / M
    for (Scale s : {Scale{1, 1, 255}, Scale{0, 1, 0}, Scale{1, 3, 85}, Scale{500, 1000, 128}, Scale{65535, 65535, 255},
                    Scale{32767, 65535, 127}, Scale{32896, 65535, 128}, Scale{128, 257, 127}, Scale{255, 255, 255}})
        EXPECT_EQ(scaleTo8(s.v, s.maxval), s.out) << s.v << "/" << s.maxval;
}

TEST(ReadPng, EveryColourTypeAndDepth) {
    struct Case {
        const char* what;
        std::string png;
        Pixels grey;
    };
    // Indexes 2, 1, 0 into these entries give greys 124, 76, 0, the same values the rgb cases and
    // the grey formula give.
    const std::vector<png_color> palette = {{0, 0, 0}, {255, 0, 0}, {10, 200, 30}};
    // Samples are given at the file's own depth and expected after scaling to 8 bits: 1 of 15 is
    // (255 + 7) / 15 = 17. Alpha has no effect on the result: grey 90 with alpha 0 stays 90, and
    // green with alpha 7 is still 150. In the 16-bit row, sample 255 has high byte 0 but must give
    // 1, and 65280 has high byte 255 but must give 254.
    const Case cases[] = {
        {"grey 1", makePng(3, 1, PNG_COLOR_TYPE_GRAY, 1, {0, 1, 1}), {0, 255, 255}},
        {"grey 2", makePng(4, 1, PNG_COLOR_TYPE_GRAY, 2, {0, 1, 2, 3}), {0, 85, 170, 255}},
        {"grey 4", makePng(2, 1, PNG_COLOR_TYPE_GRAY, 4, {1, 15}), {17, 255}},
        {"grey 8", makePng(2, 2, PNG_COLOR_TYPE_GRAY, 8, {0, 7, 200, 255}), {0, 7, 200, 255}},
        // (v 255 + 32767) / 65535; 255, 65280 and 65535 tell it apart from the high byte alone.
        {"grey 16", makePng(7, 1, PNG_COLOR_TYPE_GRAY, 16, {65535, 32767, 32896, 255, 128, 383, 65280}),
         {255, 127, 128, 1, 0, 1, 254}},
        {"grey alpha", makePng(2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {90, 0, 91, 255}), {90, 91}},
        {"rgb 8", makePng(2, 1, PNG_COLOR_TYPE_RGB, 8, {255, 0, 0, 10, 200, 30}), {76, 124}},
        {"rgb 16", makePng(1, 1, PNG_COLOR_TYPE_RGB, 16, {65535, 0, 0}), {76}},
        {"rgba 8", makePng(1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, {0, 255, 0, 7}), {150}},
        {"palette", makePng(3, 1, PNG_COLOR_TYPE_PALETTE, 8, {2, 1, 0}, false, palette), {124, 76, 0}},
        {"palette 2", makePng(3, 1, PNG_COLOR_TYPE_PALETTE, 2, {2, 1, 0}, false, palette), {124, 76, 0}},
    };
    for (const Case& c : cases) {
        const Picture p = readBytes(c.png);
        EXPECT_EQ(p.pixels, c.grey) << c.what;
        // Colour when some pixel's R, G, B differ; every case in colour has one.
        const std::string what = c.what;
        // rfind at position 0 is a prefix test, so the case's name decides the expected flag. A
        // new case in colour has to start with "rgb" or "palette", and a grey one must not.
        EXPECT_EQ(p.colour, what.rfind("rgb", 0) == 0 || what.rfind("palette", 0) == 0) << c.what;
    }
    // The flag follows the pixels, not the PNG's colour type: an RGB file whose channels are all
    // equal is not in colour.
    EXPECT_FALSE(readBytes(makePng(2, 1, PNG_COLOR_TYPE_RGB, 8, {9, 9, 9, 200, 200, 200})).colour);
    // Interlaced: seven passes, same pixels.
    std::vector<unsigned> ramp;
    // 99 distinct values from 0 to 196, so a pixel put in the wrong place by a pass shows up. At
    // 11 x 9 the picture also ends in partial 8 x 8 interlace blocks on both axes.
    for (unsigned i = 0; i < 11 * 9; ++i) ramp.push_back(i * 2);
    const Picture p = readBytes(makePng(11, 9, PNG_COLOR_TYPE_GRAY, 8, ramp, true));
    ASSERT_EQ(p.width, 11);
    for (unsigned i = 0; i < ramp.size(); ++i) EXPECT_EQ(p.pixels[i], ramp[i]);
}

TEST(ReadPng, WrittenPngAndPgmReadBack) {
    Picture p;
    p.width = 5;
    p.height = 3;
    for (int i = 0; i < 15; ++i) p.pixels.push_back(static_cast<std::uint8_t>(i * 17));
    EXPECT_EQ(readBytes(encodePng(p)).pixels, p.pixels);
    const std::string pgm = encodePgm(p);
    EXPECT_EQ(pgm.substr(0, 11), "P5\n5 3\n255\n");
    const Picture back = readBytes(pgm);
    EXPECT_EQ(back.width, 5);
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.pixels, p.pixels);
}

TEST(ReadPgm, HeadersSamplesAndComments) {
    // Comments may stand between header fields, and a tab separates them as well as a blank. After
    // the maximum value, one white space ends the header and raw bytes follow.
    EXPECT_EQ(readBytes("P5 # c\n2\t1\n# more\n255\n\x07\xff").pixels, (Pixels{7, 255}));
    // 16-bit big-endian samples above 255: 1000 of 1000 is 255, 500 is 128.
    EXPECT_EQ(readBytes(std::string("P5\n2 1\n1000\n\x03\xe8\x01\xf4", 16)).pixels,
              (Pixels{255, 128}));
    EXPECT_EQ(readBytes("P2\n3 1 1\n0 1 # c\n 1\n").pixels, (Pixels{0, 255, 255}));
    // CR LF line ends are accepted, and the last sample may end at the end of the file with no
    // white space after it.
    const Picture p = readBytes("P2\r\n2\n2\n65535\n65535\t0\n32767 32896");
    EXPECT_EQ(p.pixels, (Pixels{255, 0, 127, 128}));
}

TEST(ReadTxt, SixtyFourIntegers) {
    std::string text;
    for (int i = 0; i < 64; ++i) text += std::to_string(i * 4) + (i % 8 == 7 ? "\r\n" : "  ");
    const Picture p = readBytes(text, true);
    EXPECT_EQ(p.width, 8);
    EXPECT_EQ(p.pixels[63], 252);
    EXPECT_NE(errorOf(text + " 1", true).find("plus de 64"), std::string::npos);
    EXPECT_NE(errorOf("1 2 3", true).find("3 nombres au lieu de 64"), std::string::npos);
    EXPECT_NE(errorOf("1 2 256", true).find("256 n'est pas entre 0 et 255"), std::string::npos);
    EXPECT_NE(errorOf("1 -2", true).find("-2 n'est pas entre 0 et 255"), std::string::npos);
    EXPECT_NE(errorOf("1 2x", true).find("«\u202f2x\u202f» n'est pas un entier"), std::string::npos);
    // Without the .txt name the same text is not a picture.
    EXPECT_NE(errorOf(text, false).find("format inconnu"), std::string::npos);
}

TEST(ReadErrors, EachKindOfUnreadableFile) {
    std::vector<unsigned> ramp(64 * 64);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = i % 251;
    const std::string png = makePng(64, 64, PNG_COLOR_TYPE_GRAY, 8, ramp);
    std::string corrupt = png;
    corrupt[png.size() / 2] = static_cast<char>(corrupt[png.size() / 2] ^ 0x55);
    std::string random;
    for (int i = 0; i < 300; ++i) random += static_cast<char>((i * 131 + 7) % 256);
    struct Case {
        const char* what;
        std::string bytes, message;
    };
    const Case cases[] = {
        {"truncated png", png.substr(0, png.size() / 2), "PNG illisible"},
        {"png without its end", png.substr(0, png.size() - 12), "PNG illisible"},
        {"corrupt png", corrupt, "PNG illisible"},
        {"png signature only", png.substr(0, 8), "PNG illisible"},
        {"random bytes", random, "format inconnu"},
        {"empty", "", "fichier vide"},
        {"short pgm", "P5\n4 4\n255\nabc", "données tronquées"},
        {"short plain pgm", "P2\n2 2\n255\n1 2 3", "données tronquées"},
        {"zero width", "P5\n0 4\n255\n", "largeur ou hauteur nulle"},
        {"zero height", "P2 4 0 255 ", "largeur ou hauteur nulle"},
        {"maxval 0", "P5 1 1 0 a", "valeur maximale 0\u00a0: elle va de 1 à 65\u202f535"},
        {"maxval too big", "P5 1 1 65536 a", "valeur maximale 65\u202f536\u00a0: elle va de 1 à 65\u202f535"},
        {"sample above maxval", "P2 2 1 10 3 11", "échantillon 11 supérieur"},
        {"bad header", "P5 x", "largeur attendu"},
        {"plain sample not a number", "P2 2 1 255 1 x", "échantillon 2\u00a0: pas un nombre («\u202fx\u202f»)"},
        {"plain sample ending in a letter", "P2 2 1 255 1 2x", "échantillon 2\u00a0: pas un nombre («\u202fx\u202f» après"},
        {"plain sample of a NUL", std::string("P2 2 1 255 1 \0", 14), "pas un nombre (l'octet 0x00)"},
        {"plain sample of 21 digits", "P2 1 1 255 " + std::string(21, '1'), "échantillon de plus de 20 chiffres"},
        {"width of 21 digits", "P5 " + std::string(21, '1') + " 1 255 ", "largeur de plus de 20 chiffres"},
        {"endless blanks", "P5" + std::string((1 << 20) + 2, ' '), "plus de 1 Mio de blancs"},
        {"endless comment", "P5 1 #" + std::string((1 << 20) + 2, 'x'), "plus de 1 Mio de blancs"},
    };
    for (const Case& c : cases) {
        const std::string message = errorOf(c.bytes);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
        EXPECT_EQ(message.rfind("t\u00a0: ", 0), 0u) << c.what << ": names the file";
    }
}

// Input without end (a pipe, /dev/zero) ends in an error: tokens and files
// of the table format are bounded.
TEST(ReadErrors, TableTokensAndFilesAreBounded) {
    std::string table;
    for (int i = 0; i < 64; ++i) table += "1 ";
    const struct {
        std::string bytes, message;
    } cases[] = {
        {std::string(100, '9'), "«\u202f999999999999999999999999…\u202f» n'est pas un entier (nombre 1 du fichier, plus de 24 caractères)"},
        {"1 2 " + std::string(5000, '\0'), "n'est pas un entier (nombre 3 du fichier, plus de 24"},
        {table + std::string(1 << 20, ' '), "plus de 1 Mio"},
    };
    for (const auto& c : cases) EXPECT_NE(errorOf(c.bytes, true).find(c.message), std::string::npos) << errorOf(c.bytes, true);
}

TEST(ReadErrors, HugeHeadersAreRefusedAtOnce) {
    // PNG and PGM headers claiming 2^28 + 1 pixels and more, with no data.
    std::vector<unsigned> one = {0};
    std::string png = makePng(1, 1, PNG_COLOR_TYPE_GRAY, 8, one);
    auto setBe32 = [&](std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k) png[at + k] = static_cast<char>(v >> (24 - 8 * k));
    };
    setBe32(16, 16385);  // IHDR width and height: 16385^2 > 2^28
    setBe32(20, 16385);
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17));
    setBe32(29, crc);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(errorOf(png).find("image trop grande (16\u202f385 × 16\u202f385"), std::string::npos) << errorOf(png);
    EXPECT_NE(errorOf("P5 65536 4097 255 ").find("image trop grande"), std::string::npos);
    EXPECT_NE(errorOf("P2 4294967295 4294967295 255 ").find("image trop grande"), std::string::npos);
    EXPECT_NE(errorOf("P5 99999999999999999999 1 255 ").find("image trop grande"), std::string::npos);
    // Exactly 2^28 pixels is allowed; this file is then just too short.
    EXPECT_NE(errorOf("P5 16384 16384 255 ").find("données tronquées"), std::string::npos);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "no large allocation";
}

}  // namespace
