// Colour: the JFIF conversion between 8-bit R, G, B and Y, Cb, Cr in 16-bit
// fixed point, the subsampling of the chroma planes, and a colour picture
// coded as three planes through the grey pipeline (codec.h), every sample
// defined in integers:
//   Y  = (19595 R + 38470 G + 7471 B + 32768) >> 16
//   Cb = (-11059 R - 21709 G + 32768 B + 8388608 + 32767) >> 16
//   Cr = (32768 R - 27439 G - 5329 B + 8388608 + 32767) >> 16
// (0.299, 0.587, 0.114; -0.168736, -0.331264, 0.5; 0.5, -0.418688,
// -0.081312, times 65536 and rounded; 8388608 = 128 << 16), and back, with
// cb = Cb - 128, cr = Cr - 128, >> arithmetic and each result clamped to
// 0..255:
//   R = Y + ((91881 cr + 32768) >> 16)                 1.402 x 65536
//   G = Y + ((-22554 cb - 46802 cr + 32768) >> 16)     0.344136, 0.714136
//   B = Y + ((116130 cb + 32768) >> 16)                1.772
// Subsampling, of Cb and Cr only, from the full-size planes edge-replicated
// to an even width (and height for 4:2:0):
//   4:2:2  C(x, y) = (c(2x, y) + c(2x+1, y) + 1) >> 1, ceil(W/2) x H;
//   4:2:0  the sum of the 2 x 2 samples, + 2, >> 2, ceil(W/2) x ceil(H/2).
// The rebuilt picture repeats each chroma sample over the pixels it came
// from.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "codec.h"
#include "picture.h"

enum class Sampling { s444, s422, s420 };

// "444", "422", "420", and back (nothing for another text).
std::string samplingName(Sampling s);
std::optional<Sampling> samplingFromName(const std::string& name);
// The Y blocks of an MCU across and down: 1 x 1, 2 x 1, 2 x 2.
int lumaH(Sampling s);
int lumaV(Sampling s);
// How many of the picture's pixels across and down one sample of plane k
// (0 Y, 1 Cb, 2 Cr) stands for.
std::pair<int, int> planeSubsampling(int k, Sampling s);

// The size of the chroma planes of a w x h picture.
int chromaWidth(int w, Sampling s);
int chromaHeight(int h, Sampling s);

// The block grids of the Y, Cb and Cr planes of a w x h picture.
std::array<Grid, 3> planeGridsOf(int w, int h, Sampling s);

void rgbToYcc(unsigned r, unsigned g, unsigned b, std::uint8_t& y, std::uint8_t& cb, std::uint8_t& cr);

// One pixel's conversion spelled out, as rgbToYcc does it: each of Y, Cb
// and Cr the sum of its terms (three products and the offset with the
// rounding: 32768 for Y, 128 x 65536 + 32767 for Cb and Cr) shifted right
// by 16.
struct FixedPointSum {
    std::array<std::int64_t, 3> factors{};  // of R, G, B
    std::int64_t offset = 0;
    std::int64_t sum = 0;
    int value = 0;
};
struct PixelConversion {
    int r = 0, g = 0, b = 0;
    FixedPointSum y, cb, cr;
};
PixelConversion conversionOf(unsigned r, unsigned g, unsigned b);
void yccToRgb(int y, int cb, int cr, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b);

// The planes the coder is given: Y at the picture's size, Cb and Cr
// subsampled. A picture without R, G, B (a grey file) has Cb = Cr = 128.
struct Planes {
    Picture y, cb, cr;
    const Picture& operator[](int k) const { return k == 0 ? y : k == 1 ? cb : cr; }
};
Planes planesOf(const Picture& picture, Sampling s, int threads);

// The picture from its three (rebuilt) planes: R, G, B in rgb, width x
// height of the Y plane.
Picture pictureFromPlanes(const Picture& y, const Picture& cb, const Picture& cr, Sampling s, int threads);

// The three components of a scan: Y with the luminance tables and h x v
// blocks per MCU, Cb and Cr with the chrominance tables and one block per
// MCU, all on the MCU grid of the Y plane.
std::array<Component, 3> componentsOf(const Planes& planes, Sampling s);

