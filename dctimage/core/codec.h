// The block pipeline on a whole picture, with exactly the block programs'
// arithmetic: the picture is cut into 8x8 blocks from left to right and top
// to bottom, the last column and row repeated where the size is not a
// multiple of 8; each block goes through pix2DCTquant and DCTquant2pix (by
// the fast path, which equals them bit for bit); the rebuilt pixels are
// clamped to 0..255 and cropped back to the picture's size.
// Also here: the scan order of blocks and MCUs, where a block stands in
// it, each MCU's bits and their map, the error picture and the 64 basis
// patterns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "blockcodec.h"
#include "entropy.h"
#include "fastcodec.h"
#include "picture.h"

class Progress;

struct Grid {
    int blocksX = 0, blocksY = 0;
    std::size_t blocks() const { return static_cast<std::size_t>(blocksX) * blocksY; }
};

Grid gridOf(const Picture& picture);
// The blocks of a plane of w x h samples: ceil(w / 8) x ceil(h / 8).
Grid gridOfSize(int w, int h);
// The MCUs of a frame of w x h pixels whose largest sampling factors are
// hmax x vmax, across and down: tiles of 8 hmax x 8 vmax pixels, the last
// ones partly past the frame. The one place the MCU grid is counted.
Grid mcuGridOf(int w, int h, int hmax, int vmax);

// Block (bx, by) of the padded picture, pixel (y, x) at y * 8 + x.
Block blockAt(const Picture& picture, int bx, int by);

// How a plane is coded in the scan: its Huffman tables, and how its blocks
// are grouped into MCUs (h x v blocks each, in raster order, the MCUs in
// raster order on a grid of mcusX x mcusY). The default, one block per
// MCU on the plane's own grid, is the raster order of a grey picture.
// An MCU's blocks past the plane are completion blocks: AC all 0, the DC
// of the block coded just before them in that MCU (DC difference 0, then
// EOB).
// With restart intervals, the DC prediction starts again from 0 at the
// first block of every restart-th MCU of the scan.
struct Component {
    Tables tables = Tables::luminance;
    int h = 1, v = 1;
    int mcusX = 0, mcusY = 0;  // 0: the plane's own block grid
    int restart = 0;           // MCUs per restart interval of its scan; 0: none
};

// A restart interval as jpegtran's -restart asks for it: count MCU rows,
// or count MCUs (mcus). In a scan of mcusPerRow MCUs a row, that is
// count x mcusPerRow MCUs, or count, at most 65,535 (libjpeg's cap:
// DRI's field has 16 bits).
struct Restart {
    int count = 0;
    bool mcus = false;
    bool operator==(const Restart&) const = default;
};
constexpr int maxRestart = 65535;
int restartMcus(const Restart& r, int mcusPerRow);

// The scan order, counted in one place: the MCUs in raster order on a grid
// of mcusX x mcusY, and in each MCU the blocks of each component k in
// turn, h[k] x v[k] of them in raster order. visit(k, bx, by, mcu) for each
// block, bx and by possibly past the plane's grid (completion blocks),
// then mcuDone(mcu) after each MCU.
template <typename Visit, typename McuDone>
void forEachMcuBlock(int mcusX, int mcusY, const int* h, const int* v, int components, Visit visit, McuDone mcuDone) {
    for (int y = 0; y < mcusY; ++y)
        for (int x = 0; x < mcusX; ++x) {
            const std::size_t mcu = static_cast<std::size_t>(y) * static_cast<std::size_t>(mcusX) + x;
            for (int k = 0; k < components; ++k)
                for (int dy = 0; dy < v[k]; ++dy)
                    for (int dx = 0; dx < h[k]; ++dx) visit(k, x * h[k] + dx, y * v[k] + dy, mcu);
            mcuDone(mcu);
        }
}

// The blocks of one component in coding order: visit(bx, by) for each,
// with bx, by possibly past the plane's grid g (completion blocks).
template <typename Visit>
void forEachInScan(const Grid& g, const Component& c, Visit visit) {
    const int mx = c.mcusX > 0 ? c.mcusX : (g.blocksX + c.h - 1) / c.h;
    const int my = c.mcusY > 0 ? c.mcusY : (g.blocksY + c.v - 1) / c.v;
    forEachMcuBlock(
        mx, my, &c.h, &c.v, 1, [&](int, int bx, int by, std::size_t) { visit(bx, by); }, [](std::size_t) {});
}

// What a run measures.
struct Stats {
    std::uint64_t nonzero = 0;  // quantised coefficients that are not 0
    std::uint64_t squaredError = 0;  // over the unpadded pixels, exact
    int maxError = 0;           // largest |rebuilt - original|
    std::uint64_t bits = 0;     // entropy-coded bits with the typical tables (entropy.h)
    SymbolCounts counts;        // the symbols those bits code, for tables made for them
};

