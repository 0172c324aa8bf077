// Colour, rules first: the Y plane of a colour run is the grey run; the
// bits of every sampling equal libjpeg's scan of the written file, which
// holds every coefficient, completion blocks included; libjpeg's decoder
// rebuilds each plane within 2 of ours. Then the conversion, the
// subsampling and the standard's tables.
#include <gtest/gtest.h>

#include <random>

#include "frame.h"
#include "jpegfile.h"
#include "tables.h"

namespace {

// A random colour picture: smooth enough to leave coefficients of every
// size, noisy enough to leave many.
Picture randomColour(int w, int h, unsigned seed) {
    std::mt19937 random(seed);
    Picture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(static_cast<std::size_t>(w) * h);
    p.rgb.resize(p.pixels.size() * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            for (int c = 0; c < 3; ++c)
                p.rgb[3 * i + c] = static_cast<std::uint8_t>((x * (c + 3) + y * (5 - c) * 2 + random() % 64) & 0xFF);
            p.pixels[i] = greyOf(p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2]);
        }
    p.colour = true;
    return p;
}

const Sampling samplings[] = {Sampling::s444, Sampling::s422, Sampling::s420, Sampling::s440, Sampling::s411, Sampling::s410};

TEST(Colour, TheYPlaneIsTheGreyRun) {
    const Picture p = randomColour(37, 21, 1);
    Block q;
    genQuant(3, q);
    const FrameCoded greyFrame = codeFrame(p, std::nullopt, {q, q}, 3);
    const Coded& grey = greyFrame.coded[0];
    const FrameCoded colour = codeFrame(p, Sampling::s444, {q, q}, 3, nullptr, true);
    EXPECT_TRUE(std::equal(grey.coeffs.begin(), grey.coeffs.end(), colour.coded[0].coeffs.begin()));
    EXPECT_EQ(grey.rebuilt.pixels, colour.coded[0].rebuilt.pixels);
    EXPECT_EQ(grey.stats.bits, colour.coded[0].stats.bits);
    EXPECT_EQ(grey.stats.squaredError, colour.coded[0].stats.squaredError);
}

TEST(Colour, BitsAndCoefficientsAreLibjpegsScanCompletionBlocksIncluded) {
    const std::pair<int, int> sizes[] = {{1, 1}, {7, 9}, {17, 33}, {100, 75}};
    unsigned seed = 10;
    for (const auto& [w, h] : sizes)
        for (Sampling s : samplings)
            for (int quality : {0, 2, 20}) {
                const Picture p = randomColour(w, h, ++seed);
                Block q, c;
                genQuant(quality, q);
                genQuant(quality + 1, c);  // chroma steps of their own
                const FrameCoded coded = codeFrame(p, s, {q, c}, 2);
                const JpegContents file = decodeJpegCoefficients(encodeJpeg(coded, {q, c}));
                const std::string what = std::to_string(w) + "x" + std::to_string(h) + " " + samplingName(s) + " q" +
                                         std::to_string(quality);
                ASSERT_EQ(file.components, 3) << what;
                EXPECT_EQ(file.frameMarker, quality == 20 ? 0xC1 : 0xC0) << what;  // a step of 316 at q 20
                EXPECT_EQ(file.scanBytes, (coded.bits() + 7) / 8) << what;
                for (int k = 0; k < 3; ++k) {
                    const JpegPlane& plane = file.planes[k];
                    const Coded& ours = coded.coded[k];
                    const Block& steps = k == 0 ? q : c;
                    EXPECT_EQ(plane.h, coded.frame.components[k].scan.h) << what;
                    EXPECT_EQ(plane.v, coded.frame.components[k].scan.v) << what;
                    EXPECT_EQ(plane.quant, steps) << what;
                    ASSERT_EQ(plane.realX, ours.grid.blocksX) << what << " component " << k;
                    ASSERT_EQ(plane.realY, ours.grid.blocksY) << what << " component " << k;
                    const int shift = dcShift(steps[0]);
                    // Every block of the padded array in coding order: a real one is
                    // ours (DC level-shifted), a completion one is AC 0 and the DC
                    // of the block coded just before it.
                    int previous = 0;
                    for (int by = 0; by < plane.blocksY; ++by)
                        for (int bx = 0; bx < plane.blocksX; ++bx) {
                            const std::int16_t* b = &plane.coeffs[(static_cast<std::size_t>(by) * plane.blocksX + bx) * 64];
                            if (bx < plane.realX && by < plane.realY) {
                                const std::int16_t* o = &ours.coeffs[(static_cast<std::size_t>(by) * ours.grid.blocksX + bx) * 64];
                                EXPECT_EQ(b[0], o[0] - shift) << what << " component " << k;
                                EXPECT_TRUE(std::equal(b + 1, b + 64, o + 1)) << what << " component " << k;
                            } else {
                                EXPECT_TRUE(std::all_of(b + 1, b + 64, [](std::int16_t v) { return v == 0; })) << what;
                            }
                        }
                    // The completion DCs, MCU by MCU.
                    forEachInScan(ours.grid, coded.frame.components[k].scan, [&](int bx, int by) {
                        const std::int16_t dc = plane.coeffs[(static_cast<std::size_t>(by) * plane.blocksX + bx) * 64];
                        if (bx >= plane.realX || by >= plane.realY) {
                            EXPECT_EQ(dc, previous) << what << " completion";
                        }
                        previous = dc;
                    });
                }
            }
}

