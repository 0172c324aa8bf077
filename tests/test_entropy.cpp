// The coding stage: symbols, code words and bit counts of hand-checkable
// blocks, and the JPEG file libjpeg writes from the same coefficients (its
// scan has exactly the bits counted here, every coefficient reads back, and
// a decoder shows the rebuilt picture within 2).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "codec.h"
#include "frame.h"
#include "entropy.h"
#include "jpegfile.h"
#include "jpegmarkers.h"
#include "progressive.h"

namespace {

struct Expected {
    std::string code, extra;
    int bits;
};

void expectSymbols(const std::int16_t* coeffs, int dcDiff, const std::vector<Expected>& want, const char* what) {
    const auto got = blockSymbols(coeffs, dcDiff);
    ASSERT_EQ(got.size(), want.size()) << what;
    int total = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(bitText(got[i].code.code, got[i].code.length), want[i].code) << what << " symbol " << i;
        EXPECT_EQ(bitText(got[i].extra, got[i].size), want[i].extra) << what << " symbol " << i;
        EXPECT_EQ(got[i].bits(), want[i].bits) << what << " symbol " << i;
        total += want[i].bits;
    }
    EXPECT_EQ(static_cast<int>(acBits(coeffs)) + dcBits(dcDiff), total) << what;
}

// A block with the given zig-zag positions set (natural order storage).
std::vector<std::int16_t> zz(std::initializer_list<std::pair<int, int>> terms) {
    std::vector<std::int16_t> b(64, 0);
    for (auto [pos, v] : terms) b[zigzag[pos]] = static_cast<std::int16_t>(v);
    return b;
}

TEST(Entropy, HandCheckableBlocks) {
    // Flat: DC difference 0 (category 0, code 00), then EOB (1010).
    expectSymbols(zz({{0, 77}}).data(), 0, {{"00", "", 2}, {"1010", "", 4}}, "flat");
    // DC difference 5 (category 3: 100, extra 101) and -5 (extra 010, the
    // ones' complement of 101).
    expectSymbols(zz({}).data(), 5, {{"100", "101", 6}, {"1010", "", 4}}, "dc +5");
    expectSymbols(zz({}).data(), -5, {{"100", "010", 6}, {"1010", "", 4}}, "dc -5");
    // Negative AC: -3 at position 1 is 0/2 (01) with extra 00; -1 is 0/1 (00) with 0.
    expectSymbols(zz({{1, -3}, {2, -1}}).data(), -1,
                  {{"010", "0", 4}, {"01", "00", 4}, {"00", "0", 3}, {"1010", "", 4}}, "negative");
    // A run of one zero: 1/1 is 1100.
    expectSymbols(zz({{2, 1}}).data(), 0, {{"00", "", 2}, {"1100", "1", 5}, {"1010", "", 4}}, "run 1");
    // Sixteen zeros, then a 1: ZRL (11111111001) then 0/1.
    expectSymbols(zz({{17, 1}}).data(), 0, {{"00", "", 2}, {"11111111001", "", 11}, {"00", "1", 3}, {"1010", "", 4}},
                  "zrl");
    // Thirty-three zeros: two ZRL, then 1/1.
    expectSymbols(zz({{34, 1}}).data(), 0,
                  {{"00", "", 2}, {"11111111001", "", 11}, {"11111111001", "", 11}, {"1100", "1", 5}, {"1010", "", 4}},
                  "two zrl");
    // A non-zero 63rd term ends the block: no EOB.
    std::vector<Expected> all = {{"00", "", 2}};
    std::vector<std::int16_t> ones(64, 1);
    for (int i = 1; i < 64; ++i) all.push_back({"00", "1", 3});
    expectSymbols(ones.data(), 0, all, "no eob");
    // DC category 11, the largest: 2040 (111111110, extra 11111111000).
    expectSymbols(zz({}).data(), 2040, {{"111111110", "11111111000", 20}, {"1010", "", 4}}, "dc 2040");
}

