// A frame: the components a picture is coded as, as a JPEG frame has them
// (T.81 A.1.1) and libjpeg sees them. A grey picture is a frame of one
// component, the picture's own samples, one block an MCU; a colour
// picture a frame of three, Y, Cb, Cr (colour.h makes the planes), Y with
// h x v blocks an MCU and Cb, Cr with one, on the MCU grid of the Y plane.
// Everything a run does with the components is here once, for any frame:
// coding it, its unquantised sums, its measures from the sums (one
// quantisation or many), its error and its PSNR. Each component's table is
// steps[0] (Y, grey) or steps[1] (Cb, Cr).
// Exact as codec.h: the same block arithmetic on every plane; the error is
// counted in integers over the picture's samples (grey: the grey samples;
// colour: R, G, B, each pixel rebuilt from its planes as yccToRgb does).
// Cost: one pass over the blocks of every plane for the coding, one over
// the picture's rows for the colour error.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "codec.h"
#include "colour.h"
#include "picture.h"

class Progress;

struct FrameComponent {
    int width = 0, height = 0;  // its plane's samples
    Grid grid;           // its plane's blocks
    Component scan;      // its tables and blocks an MCU, as the scan takes them
    int table = 0;       // its steps: 0 (Y, grey) or 1 (Cb, Cr)
    int sx = 1, sy = 1;  // the picture's pixels across and down one of its samples
};

// The frame of a picture in a colour mode (none: grey). Its planes are
// those of colour.h in colour, but for Y: Y is the picture's grey, the
// same samples by the same rule, so that its plane, like a grey frame's
// one plane, is the picture itself, which it does not copy (planes.y has
// the plane's size and no samples): plane(k, picture) names each.
struct Frame {
    std::optional<Sampling> sampling;
    int width = 0, height = 0;
    Planes planes;  // colour only
    std::vector<FrameComponent> components;
    bool grey() const { return !sampling; }
    const Picture& plane(int k, const Picture& picture) const { return grey() || k == 0 ? picture : planes[k]; }
    // The MCUs across and down; the block rows of component k in MCU row m
    // are m v_k .. m v_k + v_k - 1 (those within its grid).
    Grid mcus() const;
    int rowsInMcu(int k) const { return components[static_cast<std::size_t>(k)].scan.v; }
    // All the components' blocks, and those of one MCU row.
    std::size_t blocks() const;
    std::size_t blocksPerMcuRow() const;
    // Its sequential scan with restart intervals (codec.h's Restart): every
    // component's DC prediction starts again every restartMcus(r, MCUs
    // across) MCUs.
    void setRestart(const Restart& r);
};

// The frame with its planes made (colour: converted and subsampled); its
// shape alone (components, no planes) for a w x h picture.
Frame frameOf(const Picture& picture, std::optional<Sampling> colour, int threads);
Frame frameShape(int w, int h, std::optional<Sampling> colour);

// The error over the whole picture: grey against grey, or R, G, B against
// R, G, B (a grey original's grey three times).
FrameError pictureError(const Picture& original, const Picture& rebuilt, int threads);
// The same for one row y of a rebuilt picture given as its samples (grey,
// or R, G, B with colour), added to e: a decoder's rows, as they come,
// give pictureError's totals without the picture being kept.
void addRowError(const Picture& original, int y, const std::uint8_t* samples, bool colour, FrameError& e);

// A frame coded: each component's coefficients, rebuilt plane and
// measures, the rebuilt picture (grey: the one rebuilt plane) and its
// error. In colour, the planes (Cb and Cr as the coder is given them, and
// the rebuilt ones) have their sizes and no samples, unless asked for
// (keepPlanes): each MCU row's rows of them are made in strips of the
// task's own, and the rebuilt ones turned into the picture's R, G, B at
// once.
struct FrameCoded {
    Frame frame;
    std::vector<Coded> coded;  // one a component
    Picture rgb;               // colour: the rebuilt R, G, B
    FrameError error;
    const Picture& rebuilt() const { return frame.grey() ? coded[0].rebuilt : rgb; }
    std::uint64_t bits() const;
};

// In two steps, so that the memory of the results is known before it is
// filled: frameCodedFor allocates, codeFrameInto fills, MCU row by MCU row
// on the threads (in colour, the planes' rows, the blocks, the picture's
// rebuilt rows and their error of one MCU row at a time), with rowDone(m)
// called from the threads once MCU row m is done (its components' block
// rows as Frame::rowsInMcu says, and the picture's rows 8 v m ..
// 8 v m + 8 v - 1, v the rows of Y blocks an MCU). A JPEG file and the
// rebuilt picture's file can then be made while the picture is coded.
// The steps must be positive and at most 32767 (codec.h).
//
// Without keepRebuilt, the rebuilt picture is not kept either (its size
// alone: FrameCoded::rebuilt() has no samples): each MCU row's rebuilt
// rows, top to bottom, their samples (grey, or R, G, B in colour) one row
// after the other, are handed to rebuiltRows, from the threads, before
// rowDone, then dropped.
using RebuiltRows = std::function<void(int top, int bottom, const std::uint8_t* samples)>;
FrameCoded frameCodedFor(const Picture& picture, std::optional<Sampling> colour, bool keepPlanes = false,
                         bool keepRebuilt = true);
void codeFrameInto(FrameCoded& c, const Picture& picture, const std::array<Block, 2>& steps, int threads,
                   Progress* progress = nullptr, const std::function<void(std::size_t)>& rowDone = {},
                   const RebuiltRows& rebuiltRows = {});
FrameCoded codeFrame(const Picture& picture, std::optional<Sampling> colour, const std::array<Block, 2>& steps,
                     int threads, Progress* progress = nullptr, bool keepPlanes = false);

// What a sweep keeps of a picture in one colour mode: its frame, each
// component's unquantised sums and block moments, and in colour the
// moments of the picture's R, G, B blocks and its R, G and B apart, so that
// a flat block's error needs none of its pixels.
struct FrameSums {
    Frame frame;
    std::vector<Buffer<double>> sums;               // 64 a block, raster order
    std::vector<std::vector<BlockMoments>> moments;
    std::vector<RgbMoments> rgb;                    // colour only
    std::array<Pixels, 3> channels;                 // colour, of a colour picture only
    std::uint64_t bytes() const;
};
FrameSums frameSums(const Picture& picture, std::optional<Sampling> colour, int threads, Progress* progress = nullptr);

// The measures of one quantisation: each component's, and the picture's
// error.
struct FrameStats {
    std::vector<Stats> components;
    FrameError error;
};
// The measures of each pair of tables from the sums, each MCU row's sums
// and pixels read once for all of them (a sweep); with one pair and
// rebuilt set, the rebuilt picture too.
std::vector<FrameStats> frameStatsFromSums(const Picture& picture, const FrameSums& sums,
                                           const std::vector<std::array<Block, 2>>& steps, int threads,
                                           Progress* progress = nullptr, Picture* rebuilt = nullptr);
