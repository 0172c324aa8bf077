// Colour: the JFIF conversion between 8-bit R, G, B and Y, Cb, Cr in 16-bit
// fixed point, the subsampling of the chroma planes before a colour frame
// is coded (frame.h) and the picture rebuilt from its planes after, with
// its error over R, G, B; every sample defined in integers:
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
// Subsampling, of Cb and Cr only, by Y's factors h x v (Cb and Cr one
// block an MCU each), from the full-size planes edge-replicated to a
// multiple of h across and of v down: each chroma sample the mean of the
// h x v samples it stands for, rounded half up,
//   C(x, y) = (sum of c(h x + i, v y + j), i < h, j < v, + h v / 2) >> log2(h v),
// ceil(W / h) x ceil(H / v); for 4:2:2, (c(2x, y) + c(2x+1, y) + 1) >> 1.
// The rebuilt picture repeats each chroma sample over the pixels it came
// from.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "codec.h"
#include "picture.h"

// A colour frame's sampling: Y's factors h x v, 1, 2 or 4 each and at
// most 8 blocks (an MCU then holds at most 10 with one of Cb and one of
// Cr, as the standard allows), Cb and Cr one block an MCU each, so that a
// chroma sample stands for h x v pixels.
struct Sampling {
    int h = 1, v = 1;
    static const Sampling s444, s422, s420, s440, s411, s410;
    bool operator==(const Sampling&) const = default;
};
inline constexpr Sampling Sampling::s444{1, 1};
inline constexpr Sampling Sampling::s422{2, 1};
inline constexpr Sampling Sampling::s420{2, 2};
inline constexpr Sampling Sampling::s440{1, 2};
inline constexpr Sampling Sampling::s411{4, 1};
inline constexpr Sampling Sampling::s410{4, 2};

// The samplings by name, as --colour and the lab take them: 444, 422,
// 420, 440, 411, 410 (4:4:4 ... 4:1:0), in that order.
const std::array<Sampling, 6>& namedSamplings();
// Its name ("444", ...; "HxV" for one without a name), and back (nothing
// for another text).
std::string samplingName(Sampling s);
std::optional<Sampling> samplingFromName(const std::string& name);
// The Y blocks of an MCU across and down.
int lumaH(Sampling s);
int lumaV(Sampling s);
// log2 of a factor (1, 2 or 4): x >> shift is the chroma column of pixel x.
int factorShift(int factor);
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

// The planes the coder is given: Y at the picture's size (its size alone:
// its samples are the picture's grey, frame.h), Cb and Cr subsampled. A
// picture without R, G, B (a grey file) has Cb = Cr = 128.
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
// MCU, all on the MCU grid of the Y plane of a w x h picture.
std::array<Component, 3> componentsOf(int w, int h, Sampling s);

// The planes of a w x h picture allocated, and rows [begin, end) of the
// Cb and Cr planes filled from the picture: the coder fills them MCU row
// by MCU row, as it codes. Y is the picture's grey (greyOf, rgbToYcc's
// Y): Planes::y has its size and no samples, the frame names the picture
// in its place (frame.h).
Planes allocatedPlanes(int w, int h, Sampling s);
Planes planeShapes(int w, int h, Sampling s);  // the same planes' sizes, none allocated
// With outTop, p's Cb and Cr hold the chroma rows from outTop alone.
void fillPlaneRows(const Picture& picture, Sampling s, Planes& p, int begin, int end, int outTop = 0);

// Rows [begin, end) of the R, G, B picture out rebuilt from the planes.
void rebuildRows(const Picture& y, const Picture& cb, const Picture& cr, Sampling s, Picture& out, int begin, int end);

// The moments of each 8 x 8 block of the picture's R, G and B (a grey
// picture's grey three times), for the error of a block rebuilt flat in
// all three (codec.h, BlockMoments).
struct RgbMoments {
    std::array<BlockMoments, 3> channels;
};

// What is known flat in an MCU row, for the error of its rows: the flat
// value (0..255, or -1) of each of its Y blocks (rows of yBlocksX from the
// picture's Y block row top) and of its Cb and Cr blocks (one row), and
// the R, G, B moments of every Y block's pixels in the picture. A Y block
// flat under flat Cb and Cr blocks is flat in R, G, B too (each chroma
// sample is repeated over its pixels), and its error comes from the
// moments.
struct FlatStrip {
    const std::int16_t* y = nullptr;
    int yBlocksX = 0, top = 0;
    const std::int16_t* cb = nullptr;
    const std::int16_t* cr = nullptr;
    const RgbMoments* moments = nullptr;
};

// The error over the R, G, B samples of rows [begin, end) of the picture
// rebuilt from its planes, each pixel converted as yccToRgb converts it.
// yRows holds the Y rows begin..end - 1, cbRows and crRows the chroma rows
// from begin's on. With flat, the blocks flat in R, G, B take their error
// from their moments instead of pixel by pixel. Two ways:
// rowsErrorKept converts each pixel into out's R, G, B (its rows from
// outTop on: out may hold the rows from begin alone; or a row of its own
// when out is null) and compares it
// there (against a grey original's grey three times); rowsErrorApart
// keeps nothing and compares each channel on its own against the
// original's R, G and B apart (channels: a grey original's grey three
// times), a flat loop over the row for each.
FrameError rowsErrorKept(const Picture& original, const std::uint8_t* yRows, const std::uint8_t* cbRows,
                         const std::uint8_t* crRows, int chromaWidth, Sampling s, int begin, int end, Picture* out,
                         const FlatStrip* flat = nullptr, int outTop = 0);
FrameError rowsErrorApart(const Picture& original, const std::uint8_t* yRows, const std::uint8_t* cbRows,
                          const std::uint8_t* crRows, int chromaWidth, Sampling s, int begin, int end,
                          const std::array<const std::uint8_t*, 3>& channels, const FlatStrip* flat = nullptr);

// The error over R, G, B of pictureFromPlanes(y, cb, cr, s) against
// original, without making it: each row converted and compared at once.
FrameError rgbErrorOfPlanes(const Picture& original, const Picture& y, const Picture& cb, const Picture& cr, Sampling s,
                            int threads);
