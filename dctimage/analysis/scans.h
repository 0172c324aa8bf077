// A file of several scans (progressive, or a sequential script): each
// scan's bits, counted with the tables it is coded with (made for the
// scan, as libjpeg makes them, except a sequential scan without
// --optimize, which has the typical ones), and the picture a decoder shows
// once it has arrived, with its PSNR. Exact as the coder is: integers for
// the bits, the suite's inverse DCT for the pictures. Cost: a pass over
// the coefficients and an inverse DCT of the picture per scan.
#pragma once

#include <functional>

#include "parallel.h"

#include <optional>
#include <vector>

#include "frame.h"
#include "progressive.h"

// The coded frame as the scans see it: its components and their steps;
// sampling for a colour frame.
struct ScannedFrame {
    std::vector<ScanComponent> components;
    std::vector<Block> steps;
    std::optional<Sampling> sampling;
    Restart restart;  // the restart intervals asked for (none: count 0)
};
// The picture a decoder shows once scan s (from 0) has arrived, as
// scannedFileOf hands it to its shot: each plane from the coefficients
// its scans up to s have brought.
Picture pictureAfterScan(const std::vector<ScanPlan>& script, std::size_t s, const ScannedFrame& frame, int threads);

// A coded frame's, its tables steps[0] and steps[1].
ScannedFrame scannedFrameOf(const FrameCoded& coded, const std::array<Block, 2>& steps);

// With restart intervals: a scan's interval in MCUs, and its bytes with
// the padding and the markers (progressive.h's RestartBytes).
struct RestartFigures {
    int interval = 0;
    RestartBytes bytes;
};

struct ScanFigures {
    ScanPlan plan;
    std::uint64_t bits = 0;  // before stuffing and padding
    double psnr = -1;        // of the picture once it has arrived; negative: identical
    std::optional<RestartFigures> restart;
};

// The scans' figures and, in the same order, each component's bits over
// all of them and the bits of each MCU (the frame's, raster order);
// pictures, when not null, gets the picture after each scan.
struct ScannedFile {
    std::vector<ScanFigures> scans;
    std::vector<std::uint64_t> componentBits, mcuBits;
};
// The picture after scan s (from 0), handed over as soon as it is made:
// none is kept once the next is made.
using ScanShot = std::function<void(std::size_t scan, const Picture& picture)>;
// shot, when given, gets each scan's picture; progress, when given, is
// asked before each scan whether to stop (Stopped is then thrown).
ScannedFile scannedFileOf(const std::vector<ScanPlan>& script, bool optimize, const ScannedFrame& frame,
                          const Picture& original, int threads, const ScanShot& shot = {},
                          const Progress* progress = nullptr);
