// dctimage's picture pipeline against the block programs' functions: every
// block of random pictures of odd sizes gives pix2DCTquant's coefficients and
// DCTquant2pix's pixels (clamped, cropped), whatever the number of threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "blockcodec.h"
#include "codec.h"
#include "entropy.h"
#include "picturefile.h"
#include "readpicture.h"
#include "frame.h"
#include "view.h"

namespace {

Picture randomPicture(int w, int h, unsigned seed, int spread = 256) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, spread - 1);
    Picture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(static_cast<std::size_t>(w) * h);
    // Smooth ramps plus noise, so that coefficients of every size occur.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p.pixels[static_cast<std::size_t>(y) * w + x] =
                static_cast<std::uint8_t>(std::clamp((x * 7 + y * 3) % 256 + d(rng) - spread / 2, 0, 255));
    return p;
}

void expectEveryBlockAsBlockcodec(const Picture& pic, const Block& quant) {
    const FrameCoded frame = codeFrame(pic, std::nullopt, {quant, quant}, 3);
    const Coded& coded = frame.coded[0];
    const Grid g = coded.grid;
    ASSERT_EQ(g.blocksX, (pic.width + 7) / 8);
    ASSERT_EQ(g.blocksY, (pic.height + 7) / 8);
    ASSERT_EQ(coded.rebuilt.width, pic.width);
    ASSERT_EQ(coded.rebuilt.height, pic.height);
    std::uint64_t nonzero = 0, squared = 0;
    int maxError = 0;
    for (int by = 0; by < g.blocksY; ++by)
        for (int bx = 0; bx < g.blocksX; ++bx) {
            const Block pixels = blockAt(pic, bx, by);
            Block coeffs, back;
            pix2DCTquant(pixels, coeffs, quant);
            DCTquant2pix(coeffs, back, quant);
            const std::size_t b = static_cast<std::size_t>(by) * g.blocksX + bx;
            for (int k = 0; k < 64; ++k) {
                ASSERT_EQ(coded.coeffs[b * 64 + k], coeffs[k]) << bx << "," << by << " k " << k;
                nonzero += coeffs[k] != 0;
            }
            for (int y = 0; y < 8 && by * 8 + y < pic.height; ++y)
                for (int x = 0; x < 8 && bx * 8 + x < pic.width; ++x) {
                    const int want = std::clamp(back[y * 8 + x], 0, 255);
                    ASSERT_EQ(coded.rebuilt.at(bx * 8 + x, by * 8 + y), want) << bx << "," << by;
                    const int e = want - pic.at(bx * 8 + x, by * 8 + y);
                    squared += static_cast<std::uint64_t>(e * e);
                    maxError = std::max(maxError, std::abs(e));
                }
        }
    EXPECT_EQ(coded.stats.nonzero, nonzero);
    EXPECT_EQ(coded.stats.squaredError, squared);
    EXPECT_EQ(coded.stats.maxError, maxError);
}

TEST(PicturePipeline, EveryBlockOfOddSizedPicturesIsBlockcodecs) {
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 9}, {13, 5}, {17, 23}, {8, 8}, {40, 3}};
    unsigned seed = 1;
    for (auto [w, h] : sizes)
        for (int quality : {0, 1, 5, 17, 300, 2184}) {
            Block quant;
            genQuant(quality, quant);
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " q" + std::to_string(quality));
            expectEveryBlockAsBlockcodec(randomPicture(w, h, seed++), quant);
        }
    // Steps of a file: any positive values up to 32767.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> step(1, 32767), small(1, 20);
    for (int i = 0; i < 4; ++i) {
        Block quant;
        for (auto& s : quant) s = i % 2 ? step(rng) : small(rng);
        expectEveryBlockAsBlockcodec(randomPicture(19, 11, seed++), quant);
    }
}

TEST(PicturePipeline, PaddingRepeatsTheLastColumnAndRow) {
    Picture p;
    p.width = 10;
    p.height = 9;
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 10; ++x) p.pixels.push_back(static_cast<std::uint8_t>(y * 10 + x));
    const Block b = blockAt(p, 1, 1);  // columns 8..15, rows 8..15
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(b[y * 8 + x], 80 + std::min(8 + x, 9)) << x << "," << y;
    const Block top = blockAt(p, 1, 0);
    EXPECT_EQ(top[0], 8);
    EXPECT_EQ(top[2], 9);  // column 10 repeats column 9
    EXPECT_EQ(top[7 * 8 + 7], 79);
}