TEST(Colour, LibjpegsDecoderRebuildsEachPlaneWithinTwo) {
    // Where 1024 is a multiple of step(0,0) the level shift is exact.
    for (Sampling s : samplings)
        for (int quality : {0, 1, 3, 7}) {
            const Picture p = randomColour(45, 29, 100 + static_cast<unsigned>(quality));
            Block q;
            genQuant(quality, q);
            const FrameCoded coded = codeFrame(p, s, {q, q}, 2, nullptr, true);
            // The coding keeps no planes unless asked: their rows are made
            // in strips, the same coefficients, bits, picture and error.
            const FrameCoded strips = codeFrame(p, s, {q, q}, 2);
            EXPECT_TRUE(strips.coded[1].rebuilt.pixels.empty() && strips.frame.planes.cb.pixels.empty());
            for (std::size_t k = 0; k < 3; ++k) {
                EXPECT_TRUE(std::equal(strips.coded[k].coeffs.begin(), strips.coded[k].coeffs.end(),
                                       coded.coded[k].coeffs.begin()))
                    << samplingName(s) << " q" << quality << " " << k;
                EXPECT_EQ(strips.coded[k].stats.bits, coded.coded[k].stats.bits);
                EXPECT_EQ(strips.coded[k].stats.squaredError, coded.coded[k].stats.squaredError);
            }
            EXPECT_EQ(strips.rgb.rgb, coded.rgb.rgb) << samplingName(s) << " q" << quality;
            EXPECT_EQ(strips.error.squared, coded.error.squared);
            EXPECT_EQ(strips.error.largest, coded.error.largest);
            const Picture decoded = decodeJpegPixels(encodeJpeg(coded, {q, q}), true);
            ASSERT_EQ(decoded.width, p.width);
            ASSERT_EQ(decoded.height, p.height);
            const int hs = lumaH(s), vs = lumaV(s);
            int worst = 0;
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * p.width + x;
                    const int ours[3] = {coded.coded[0].rebuilt.at(x, y), coded.coded[1].rebuilt.at(x / hs, y / vs),
                                         coded.coded[2].rebuilt.at(x / hs, y / vs)};
                    for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(decoded.rgb[3 * i + k] - ours[k]));
                }
            EXPECT_LE(worst, 2) << samplingName(s) << " q" << quality;
        }
}

TEST(Colour, ConversionBothWays) {
    struct Case {
        std::uint8_t r, g, b, y, cb, cr, backR, backG, backB;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 128, 128, 0, 0, 0},              // black
        {255, 255, 255, 255, 128, 128, 255, 255, 255},  // white
        {128, 128, 128, 128, 128, 128, 128, 128, 128},  // grey 128
        {255, 0, 0, 76, 85, 255, 254, 0, 0},          // red: Cr at its top
        {0, 255, 0, 150, 44, 21, 0, 255, 1},          // green
        {0, 0, 255, 29, 255, 107, 0, 0, 254},         // blue: Cb at its top
        {255, 255, 0, 226, 0, 149, 255, 255, 0},      // yellow: Cb at its bottom, B clamps up from -1
        {0, 255, 255, 179, 171, 0, 0, 255, 255},      // cyan: Cr at its bottom, R clamps up
    };
    for (const Case& c : cases) {
        std::uint8_t y, cb, cr, r, g, b;
        rgbToYcc(c.r, c.g, c.b, y, cb, cr);
        EXPECT_EQ(y, c.y) << int{c.r} << "," << int{c.g} << "," << int{c.b};
        EXPECT_EQ(cb, c.cb) << int{c.r} << "," << int{c.g} << "," << int{c.b};
        EXPECT_EQ(cr, c.cr) << int{c.r} << "," << int{c.g} << "," << int{c.b};
        yccToRgb(y, cb, cr, r, g, b);
        EXPECT_EQ(r, c.backR) << int{c.r} << "," << int{c.g} << "," << int{c.b};
        EXPECT_EQ(g, c.backG) << int{c.r} << "," << int{c.g} << "," << int{c.b};
        EXPECT_EQ(b, c.backB) << int{c.r} << "," << int{c.g} << "," << int{c.b};
    }
    // Values that clamp on the way back: Y 255 with the largest Cr, Y 0 with the smallest.
    std::uint8_t r, g, b;
    yccToRgb(255, 128, 255, r, g, b);
    EXPECT_EQ(r, 255);
    yccToRgb(0, 0, 0, r, g, b);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g, 135);  // 0 + ((22554 128 + 46802 128 + 32768) >> 16) = 135
    EXPECT_EQ(b, 0);
}

