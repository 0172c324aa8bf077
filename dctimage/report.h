// What dctimage prints: the readable summary (French, like the rest of the
// suite), one JSON object per run, the sweep lines, the coding walk of one
// block, and the rate-distortion curve as SVG.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "blockcodec.h"
#include "codec.h"

// One run's figures.
struct RunFigures {
    std::string file;
    int width = 0, height = 0;
    std::size_t blocks = 0;
    std::optional<int> quality;  // none with --steps
    bool extended = false;       // a step above 255: extended sequential, not baseline
    bool colour = false;         // the picture read was in colour (and is coded grey)
    Stats stats;
    double psnr = -1;  // negative: identical pictures
    std::uint64_t bytes() const { return (stats.bits + 7) / 8; }
    double bitsPerPixel() const;
    double ratio() const;  // 8 * width * height / bits
};

RunFigures figuresOf(const std::string& file, const Picture& picture, std::optional<int> quality,
                     const Block& quant, const Stats& stats);

// French number forms: 262 144 (thin groups of three), 6,4 (decimal comma).
std::string groupedInt(std::uint64_t v);
std::string frenchFixed(double v, int decimals);

// A double as JSON: the shortest text that reads back as the same double.
std::string jsonNumber(double v);
// A string as JSON, valid for any bytes: control characters escaped, bytes
// that are not UTF-8 replaced by U+FFFD (written \ufffd).
std::string jsonString(const std::string& s);

std::string summaryText(const RunFigures& f, const Block& quant, const std::string& stepsFile);
std::string jsonObject(const RunFigures& f);
std::string sweepHeader();
std::string sweepLine(const RunFigures& f);

// The coding walk of block (bx, by) in its place in the scan.
std::string explainText(const Picture& picture, const Coded& coded, const Block& quant, int bx, int by);
std::string explainJson(const Picture& picture, const Coded& coded, const Block& quant, int bx, int by);

// The 8x8 block (bx, by) in the table.txt format: 8 lines of 8 numbers,
// and as JSON {"block":[bx,by],"pixels":[64 numbers]}.
std::string blockTable(const Picture& picture, int bx, int by);
std::string blockJson(const Picture& picture, int bx, int by);

// PSNR against bits per pixel (on a log axis when logRate), a point per
// quality. Labels "q=N" go beside their own point, at the first of eight
// places around it that overlaps no point, no other label and no edge of
// the plot; they are placed first for the first and last qualities and
// for `marked` (the run's -q), then in order of quality, and a label with
// no free place is left out.
std::string plotSvg(const std::vector<RunFigures>& points, const std::string& title,
                    std::optional<int> marked = std::nullopt, bool logRate = false);