TEST(PicturePipeline, ThreadCountChangesNothing) {
    const Picture pic = randomPicture(123, 77, 99);
    Block quant;
    genQuant(3, quant);
    const FrameCoded oneFrame = codeFrame(pic, std::nullopt, {quant, quant}, 1);
    const Coded& one = oneFrame.coded[0];
    for (int threads : {2, 7, 64}) {
        const FrameCoded manyFrame = codeFrame(pic, std::nullopt, {quant, quant}, threads);
        const Coded& many = manyFrame.coded[0];
        EXPECT_EQ(many.coeffs, one.coeffs);
        EXPECT_EQ(many.rebuilt.pixels, one.rebuilt.pixels);
        EXPECT_EQ(many.stats.bits, one.stats.bits);
        EXPECT_EQ(many.stats.squaredError, one.stats.squaredError);
    }
}

// A colour picture, smooth with a little noise (flat blocks at coarse
// steps); with spikes, every seventh sample far off (blocks with many
// terms beside them).
Picture smoothColourPicture(int w, int h, unsigned seed, bool spikes) {
    Picture pic;
    pic.width = w;
    pic.height = h;
    pic.colour = true;
    pic.rgb.resize(static_cast<std::size_t>(w) * h * 3);
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < pic.rgb.size(); ++i)
        pic.rgb[i] = static_cast<std::uint8_t>(60 + (i / 3) % static_cast<std::size_t>(w) + i % 3 * 40 +
                                               rng() % (spikes && i % 7 == 0 ? 60 : 5));
    pic.pixels.resize(static_cast<std::size_t>(w) * h);
    return pic;
}

// From the sums, and with the blocks' moments (a flat block's error then
// comes from them, not from its pixels): the single run's figures and
// rebuilt pixels, on odd sizes, noisy and smooth (flat blocks), at fine
// and coarse steps.
TEST(PicturePipeline, SweepSumsGiveTheSingleRunsFigures) {
    for (const Picture& pic : {randomPicture(45, 30, 5), randomPicture(61, 27, 6, 4)}) {
        const FrameSums sums = frameSums(pic, std::nullopt, 4);
        FrameSums bare = sums;  // without the moments: every block from its pixels
        bare.moments[0].clear();
        for (int quality : {0, 2, 9, 40, 2184}) {
            Block quant;
            genQuant(quality, quant);
            const FrameCoded frame = codeFrame(pic, std::nullopt, {quant, quant}, 2);
            const Coded& coded = frame.coded[0];
            const Stats& a = coded.stats;
            Picture rebuilt = pic;
            for (const Stats& b : {frameStatsFromSums(pic, bare, {{quant, quant}}, 3)[0].components[0],
                                   frameStatsFromSums(pic, sums, {{quant, quant}}, 3, nullptr, &rebuilt)[0].components[0]}) {
                EXPECT_EQ(a.nonzero, b.nonzero) << quality;
                EXPECT_EQ(a.squaredError, b.squaredError) << quality;
                EXPECT_EQ(a.maxError, b.maxError) << quality;
                EXPECT_EQ(a.bits, b.bits) << quality;
            }
            EXPECT_EQ(rebuilt.pixels, coded.rebuilt.pixels) << quality;
        }
    }
}