// The symbol counts a block adds: the symbols forEachAcSymbol emits, for
// blocks of a few terms with long runs (ZRLs), a last term at 63 (no EOB),
// none at all, and full blocks.
TEST(Entropy, CountsAreTheBlocksSymbols) {
    std::mt19937 rng(21);
    for (int n = 0; n < 4000; ++n) {
        std::int16_t coeffs[64] = {};
        const int terms = n % 5 == 0 ? 64 : static_cast<int>(rng() % 6);
        for (int t = 0; t < terms; ++t) coeffs[rng() % 64] = static_cast<std::int16_t>(static_cast<int>(rng() % 2047) - 1023);
        if (n % 7 == 0) coeffs[zigzag[63]] = 5;
        SymbolCounts counted, emitted;
        countAc(coeffs, counted);
        forEachAcSymbol(coeffs, [&](int run, int size, int, int) {
            ++emitted.ac[static_cast<std::size_t>(run << 4 | size)];
            emitted.extra += static_cast<std::uint64_t>(size);
        });
        ASSERT_EQ(counted.ac, emitted.ac) << n;
        ASSERT_EQ(counted.extra, emitted.extra) << n;
    }
}

TEST(Entropy, ZigzagAndLevelShift) {
    // T.81 figure 5, first and last entries.
    const int head[] = {0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(zigzag[i], head[i]);
    EXPECT_EQ(zigzag[62], 62);
    EXPECT_EQ(zigzag[63], 63);
    std::vector<int> sorted(zigzag.begin(), zigzag.end());
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < 64; ++i) EXPECT_EQ(sorted[i], i);
    // floor(1024 / step + 0.5)
    for (auto [step, shift] : {std::pair{1, 1024}, {2, 512}, {6, 171}, {7, 146}, {2048, 1}, {2049, 0}, {32767, 0}})
        EXPECT_EQ(dcShift(step), shift) << step;
}

Picture photoLike(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0, 12);
    Picture p;
    p.width = w;
    p.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = 128 + 90 * std::sin(x / 9.0) * std::cos(y / 13.0) + ((x / 16 + y / 16) % 2 ? 40 : -40) +
                             noise(rng);
            p.pixels.push_back(static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)));
        }
    return p;
}

TEST(JpegFile, ScanSizeCoefficientsAndDecodedPixels) {
    struct Case {
        int w, h, quality;
    };
    for (Case c : {Case{64, 48, 0}, Case{37, 21, 1}, Case{100, 75, 5}, Case{9, 130, 17}, Case{50, 50, 20},
                   Case{40, 40, 600}, Case{16, 16, 2184}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " q" + std::to_string(c.quality));
        const Picture pic = photoLike(c.w, c.h, static_cast<unsigned>(c.quality + c.w));
        Block quant;
        genQuant(c.quality, quant);
        const FrameCoded frame = codeFrame(pic, std::nullopt, {quant, quant}, 2);
        const Coded& coded = frame.coded[0];
        const std::string file = encodeJpeg(frame, {quant, quant});
        const JpegContents back = decodeJpegCoefficients(file);

        EXPECT_EQ(back.scanBytes, (coded.stats.bits + 7) / 8);
        EXPECT_EQ(back.width, c.w);
        EXPECT_EQ(back.height, c.h);
        EXPECT_EQ(back.components, 1);
        EXPECT_EQ(back.quant, quant);
        EXPECT_EQ(back.frameMarker, quant[63] > 255 ? 0xC1 : 0xC0);
        ASSERT_EQ(back.coeffs.size(), coded.coeffs.size());
        const int shift = dcShift(quant[0]);
        for (std::size_t i = 0; i < coded.coeffs.size(); ++i)
            ASSERT_EQ(back.coeffs[i], coded.coeffs[i] - (i % 64 == 0 ? shift : 0)) << "coefficient " << i;

        // A decoder's picture: the rebuilt one within 2, where the level
        // shift is exact (1024 a multiple of the DC step).
        if (1024 % quant[0] == 0) {
            const Picture decoded = decodeJpegPixels(file);
            ASSERT_EQ(decoded.pixels.size(), coded.rebuilt.pixels.size());
            for (std::size_t i = 0; i < decoded.pixels.size(); ++i)
                ASSERT_LE(std::abs(decoded.pixels[i] - coded.rebuilt.pixels[i]), 2) << "pixel " << i;
        }
    }
}

}  // namespace

