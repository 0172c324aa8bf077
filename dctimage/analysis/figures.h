// What a run measures, as the texts show it: the figures of one coding
// (sizes, non-zero coefficients, bits, PSNR, per component in colour) and
// of the .jpg as a viewer decodes it. Exact integers from the coder's
// counts; the PSNR and ratios in double from them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec.h"
#include "frame.h"
#include "scans.h"
#include "tables.h"

// One component of a colour run.
struct ComponentFigures {
    std::string name;  // "Y", "Cb", "Cr"
    int width = 0, height = 0;
    std::size_t blocks = 0;
    std::uint64_t nonzero = 0, bits = 0;
    double psnr = -1;  // of the plane against the plane given to the coder
};

// What a viewer shows: the run's .jpg decoded by libjpeg with its defaults
// (integer inverse DCT, fancy upsampling), against the picture read.
struct DecodedFigures {
    FrameError error;    // over the grey samples, or R, G, B in colour
    double psnr = -1;  // negative: identical pictures
};
DecodedFigures decodedFiguresOf(const Picture& original, const Picture& decoded, int threads);
// The same from the decoded picture's error, counted row by row as it was
// decoded (addRowError), colour when it was R, G, B.
DecodedFigures decodedFiguresFrom(const Picture& original, const FrameError& error, bool colour);

// A damaged file (--damage): the byte changed, what libjpeg said while it
// decoded past the damage, and where the picture it decodes differs from
// the sound file's, in 8 x 8 blocks of the picture (raster order).
struct DamageFigures {
    std::uint64_t offset = 0;
    int was = 0, now = 0;
    std::vector<std::string> warnings;
    std::size_t blocks = 0, changed = 0;  // the picture's blocks, and those that differ
    int firstX = -1, firstY = -1, lastX = -1, lastY = -1;  // the first and last that differ; -1: none
};
// The blocks where two decodings of one picture differ.
void damagedBlocks(const Picture& sound, const Picture& damaged, DamageFigures& d);

// One run's figures.
// With --optimize: the bits the typical tables would have taken, and the
// tables made for the run's symbols: one set for grey, luminance (Y) and
// chrominance (Cb and Cr together) in colour.
struct OptimisedFigures {
    std::uint64_t typicalBits = 0;
    std::vector<OptimalTables> tables;
};

// The tables made for a run's components' symbols (grey: one; colour: Y,
// Cb, Cr), as OptimisedFigures holds them, and the table set of component k.
std::vector<OptimalTables> tablesMadeFor(const std::vector<const Stats*>& components);
const OptimalTables& tablesOfComponent(const std::vector<OptimalTables>& tables, int k);

struct RunFigures {
    std::string file;
    int width = 0, height = 0;
    std::size_t blocks = 0;
    std::optional<int> quality;  // none with --steps
    bool standard = false;
    bool extended = false;       // a step above 255: extended sequential, not baseline
    bool colour = false;         // the picture read was in colour
    int orientation = 1;         // its EXIF orientation (jpegmarkers.h), 1: as stored
    std::string sampling;        // "444", "422", "420", "440", "411", "410" for a colour run; empty for a grey one
    std::uint64_t samples = 0;   // a colour run's samples after subsampling
    std::vector<ComponentFigures> components;  // a colour run's Y, Cb, Cr
    std::optional<std::uint64_t> bitmapTop;    // with --bitmap: the bits of the most expensive MCU
    std::optional<DecodedFigures> decoded;     // with --jpeg or --decoded
    std::optional<DamageFigures> damage;       // with --damage
    std::optional<OptimisedFigures> optimised; // with --optimize: stats.bits are then with its tables
    // A file of several scans (--progressive, --scans): each scan, and
    // whether they are progressive; stats.bits are then theirs.
    std::vector<ScanFigures> scans;
    bool progressive = false;
    // With restart intervals (--restart): of a file of one scan, its
    // interval and bytes; of several, each scan's (scans[s].restart).
    Restart restartAsked;
    std::optional<RestartFigures> restart;
    Stats stats;       // totals; the squared and largest errors over R, G, B for a colour run
    double psnr = -1;  // negative: identical pictures
    // Each scan's bits padded to whole bytes; with restart intervals, each
    // interval's, and 2 bytes for each marker.
    std::uint64_t bytes() const;
    std::uint64_t rawBits() const;  // 8 bits a sample: W H of them grey, 3 W H in colour
    double bitsPerPixel() const;
    double ratio() const;  // rawBits / bits
};

// A run's figures from its frame's measures (the frame's shape suffices):
// grey, the one component's; colour, Y, Cb, Cr listed and added, and the
// error over R, G, B. With optimise, the bits are those with tables made
// for the symbols.
RunFigures figuresOf(const std::string& file, const Picture& picture, const Quantisation& quant, const Frame& frame,
                     const FrameStats& stats, bool optimise = false);

// A sequential file's restart intervals (--restart): its one scan of the
// frame's components walked again, interval by interval, with the tables
// f is counted with (the typical ones, or f.optimised's), interval MCUs
// each. Cost: one walk of the coefficients.
RestartFigures sequentialRestart(const RunFigures& f, const ScannedFrame& frame, int interval);