// In colour, the same from the planes' sums and moments and the R, G, B
// moments (a region flat in Y, Cb and Cr is flat in R, G, B): each
// component's figures, the R, G, B error and the rebuilt picture, in the
// three samplings, odd sizes.
TEST(PicturePipeline, ColourSumsGiveTheSingleRunsFigures) {
    const Picture pic = smoothColourPicture(53, 35, 11, false);
    for (Sampling s : namedSamplings()) {
        const FrameSums sums = frameSums(pic, s, 3);
        for (int quality : {1, 12, 60}) {
            Block q;
            genQuant(quality, q);
            const FrameCoded coded = codeFrame(pic, s, {q, q}, 2);
            Picture rebuilt;
            const FrameStats stats = frameStatsFromSums(pic, sums, {{q, q}}, 3, nullptr, &rebuilt)[0];
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(stats.components[k].squaredError, coded.coded[k].stats.squaredError) << quality;
                EXPECT_EQ(stats.components[k].maxError, coded.coded[k].stats.maxError) << quality;
                EXPECT_EQ(stats.components[k].bits, coded.coded[k].stats.bits) << quality;
            }
            EXPECT_EQ(stats.error.squared, coded.error.squared) << quality;
            EXPECT_EQ(stats.error.largest, coded.error.largest) << quality;
            EXPECT_EQ(rebuilt.rgb, coded.rebuilt().rgb) << quality;
        }
    }
}

// Several tables at once, as a sweep asks for them: each block's terms are
// read once for the batch and narrowed as its tables go by, so a batch out
// of order (a fine table after coarse ones, the same one twice, negative
// and zero steps) must still give each table's own single run.
TEST(PicturePipeline, ABatchOfTablesInAnyOrderGivesEachTablesRun) {
    std::vector<Block> quants;
    for (int quality : {40, 0, 9, 2184, 2, 9, 1}) {
        quants.emplace_back();
        genQuant(quality, quants.back());
    }
    Block odd;
    for (int k = 0; k < 64; ++k) odd[static_cast<std::size_t>(k)] = k == 0 ? 16 : k % 5 == 0 ? 0 : k % 3 == 0 ? -7 : k;
    quants.insert(quants.begin() + 3, odd);
    const Picture grey = randomPicture(45, 30, 5);
    std::vector<std::array<Block, 2>> alone;  // a grey frame's one table
    for (const Block& q : quants) alone.push_back({q, q});
    const std::vector<FrameStats> each = frameStatsFromSums(grey, frameSums(grey, std::nullopt, 4), alone, 3);
    ASSERT_EQ(each.size(), quants.size());
    for (std::size_t t = 0; t < quants.size(); ++t) {
        const Stats a = codeFrame(grey, std::nullopt, alone[t], 2).coded[0].stats;
        EXPECT_EQ(each[t].components[0].nonzero, a.nonzero) << t;
        EXPECT_EQ(each[t].components[0].squaredError, a.squaredError) << t;
        EXPECT_EQ(each[t].components[0].maxError, a.maxError) << t;
        EXPECT_EQ(each[t].components[0].bits, a.bits) << t;
    }
    const Picture pic = smoothColourPicture(37, 29, 12, true);
    std::vector<std::array<Block, 2>> pairs;
    for (std::size_t t = 0; t < quants.size(); ++t) pairs.push_back({quants[t], quants[(t + 3) % quants.size()]});
    // In each sampling, and a grey picture coded in colour (its grey is its R, G and B).
    for (const auto& [picture, s] : {std::pair{pic, Sampling::s444}, std::pair{pic, Sampling::s422},
                                     std::pair{pic, Sampling::s420}, std::pair{grey, Sampling::s420}}) {
        const std::vector<FrameStats> stats = frameStatsFromSums(picture, frameSums(picture, s, 3), pairs, 3);
        ASSERT_EQ(stats.size(), pairs.size());
        for (std::size_t t = 0; t < pairs.size(); ++t) {
            const FrameCoded coded = codeFrame(picture, s, pairs[t], 2);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(stats[t].components[k].nonzero, coded.coded[k].stats.nonzero) << t;
                EXPECT_EQ(stats[t].components[k].squaredError, coded.coded[k].stats.squaredError) << t;
                EXPECT_EQ(stats[t].components[k].bits, coded.coded[k].stats.bits) << t;
            }
            EXPECT_EQ(stats[t].error.squared, coded.error.squared) << t;
            EXPECT_EQ(stats[t].error.largest, coded.error.largest) << t;
        }
    }
}

