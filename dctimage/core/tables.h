// The quantisation tables of a run: the suite's matrix (r + c + 1) q + 1 of
// blockcodec for every component, or the JPEG standard's example tables
// (ITU-T T.81 Annex K: K.1 for luminance, K.2 for chrominance) scaled by
// the quality rule that encoders and cameras use for their "quality N",
// N = 1..100:
//   S = 5000 / N for N < 50, 200 - 2N otherwise (integers);
//   step = (base S + 50) / 100, clamped to 1..255.
// At N = 50 the steps are the tables themselves, at 100 all 1.
// Also the quantisation of a run: its two tables and where they come from.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "blockcodec.h"

extern const Block standardLuminance;    // K.1, natural (row-major) order
extern const Block standardChrominance;  // K.2

// The scale S of quality n (1..100), in percent.
int standardScale(int n);

// base scaled for quality n, clamped to 1..maxStep (255 for a baseline
// file; 32767 is what encoders not held to baseline allow).
Block standardSteps(const Block& base, int n, int maxStep = 255);

// The quantisation of a run: the steps of Y (or grey) and of Cb and Cr,
// and where they come from.
struct Quantisation {
    std::array<Block, 2> steps{};
    std::optional<int> quality;      // none with --steps
    bool standard = false;           // the standard's tables scaled (--standard)
    std::string stepsFile, chromaFile;  // --steps, --chroma-steps
};
