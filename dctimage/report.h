// What dctimage prints: the readable summary (French, like the rest of the
// suite), one JSON object per run, the sweep lines, the coding walk of one
// block, and the rate-distortion curve as SVG.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "blockcodec.h"
#include "codec.h"
#include "colour.h"
#include "entropy.h"

// The quantisation of a run: the steps of Y (or grey) and of Cb and Cr,
// and where they come from.
struct Quantisation {
    std::array<Block, 2> steps{};
    std::optional<int> quality;      // none with --steps
    bool standard = false;           // the standard's tables scaled (--standard)
    std::string stepsFile, chromaFile;  // --steps, --chroma-steps
};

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
    RgbError error;    // over the grey samples, or R, G, B in colour
    double psnr = -1;  // negative: identical pictures
};
DecodedFigures decodedFiguresOf(const Picture& original, const Picture& decoded, int threads);

// One run's figures.
struct RunFigures {
    std::string file;
    int width = 0, height = 0;
    std::size_t blocks = 0;
    std::optional<int> quality;  // none with --steps
    bool standard = false;
    bool extended = false;       // a step above 255: extended sequential, not baseline
    bool colour = false;         // the picture read was in colour
    std::string sampling;        // "444", "422", "420" for a colour run; empty for a grey one
    std::uint64_t samples = 0;   // a colour run's samples after subsampling
    std::vector<ComponentFigures> components;  // a colour run's Y, Cb, Cr
    std::optional<std::uint64_t> bitmapTop;    // with --bitmap: the bits of the most expensive MCU
    std::optional<DecodedFigures> decoded;     // with --jpeg or --decoded
    Stats stats;       // totals; the squared and largest errors over R, G, B for a colour run
    double psnr = -1;  // negative: identical pictures
    std::uint64_t bytes() const { return (stats.bits + 7) / 8; }
    std::uint64_t rawBits() const;  // 8 bits a sample: W H of them grey, 3 W H in colour
    double bitsPerPixel() const;
    double ratio() const;  // rawBits / bits
};

RunFigures figuresOf(const std::string& file, const Picture& picture, const Quantisation& quant,
                     const Stats& stats);
RunFigures colourFiguresOf(const std::string& file, const Picture& picture, const Quantisation& quant,
                           Sampling sampling, const Planes& planes, const std::array<Stats, 3>& components,
                           const RgbError& error);

// French number forms: 262 144 (thin groups of three), 6,4 (decimal comma).
std::string groupedInt(std::uint64_t v);
std::string frenchFixed(double v, int decimals);

// A double as JSON: the shortest text that reads back as the same double.
std::string jsonNumber(double v);
// A string as JSON, valid for any bytes: control characters escaped, bytes
// that are not UTF-8 replaced by U+FFFD (written \ufffd).
std::string jsonString(const std::string& s);

std::string summaryText(const RunFigures& f, const Quantisation& quant);
// The line that gives the bits map's scale.
std::string bitmapLine(std::uint64_t top);
std::string jsonObject(const RunFigures& f);
std::string sweepHeader();
std::string sweepLine(const RunFigures& f);

// A block of one component for the coding walk: its plane, its coding,
// its steps and its place in the scan. name is empty for a grey run.
struct WalkedPlane {
    const Picture& plane;
    const Coded& coded;
    const Block& quant;
    Component component;
    std::string name;
    int lumaPerMcu = 1;  // the Y blocks of an MCU, for a colour run
};

// The coding walk of block (bx, by) in its place in the scan.
std::string explainText(const WalkedPlane& p, int bx, int by);
std::string explainJson(const WalkedPlane& p, int bx, int by);

// A block's symbols as the walk shows them: a table of position, symbol,
// value, code word, extra bits and bits; and as a JSON array.
std::string symbolsText(const std::vector<Symbol>& symbols);
std::string symbolsJson(const std::vector<Symbol>& symbols);
// A block's 64 numbers as a matrix, as dctblock prints them.
std::string matrixText(const Block& b);
// Any 64 numbers as a JSON array.
std::string jsonArray(const std::int32_t* v, int n);

// The 8x8 block (bx, by) in the table.txt format: 8 lines of 8 numbers,
// and as JSON {"block":[bx,by],"pixels":[64 numbers]}.
std::string blockTable(const Picture& picture, int bx, int by);
// Any 64 numbers in that format.
std::string blockTableText(const Block& b);
std::string blockJson(const Picture& picture, int bx, int by);

// PSNR against bits per pixel (on a log axis when logRate), a point per
// quality. Labels "q=N" go beside their own point, at the first of eight
// places around it that overlaps no point, no other label and no edge of
// the plot; they are placed first for the first and last qualities and
// for `marked` (the run's -q), then in order of quality, and a label with
// no free place is left out.
std::string plotSvg(const std::vector<RunFigures>& points, const std::string& title,
                    std::optional<int> marked = std::nullopt, bool logRate = false);