TEST(PicturePipeline, IdenticalPictureHasNoPsnrAndErrorPictureIsCentred) {
    Picture flat;
    flat.width = 12;
    flat.height = 5;
    flat.pixels.assign(60, 128);
    Block quant;
    genQuant(0, quant);
    const FrameCoded frame = codeFrame(flat, std::nullopt, {quant, quant}, 2);
    const Coded& coded = frame.coded[0];
    EXPECT_EQ(coded.rebuilt.pixels, flat.pixels);
    EXPECT_LT(psnrOf(coded.stats.squaredError, samplesOf(flat)), 0);
    EXPECT_EQ(coded.stats.maxError, 0);

    Picture a, b;
    a.width = b.width = 4;
    a.height = b.height = 1;
    a.pixels = {100, 100, 0, 255};
    b.pixels = {101, 90, 255, 0};
    // 128 + 4 (rebuilt - original), clamped.
    EXPECT_EQ(errorPicture(a, b).pixels, (Pixels{132, 88, 255, 0}));
}

TEST(PicturePipeline, BasisTilesAreTheCosineProductsEachInABlackFrame) {
    const Picture p = basisPicture();
    EXPECT_EQ(p.width, 542);
    EXPECT_EQ(p.width, p.height);
    const int tile = 8 * basisZoom + basisGap;  // tile u starts at 1 + u * tile
    // Tile (0, 0) is the flat pattern, 1 everywhere: 128 + 112.
    EXPECT_EQ(p.at(1, 1), 240);
    EXPECT_EQ(p.at(64, 64), 240);
    // Tile (v = 0, u = 4), sample x = 1: cos(3 pi / 4) < 0, darker than 128.
    EXPECT_LT(p.at(1 + 4 * tile + basisZoom + 2, 2), 128);
    // Tile (v = 7, u = 7) at x = y = 0: cos(7 pi / 16)^2 > 0, a little brighter.
    EXPECT_GT(p.at(1 + 7 * tile, 1 + 7 * tile), 128);
    // Across the gap right of tile (0, 0) at row 30: tile, frame, white, white, frame, tile
    // (0, 1), whose first sample is 128 + 112 cos(pi / 16) = 237.8.
    for (int x = 64, i = 0; x <= 69; ++x, ++i) EXPECT_EQ(p.at(x, 30), (std::array<int, 6>{240, 0, 255, 255, 0, 238}[i])) << x;
    // The frames along the picture's edges, and the one below tile (0, 0).
    for (int k = 1 + 10; k < p.width; k += tile) {
        EXPECT_EQ(p.at(k, 0), 0);
        EXPECT_EQ(p.at(0, k), 0);
        EXPECT_EQ(p.at(k, p.height - 1), 0);
        EXPECT_EQ(p.at(p.width - 1, k), 0);
    }
    EXPECT_EQ(p.at(30, 65), 0);
}

// The error view made without the error picture is the view of the error
// picture, grey and colour, at the edges of odd regions too, on any
// number of threads.
TEST(Views, TheErrorViewIsTheViewOfTheErrorPicture) {
    std::mt19937 random(7);
    Picture original, rebuilt;
    original.width = rebuilt.width = 37;
    original.height = rebuilt.height = 23;
    for (Picture* p : {&original, &rebuilt}) {
        p->pixels.resize(37 * 23);
        p->rgb.resize(37 * 23 * 3);
        for (auto& v : p->pixels) v = static_cast<std::uint8_t>(random());
        for (auto& v : p->rgb) v = static_cast<std::uint8_t>(random());
    }
    Picture greyBack = rebuilt;
    Pixels().swap(greyBack.rgb);
    Picture colourBack = rebuilt;
    Pixels().swap(colourBack.pixels);
    for (const Region r : {Region{0, 0, 37, 23}, Region{3, 5, 29, 17}, Region{36, 22, 1, 1}})
        for (int scale : {1, 2, 5, 40})
            for (int gain : {1, 4, 9})
                for (int threads : {1, 3}) {
                    const Picture g = errorViewOf(original, greyBack, r, scale, gain, threads);
                    EXPECT_TRUE(g.pixels == viewOf(errorPicture(original, greyBack, gain), r, scale).pixels);
                    EXPECT_TRUE(g.rgb.empty());
                    const Picture c = errorViewOf(original, colourBack, r, scale, gain, threads);
                    EXPECT_TRUE(c.rgb == viewOf(errorPicture(original, colourBack, gain), r, scale).rgb);
                }
}

}  // namespace