// Tables made for frequencies (K.2): a hand-checkable case, where the tie
// rule shows (equal frequencies: the larger symbol is merged first, so it
// gets the longer code); and Fibonacci frequencies, whose pure Huffman
// code would be 30 bits deep, limited to 16 with every symbol kept, no
// code all ones, and the symbols listed by length then value.
TEST(Entropy, TablesMadeForTheirSymbols) {
    std::uint64_t freq[256] = {};
    freq[0] = 8;
    freq[1] = 4;
    freq[2] = 2;
    freq[3] = 2;
    const HuffTable small = optimalTable(freq, 4);
    // Merges: 256 (1) with 3 (2, the larger of the ties), {3,256} (3) with
    // 2, then 1 with {2,3,256}, then 0: lengths 0:1, 1:2, 2:3, 3:4 (256:4).
    EXPECT_EQ(std::vector<int>(small.counts.begin(), small.counts.begin() + 5), (std::vector<int>{1, 1, 1, 1, 0}));
    EXPECT_EQ(small.symbols, (std::vector<std::uint8_t>{0, 1, 2, 3}));
    const auto codes = small.codes();
    EXPECT_EQ(bitText(codes[3].code, codes[3].length), "1110");  // 1111 is left unused

    std::uint64_t fib[256] = {};
    fib[0] = fib[1] = 1;
    for (int v = 2; v < 30; ++v) fib[v] = fib[v - 1] + fib[v - 2];
    const HuffTable deep = optimalTable(fib, 256);
    ASSERT_EQ(deep.symbols.size(), 30u);
    double kraft = 0;
    std::size_t listed = 0;
    for (int n = 1; n <= 16; ++n) {
        kraft += deep.counts[static_cast<std::size_t>(n - 1)] / double(1 << n);
        listed += deep.counts[static_cast<std::size_t>(n - 1)];
    }
    EXPECT_EQ(listed, 30u);
    EXPECT_LT(kraft, 1.0);
    // The most frequent two share the shortest length, listed by value;
    // the rarest last.
    EXPECT_EQ(deep.counts[1], 2);
    EXPECT_EQ(deep.symbols[0], 28);
    EXPECT_EQ(deep.symbols[1], 29);
    const auto deepCodes = deep.codes();
    for (int v = 0; v < 30; ++v) {
        EXPECT_GT(deepCodes[static_cast<std::size_t>(v)].length, 0) << v;
        EXPECT_LE(deepCodes[static_cast<std::size_t>(v)].length, 16) << v;
    }
}

// The end-of-band runs where the standard leaves the choice, against the
// file libjpeg writes of the same coefficients, scan by scan: 33 790
// blocks whose band 11..63 is all zeros (a run reaches 32767 and is sent,
// then the 1023 left: had it been sent one block later, EOB10 for 1024),
// and whose ten first AC terms are all +-2, so that refining them sends
// ten correction bits a block, the run being sent once more than 937 wait.
TEST(ProgressiveScans, EndOfBandRunsAsLibjpegSendsThem) {
    Picture picture;
    picture.width = 2480;  // 310 × 109 blocks
    picture.height = 872;
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
    FrameCoded made = frameCodedFor(picture, std::nullopt);
    Coded& coded = made.coded[0];
    Block steps;
    steps.fill(1);
    std::mt19937 random(5);
    for (std::size_t b = 0; b < coded.grid.blocks(); ++b) {
        std::int16_t* q = &coded.coeffs[b * 64];
        q[0] = static_cast<std::int16_t>(900 + random() % 200);
        for (int i = 1; i <= 10; ++i) q[zigzag[static_cast<std::size_t>(i)]] = random() % 2 ? 2 : -2;
    }
    const std::vector<ScanPlan> script = {{{0}, 0, 0, 0, 0}, {{0}, 1, 10, 0, 1}, {{0}, 11, 63, 0, 0}, {{0}, 1, 10, 1, 0}};
    ASSERT_FALSE(scriptProblem(script, 1));
    JpegMode mode;
    mode.scans = script;
    const std::string file = encodeJpeg(made, {steps, steps}, mode);
    const JpegInspection inspection = inspectJpeg(file, "runs.jpg");
    ASSERT_EQ(inspection.scans.size(), script.size());
    const std::vector<ScanComponent> frame = {{&coded, dcShift(1), 0, Component{}}};
    for (std::size_t s = 0; s < script.size(); ++s) {
        const ScanCounts counts = countScan(script[s], frame);
        EXPECT_EQ((scanBits(counts, scanTables(counts, false)) + 7) / 8, inspection.scans[s].bytes) << "scan " << s + 1;
    }
    // The all-zero band: one run of 32767 blocks and one of the rest.
    const ScanCounts zeros = countScan(script[2], frame);
    EXPECT_EQ(zeros.counts[0].ac[14 << 4], 1u);  // EOB14: 16384..32767
    EXPECT_EQ(zeros.counts[0].ac[9 << 4], 1u);   // EOB9: 512..1023
}