// The error of a rebuilt picture over its samples (exact): grey, its
// W H grey samples; colour, its 3 W H samples of R, G, B. Parts of it
// (rows, tasks) add up with totalError.
struct FrameError {
    std::uint64_t squared = 0;
    int largest = 0;
};
FrameError totalError(const std::vector<FrameError>& parts);

// PSNR in dB over that many samples, 10 log10(255^2 / MSE) with MSE =
// squared / samples; a negative value stands for none (the pictures are
// identical). samplesOf counts a picture's: W H, or 3 W H over R, G, B.
double psnrOf(std::uint64_t squared, std::uint64_t samples);
std::uint64_t samplesOf(const Picture& picture, bool rgb = false);

struct Coded {
    Grid grid;
    Buffer<std::int16_t> coeffs;  // 64 per block, blocks in raster order, natural order
    Picture rebuilt;
    Stats stats;
};

// One plane coded, in two halves, for the frame's coding (frame.h), which
// schedules the rows: codedPlaneFor allocates; block row `by` of the plane
// is coded in place (its coefficients and rebuilt pixels) and its measures
// returned (AC bits only); then the measures of all rows are added in row
// order and the DC chain counted, the plane coded as `component` says.
// With strip, the row's rebuilt pixels go there instead, at rows
// 8 by - originRow (a colour frame keeps no rebuilt planes: frame.h).
// With sourceBy >= 0, picture holds the plane's rows from 8 (by -
// sourceBy) on alone, as far as the plane goes (its block row by is
// picture's sourceBy), and strip's rows are counted from there too.
// The steps must be positive and at most 32767, so that every coefficient
// of 8-bit pixels fits 16 bits.
Coded codedPlaneFor(const Picture& plane, bool keepRebuilt = true);  // without it, the rebuilt plane's size alone
// part's measures added to total's (integers and a maximum: in any order).
void addStats(Stats& total, const Stats& part);
Stats codeRow(Coded& coded, const Picture& picture, const Block& quant, int by, Picture* strip = nullptr,
              int originRow = 0, int sourceBy = -1);
void finishCoded(Coded& coded, const std::vector<Stats>& rows, const Block& quant, const Component& component);

// The unquantised forward sums of every block of a plane (64 doubles per
// block), which do not depend on the quantisation: a sweep computes them
// once.
Buffer<double> planeSums(const Picture& plane, int threads, Progress* progress = nullptr);

// The pixels of a block that lie inside the picture, summed up: how many,
// their sum and sum of squares, their least and greatest. Enough for the
// error of a flat rebuilt block of value c without its pixels:
// sum (c - p)^2 = n c^2 - 2 c sum + squares, and its largest
// max(|c - least|, |c - greatest|). Exact integers (64 x 255^2 fits 32
// bits).
struct BlockMoments {
    std::uint32_t sum = 0, squares = 0;
    std::uint8_t n = 0, least = 255, greatest = 0;
};
// Each block's moments, raster order, on `threads` threads.
std::vector<BlockMoments> blockMoments(const Picture& plane, int threads);
// The error of a flat block of value c over the pixels the moments sum.
std::uint64_t flatSquaredError(const BlockMoments& m, int c);
int flatLargestError(const BlockMoments& m, int c);

// The terms of a row of blocks that a batch of steps may keep: of each
// block, the scaled sums x = s(u, v) S (scaledSums) with |x| not under a
// floor at that place, u-major (u ascending, then v: the inverse's order),
// with their natural index. Any term under the floor is 0 under steps
// whose bounds 0.4375 |d| (QuantSteps::limit) are not under it (the
// quantisation's rule), so a batch reads the row's 64 sums a block once,
// then a few terms for each of its steps.
struct RowTerms {
    std::vector<std::uint32_t> first;  // block bx's terms: [first[bx], first[bx + 1])
    std::vector<std::uint8_t> at;
    std::vector<double> x;
    std::vector<std::int32_t> q;  // the terms quantised under the last steps (rowFromTerms)
};
// A thread's rows of terms (set 0, 1, 2: one for each plane), kept from
// one task to the next: a row's room is 580 bytes a block, and allocated
// for each task it would be fresh pages each time. parallelFor's threads
// end with it; releaseThreadTerms() gives back the room of the thread
// that called it, which may have done the work itself and lives on.
std::vector<RowTerms>& threadTerms(std::size_t set);
void releaseThreadTerms();
// Calls releaseThreadTerms() when it goes, however its scope is left.
struct ThreadTermsReleased {
    ThreadTermsReleased() = default;
    ThreadTermsReleased(const ThreadTermsReleased&) = delete;
    ThreadTermsReleased& operator=(const ThreadTermsReleased&) = delete;
    ~ThreadTermsReleased() { releaseThreadTerms(); }
};
// The floors of a batch taken in order: floors[t][k], the least bound at
// k of steps t and after. Terms kept to floors[0] serve the whole batch,
// and may be narrowed to floors[t] once steps t - 1 are done.
std::vector<std::array<double, 64>> batchFloors(const std::vector<QuantSteps>& batch);
void rowTerms(const Buffer<double>& sums, const Grid& grid, int by, const double floor[64], RowTerms& terms);
// Only the terms at or over a higher floor kept, in their order.
void narrowTerms(RowTerms& terms, const double floor[64]);
// Narrows each of terms to floors[t + 1] after steps t, unless it is the
// last or the floor does not rise.
void narrowForNext(std::vector<RowTerms>& terms, const std::vector<std::array<double, 64>>& floors, std::size_t t);