// The subsampling rule, written out: the plane edge-replicated to a
// multiple of h across and v down, each h x v box's mean rounded half up,
// (sum + h v / 2) / (h v): pairs (+1 >> 1), squares (+2 >> 2), ...
Picture referenceSubsampled(const Picture& full, Sampling s) {
    Picture out;
    out.width = (full.width + s.h - 1) / s.h;
    out.height = (full.height + s.v - 1) / s.v;
    auto at = [&](int x, int y) { return unsigned{full.at(std::min(x, full.width - 1), std::min(y, full.height - 1))}; };
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            unsigned sum = static_cast<unsigned>(s.h * s.v) / 2;
            for (int j = 0; j < s.v; ++j)
                for (int i = 0; i < s.h; ++i) sum += at(s.h * x + i, s.v * y + j);
            out.pixels.push_back(static_cast<std::uint8_t>(sum / static_cast<unsigned>(s.h * s.v)));
        }
    return out;
}

TEST(Colour, SubsamplingAtOddSizes) {
    // The rule on a 3 × 3 plane: the last column and row are repeated.
    Picture c;
    c.width = c.height = 3;
    c.pixels = {10, 20, 31, 40, 50, 60, 70, 80, 91};
    // (10 + 20 + 1) >> 1 = 15, (31 + 31 + 1) >> 1 = 31, ...
    EXPECT_EQ(referenceSubsampled(c, Sampling::s422).pixels, (Pixels{15, 31, 45, 60, 75, 91}));
    // (10 + 20 + 40 + 50 + 2) >> 2 = 30, (31 + 31 + 60 + 60 + 2) >> 2 = 46,
    // (70 + 80 + 70 + 80 + 2) >> 2 = 75, (91 * 4 + 2) >> 2 = 91.
    EXPECT_EQ(referenceSubsampled(c, Sampling::s420).pixels, (Pixels{30, 46, 75, 91}));
    // 4:1:1, (10 + 20 + 31 + 31 + 2) / 4 = 23, (40 + 50 + 60 + 60 + 2) / 4 = 53; 4:4:0, (10 + 40 + 1) / 2 = 25, ...
    EXPECT_EQ(referenceSubsampled(c, Sampling::s411).pixels, (Pixels{23, 53, 83}));
    EXPECT_EQ(referenceSubsampled(c, Sampling::s440).pixels, (Pixels{25, 35, 46, 70, 80, 91}));
    // The planes of odd-sized pictures follow it.
    for (const auto& [w, h] : {std::pair{1, 1}, {3, 3}, {5, 2}, {2, 7}, {17, 9}})
        for (Sampling s : samplings) {
            const Picture p = randomColour(w, h, static_cast<unsigned>(w * 31 + h));
            Picture cb, cr;
            cb.width = cr.width = w;
            cb.height = cr.height = h;
            for (std::size_t i = 0; i < p.pixels.size(); ++i) {
                std::uint8_t y, b, r;
                rgbToYcc(p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2], y, b, r);
                cb.pixels.push_back(b);
                cr.pixels.push_back(r);
            }
            const Planes planes = planesOf(p, s, 2);
            // Y: the picture's grey itself (the frame names the picture).
            EXPECT_EQ(planes.y.width, p.width);
            EXPECT_TRUE(planes.y.pixels.empty());
            for (std::size_t i = 0; i < p.pixels.size(); ++i) {
                std::uint8_t y, b, r;
                rgbToYcc(p.rgb[3 * i], p.rgb[3 * i + 1], p.rgb[3 * i + 2], y, b, r);
                ASSERT_EQ(p.pixels[i], y) << i;
            }
            const Picture wantB = referenceSubsampled(cb, s), wantR = referenceSubsampled(cr, s);
            EXPECT_EQ(planes.cb.width, wantB.width) << w << "x" << h << " " << samplingName(s);
            EXPECT_EQ(planes.cb.height, wantB.height) << w << "x" << h << " " << samplingName(s);
            EXPECT_EQ(planes.cb.pixels, wantB.pixels) << w << "x" << h << " " << samplingName(s);
            EXPECT_EQ(planes.cr.pixels, wantR.pixels) << w << "x" << h << " " << samplingName(s);
        }
    // A grey picture's chroma is 128, at the subsampled size.
    Picture grey;
    grey.width = 5;
    grey.height = 3;
    grey.pixels.assign(15, 77);
    const Planes planes = planesOf(grey, Sampling::s420, 1);
    EXPECT_EQ(planes.cb.width, 3);
    EXPECT_EQ(planes.cb.height, 2);
    EXPECT_TRUE(std::all_of(planes.cr.pixels.begin(), planes.cr.pixels.end(), [](std::uint8_t v) { return v == 128; }));
}

