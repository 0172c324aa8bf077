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
    Stats stats;
    double psnr = -1;  // negative: identical pictures
    std::uint64_t bytes() const { return (stats.bits + 7) / 8; }
    double bitsPerPixel() const;
    double ratio() const;  // 8 * width * height / bits
};

RunFigures figuresOf(const std::string& file, const Picture& picture, std::optional<int> quality,
                     const Stats& stats);

// French number forms: 262 144 (thin groups of three), 6,4 (decimal comma).
std::string groupedInt(std::uint64_t v);
std::string frenchFixed(double v, int decimals);

// A double as JSON: the shortest text that reads back as the same double.
std::string jsonNumber(double v);

std::string summaryText(const RunFigures& f, const Block& quant, const std::string& stepsFile);
std::string jsonObject(const RunFigures& f);
std::string sweepHeader();
std::string sweepLine(const RunFigures& f);

// The coding walk of block (bx, by) in its place in the scan.
std::string explainText(const Picture& picture, const Coded& coded, const Block& quant, int bx, int by);
std::string explainJson(const Picture& picture, const Coded& coded, const Block& quant, int bx, int by);

// The 8x8 block (bx, by) in the table.txt format: 8 lines of 8 numbers.
std::string blockTable(const Picture& picture, int bx, int by);

// PSNR against bits per pixel, one labelled point per quality.
std::string plotSvg(const std::vector<RunFigures>& points, const std::string& title);