// The squared error (exact) and largest error over the R, G, B samples of
// rebuilt against the picture's 8-bit R, G, B (its grey for a grey file);
// for a grey rebuilt picture, over its grey samples against the picture's.
struct RgbError {
    std::uint64_t squared = 0;
    int largest = 0;
};
RgbError rgbError(const Picture& original, const Picture& rebuilt, int threads);
// The same for pictureFromPlanes(y, cb, cr, s) without making it: each row
// converted and compared at once.
RgbError rgbErrorOfPlanes(const Picture& original, const Picture& y, const Picture& cb, const Picture& cr, Sampling s,
                          int threads);

// PSNR in dB over 3 W H samples (W H when grey is set); negative for
// identical pictures.
double rgbPsnr(const RgbError& e, const Picture& picture, bool grey = false);

// The error picture of a colour run: per channel 128 + gain (rebuilt -
// original), clamped to 0..255.
Picture colourErrorPicture(const Picture& original, const Picture& rebuilt, int gain);

// A colour picture coded: its planes, each coded with its steps, and the
// rebuilt picture with its error.
struct ColourCoded {
    Sampling sampling = Sampling::s444;
    Planes planes;                       // as given to the coder
    std::array<Component, 3> components;
    std::array<Coded, 3> coded;          // Y, Cb, Cr
    Picture rebuilt;                     // R, G, B
    RgbError error;
    std::uint64_t bits() const { return coded[0].stats.bits + coded[1].stats.bits + coded[2].stats.bits; }
};

// Steps: quant[0] for Y, quant[1] for Cb and Cr.
ColourCoded codeColour(const Picture& picture, Sampling s, const std::array<Block, 2>& quant, int threads,
                       Progress* progress = nullptr);
// The same in two steps, so that the memory of the results is known before
// it is filled: colourCodedFor allocates, codeColourInto fills, MCU row by
// MCU row on the threads (the planes, the
// coding, the rebuilt picture and its error of one MCU row at a time), with
// rowDone(m) called from the threads once MCU row m is done: the block
// rows m v .. m v + v - 1 of Y and m of Cb and Cr, and the picture's rows
// 8 v m .. 8 v m + 8 v - 1. A JPEG file and the rebuilt picture's file can
// then be made while the picture is coded.
ColourCoded colourCodedFor(const Picture& picture, Sampling s);
void codeColourInto(ColourCoded& c, const Picture& picture, const std::array<Block, 2>& quant, int threads,
                    Progress* progress, const std::function<void(std::size_t)>& rowDone);

// A sweep's unquantised sums of the three planes, and one quality's
// figures from them: the components' measures and the error over R, G, B.
// The moments of each 8 x 8 block of the picture's R, G and B (a grey
// picture's grey three times), for the error of a block rebuilt flat in
// all three (codec.h, BlockMoments).
struct RgbMoments {
    std::array<BlockMoments, 3> channels;
};

// What a colour sweep keeps of a picture in one sampling: its planes,
// their sums, and the moments of their blocks and of the picture's R, G, B
// blocks, so that a flat block's error needs none of its pixels, and its
// R, G, B apart.
struct ColourSums {
    Sampling sampling = Sampling::s444;
    Planes planes;
    std::array<Component, 3> components;
    std::array<Buffer<double>, 3> sums;
    std::array<std::vector<BlockMoments>, 3> moments;
    std::vector<RgbMoments> rgb;
    // The picture's R, G and B apart (empty for a grey picture), which a
    // sweep compares channel by channel.
    std::array<Pixels, 3> channels;
    std::uint64_t bytes() const;
};
ColourSums colourSums(const Picture& picture, Sampling s, int threads, Progress* progress = nullptr);
struct ColourStats {
    std::array<Stats, 3> components;
    RgbError error;
};
// With rebuilt, the rebuilt R, G, B picture too.
ColourStats colourStatsFromSums(const Picture& picture, const ColourSums& sums, const std::array<Block, 2>& quant,
                                int threads, Progress* progress = nullptr, Picture* rebuilt = nullptr);
// The same for several pairs of tables, one result each: each MCU row's
// sums and pixels are read once for all of them (a sweep).
std::vector<ColourStats> colourStatsFromSumsEach(const Picture& picture, const ColourSums& sums,
                                                 const std::vector<std::array<Block, 2>>& quants, int threads,
                                                 Progress* progress = nullptr);