TEST(Colour, StandardTablesScaledByTheQualityRule) {
    // 50: the tables themselves; 100: all ones; 1: S = 5000, clamped to 255.
    EXPECT_EQ(standardSteps(standardLuminance, 50), standardLuminance);
    EXPECT_EQ(standardSteps(standardChrominance, 50), standardChrominance);
    const Block ones = standardSteps(standardLuminance, 100);
    EXPECT_TRUE(std::all_of(ones.begin(), ones.end(), [](int v) { return v == 1; }));
    const Block one = standardSteps(standardLuminance, 1);
    EXPECT_TRUE(std::all_of(one.begin(), one.end(), [](int v) { return v == 255; }));  // 10 × 50 = 500 at the least
    EXPECT_EQ(standardSteps(standardLuminance, 1, 32767)[2], 500);
    // 75: S = 50; (16 50 + 50) / 100 = 8, (11 50 + 50) / 100 = 6.
    EXPECT_EQ(standardSteps(standardLuminance, 75)[0], 8);
    EXPECT_EQ(standardSteps(standardLuminance, 75)[1], 6);
    EXPECT_EQ(standardSteps(standardChrominance, 75)[63], 50);
    // 10: S = 500; 17 × 5 = 85.
    EXPECT_EQ(standardSteps(standardChrominance, 10)[0], 85);
}

}  // namespace

// --pixel's sums are the conversion's own: for every grey and a spread of
// colours, each value is rgbToYcc's, and each sum its terms' total.
TEST(Colour, PixelConversionSpelledOutIsTheConversion) {
    for (unsigned r = 0; r < 256; r += 5)
        for (unsigned g = 0; g < 256; g += 7)
            for (unsigned b = 0; b < 256; b += 3) {
                std::uint8_t y, cb, cr;
                rgbToYcc(r, g, b, y, cb, cr);
                const PixelConversion p = conversionOf(r, g, b);
                ASSERT_EQ(p.y.value, y);
                ASSERT_EQ(p.cb.value, cb);
                ASSERT_EQ(p.cr.value, cr);
                for (const FixedPointSum* f : {&p.y, &p.cb, &p.cr})
                    ASSERT_EQ(f->sum, f->factors[0] * r + f->factors[1] * g + f->factors[2] * b + f->offset);
            }
}

namespace {

// A decoder's rows, compared as they come (addRowError), give the whole
// pictures' error: grey against grey, R, G, B against a colour original
// and against a grey one.
TEST(Colour, RowErrorsAddUpToThePicturesError) {
    const Picture original = randomColour(37, 11, 5), other = randomColour(37, 11, 6);
    Picture greyOriginal = original;
    greyOriginal.rgb.clear();
    Picture greyOther = other;
    greyOther.rgb.clear();
    const struct {
        const char* what;
        const Picture& original;
        const Picture& rebuilt;
    } cases[] = {{"grey", greyOriginal, greyOther}, {"colour", original, other}, {"colour against grey", greyOriginal, other}};
    for (const auto& c : cases) {
        const bool colour = !c.rebuilt.rgb.empty();
        FrameError rows;
        for (int y = 0; y < c.original.height; ++y) {
            const std::size_t at = static_cast<std::size_t>(y) * c.original.width * (colour ? 3 : 1);
            addRowError(c.original, y, &(colour ? c.rebuilt.rgb : c.rebuilt.pixels)[at], colour, rows);
        }
        const FrameError whole = pictureError(c.original, c.rebuilt, 3);
        EXPECT_EQ(rows.squared, whole.squared) << c.what;
        EXPECT_EQ(rows.largest, whole.largest) << c.what;
        EXPECT_GT(whole.squared, 0u) << c.what;
    }
}

}  // namespace