// Block row by of a plane from its terms under one of the batch's steps:
// its measures without the DC bits, its blocks' quantised DCs into dcs (one
// per block of the plane, raster order), and its pixels into rebuilt when
// not null, whose first row is the plane's row originRow. With the plane's
// block moments, a block whose AC terms are all 0 (its rebuilt block is
// flat: the inverse DCT of a DC alone is one value) takes its error from
// them, not from its pixels; with flat, each block's flat value (0..255)
// goes to flat[bx], -1 for a block that is not flat. The same measures
// and pixels as the coding's. totalOf adds rows' measures in order and the
// bits of the DC chain.
Stats rowFromTerms(const Picture& plane, RowTerms& terms, const Block& quant, const QuantSteps& steps, int by,
                   std::int16_t* dcs, Picture* rebuilt, int originRow = 0, const BlockMoments* moments = nullptr,
                   std::int16_t* flat = nullptr);
Stats totalOf(const std::vector<Stats>& rows, const std::vector<std::int16_t>& dcs, const Grid& g, const Block& quant,
              const Component& component);


// One block's forward sums (the unquantised coefficients times their
// scale), its pixels past the plane's edge repeating the last column and
// row; and a block's quantised coefficients from its sums, exactly as the
// coding stores them.
void blockSums(const Picture& plane, int bx, int by, double sums[64]);
void quantisedOf(const double sums[64], const Block& quant, std::int16_t coeffs[64]);

// Where block (bx, by) of a plane stands in its component's part of the
// scan: its rank among the component's blocks (completion blocks
// counted), its MCU in raster order and its place in the MCU, and the
// block coded before it (completion blocks skipped; -1, -1 for the first).
// Counted from the coordinates alone: rank = mcu h v + (by mod v) h +
// bx mod h, with mcu = (by / v) mcusX + bx / h. With restart intervals,
// the component's first block of an interval's first MCU (mcu a multiple
// of the interval, inMcu 0) is predicted from 0: restarted, and no block
// before it.
struct ScanPlace {
    std::size_t rank = 0, mcu = 0;
    int inMcu = 0;
    int previousX = -1, previousY = -1;
    bool restarted = false;
};
ScanPlace scanPlaceOf(const Grid& grid, const Component& component, int bx, int by);

// The bits each MCU of the component's scan costs (DC difference, AC
// terms, completion blocks), MCU by MCU in raster order, with the
// component's typical tables or, when given, with these.
std::vector<std::uint64_t> mcuBits(const Coded& coded, const Block& quant, const Component& component,
                                   const OptimalTables* tables = nullptr);

// Where the bytes go: a w x h picture in which each MCU (mcuW x mcuH
// pixels, mcusX across, raster order) is shaded by its bits, on a
// square-root scale: floor(255 sqrt(bits / top) + 0.5), black for none and
// white for the most expensive; top is that most expensive MCU's bits.
Picture bitsMap(const std::vector<std::uint64_t>& bits, int mcusX, int mcuW, int mcuH, int w, int h);

// The error picture: 128 + gain (rebuilt - original), clamped to 0..255,
// per grey sample, or per R, G, B channel when rebuilt is in colour
// (against a grey original's grey); with gain 4, errors beyond -32..31
// clamp.
Picture errorPicture(const Picture& original, const Picture& rebuilt, int gain = 4);

// The 64 basis patterns of the 8x8 DCT as one picture: tile (row v, column u)
// shows cos((2x+1)u pi/16) cos((2y+1)v pi/16) for x, y = 0..7 as
// floor(128 + 112 c + 0.5), from 16 to 240 (grey 128 for 0, brighter for
// positive values), each sample magnified to basisZoom x basisZoom pixels,
// the tiles separated by basisGap white pixels, which no sample reaches:
// and each tile framed by a black line of one pixel (the outer pixels of
// the gaps, and one more row and column at each edge), so that a pale tile such as
// the flat DC one at 240 stands apart from the white: 1 + 8 * 64 + 7 * 4 + 1
// = 542 pixels square.
constexpr int basisZoom = 8;
constexpr int basisGap = 4;
Picture basisPicture();
