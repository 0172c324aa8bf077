// What dctimage prints: the readable summary (French, like the rest of the
// suite), one JSON object per run, the sweep lines, the coding walk of one
// block, and the rate-distortion curve as SVG.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "blockcodec.h"
#include "blockwalk.h"
#include "codec.h"
#include "entropy.h"
#include "figures.h"
#include "jpegmarkers.h"
#include "json.h"

std::string summaryText(const RunFigures& f, const Quantisation& quant);
// "0,884 bit par pixel", "4,662 bits par pixel": the rate with three
// decimals, "bit" in the plural from 2 on, as French writes numbers.
std::string perPixel(double bitsPerPixel);

// What a viewer does to a picture of EXIF orientation o (2 to 8): "la
// tourne d'un quart de tour à droite", ...
std::string orientationText(int o);
// The two lines that say how a viewer shows a picture of w x h as stored,
// of EXIF orientation 2 to 8, and that its blocks stay the file's.
std::string orientationLine(int orientation, int w, int h);
// The line that gives the bits map's scale.
std::string bitmapLine(std::uint64_t top);
// The figures as JSON, and as one line of it.
Json figuresJson(const RunFigures& f);
std::string jsonObject(const RunFigures& f);
std::string sweepHeader();
std::string sweepLine(const RunFigures& f);

// The coding walk of block (bx, by) in its place in the scan.
std::string explainText(const BlockWalk& w);
// A file's segments as the inspection's JSON lists them (its "markers",
// and the walk's "file_markers"): [{marker, offset, length}].
Json segmentsJson(const std::vector<JpegSegment>& segments);
// With exercises, the block's exercises too ("exercises", exercises.h).
std::string explainJson(const BlockWalk& w, bool exercises = false);

// A block's symbols as the walk shows them: a table of position, symbol,
// value, code word, extra bits and bits; and as a JSON array.
std::string symbolsText(const std::vector<Symbol>& symbols);
Json symbolsJson(const std::vector<Symbol>& symbols);

// The pixels of block (bx, by) as JSON {"block":[bx,by],"pixels":[64
// numbers]} (as text: blockTableText, text.h).
std::string blockJson(int bx, int by, const Block& pixels);

// --pixel X,Y: a pixel's R, G, B and its Y, Cb, Cr with the terms of each
// fixed-point sum, as text and as JSON.
std::string pixelText(int x, int y, const PixelConversion& p);
std::string pixelJson(int x, int y, const PixelConversion& p);

// Text for an SVG (XML 1.0) document: markup escaped, control characters,
// which XML cannot hold, and bytes that are not UTF-8 replaced by U+FFFD.
std::string xmlText(const std::string& s);

// PSNR against bits per pixel (on a log axis when logRate), a point per
// quality. Labels "q=N" go beside their own point, at the first of eight
// places around it that overlaps no point, no other label and no edge of
// the plot; they are placed first for the first and last qualities and
// for `marked` (the run's -q), then in order of quality, and a label with
// no free place is left out.
std::string plotSvg(const std::vector<RunFigures>& points, const std::string& title,
                    std::optional<int> marked = std::nullopt, bool logRate = false);
