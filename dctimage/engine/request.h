// What a run is asked for, as typed values: the command line fills it from
// its options, the lab from its query, and neither builds text for the
// other to parse. The engine checks every request itself (engine.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "colour.h"
#include "parallel.h"
#include "view.h"

// The qualities, owned here: the command line, the lab and its page (by
// /api/limits) take them from these.
constexpr int maxQuality = 2184;     // 15 * 2184 + 1 = 32761: the last steps that fit 16 bits
constexpr int suiteDefault = 5;      // -q when not told
constexpr int standardMin = 1, standardMax = 100;  // --standard's qualities, as cameras and editors count them
constexpr int standardDefault = 75;  // what cjpeg and most editors use when not told
// The lab's slider and curve run over the suite's qualities up to this one
// (where a photo's figures change most; the field takes the rest), and
// over all of the standard's.
constexpr int labCurveTo = 60;
constexpr int maxScale = 65535;      // --scale: a view of one pixel for any picture a PNG or JPEG can hold
constexpr int maxThreads = 1024;     // -j

// One file a run makes.
enum class OutputKind {
    rebuilt,   // -o: the rebuilt picture
    error,     // --diff: 128 + gain (rebuilt - original)
    jpeg,      // --jpeg: the .jpg of the coefficients
    decoded,   // --decoded: that .jpg as a viewer decodes it
    basis,     // --basis: the 64 basis patterns (no picture needed)
    plot,      // --plot: the sweep's curve, SVG
    plane,     // --planes: one coded plane (Y, Cb or Cr), PNG
    bitmap,    // --bitmap: where the bits go, MCU by MCU
    original,  // the picture as read (the lab's)
    scans,     // --scan-pictures: the picture after each scan, name1.png, name2.png, ... (name the prefix)
};

struct OutputFile {
    OutputKind kind = OutputKind::rebuilt;
    std::string name;  // "-" is standard output for the command line
    bool png = true;   // a picture: PNG, or PGM (PPM in colour); the .jpg and the SVG are what they are
    int plane = 0;     // OutputKind::plane: 0 Y, 1 Cb, 2 Cr
    int scan = 0;      // OutputKind::scans: 0 every scan's picture (name1.png, ...); n the one after scan n, as name
    bool error = false;  // OutputKind::scans, scan n: its error picture, 128 + gain (after scan n - original)
};

// A block of the picture (of its component's plane in colour).
struct BlockAt {
    int x = 0, y = 0;
};

// --damage OFFSET,BYTE: the byte written at that offset of the .jpg.
struct Damage {
    std::uint64_t offset = 0;
    int byte = 0;
};

// A sweep's qualities, from..to.
struct QualityRange {
    int from = 0, to = 0;
};

struct Request {
    std::string input;              // the picture's name, as the summary and JSON give it; empty: none
    std::optional<int> quality;     // -q; none: 5, or 75 with --standard
    bool standard = false;          // the standard's tables scaled to -q (1..100)
    std::string stepsFile, chromaStepsFile;  // --steps, --chroma-steps
    // The lab's steps=, chroma_steps=: what such a file would hold, the
    // file then only a name (steps.txt, chroma-steps.txt), never read from
    // disk, even when the text is empty.
    std::optional<std::string> stepsText, chromaStepsText;
    std::optional<Sampling> colour;          // none: grey
    bool optimize = false;          // --optimize: Huffman tables made for the picture
    bool progressive = false;       // --progressive: libjpeg's progression
    std::string scansFile;          // --scans: a scan script
    int component = 0;              // of --block and --explain: 0 Y, 1 Cb, 2 Cr; 3 a JPEG file's fourth (K)
    bool componentGiven = false;
    std::optional<BlockAt> block, explain;
    std::optional<int> keep;        // --keep N of --explain: rebuilt from its first N quantised coefficients (0..64)
    std::optional<int> dctKeep;     // --dct-keep N of --explain: from its first N DCT terms before quantisation
    bool exercise = false;          // --exercise with --explain: the block's exercises (exercises.h)
    std::optional<BlockAt> pixel;   // --pixel X,Y: one pixel's conversion (in the picture's pixels)
    std::optional<QualityRange> sweep;
    // --damage: the .jpg with one byte changed before --decoded decodes it
    // (past libjpeg's warnings), and --jpeg writes it so.
    std::optional<Damage> damage;
    // --restart N (MCU rows) or NB (MCUs): restart markers every N, as
    // jpegtran's -restart writes them (N from 1 to 65,535).
    std::optional<Restart> restart;
    std::vector<OutputFile> outputs;
    // --crop and --scale: every picture written (not the .jpg, not the
    // basis patterns) is that region of it, in the picture's pixels (a
    // subsampled plane takes its own share), reduced scale times (view.h).
    std::optional<Region> crop;
    int scale = 1;
    bool json = false;
    bool sweepArray = false;        // the sweep's JSON as one array, not one object a line
    bool plotLog = false;
    bool inspect = false;           // --inspect: a JPEG file's markers, nothing coded
    std::optional<int> table;       // --table N of --inspect
    int gain = 4;
    int threads = defaultThreads();
};

// The command line's option for an output kind ("-o", "--diff", ...).
const char* optionOf(OutputKind kind);

// Why text is not a whole number from lo to hi (the command line's words),
// or empty when it is one.
std::string wholeNumberProblem(const std::string& text, int lo, int hi);
bool wholeNumberIn(const std::string& text, int lo, int hi);     // whether it is one (no problem)
Said wholeNumberSaid(const std::string& text, int lo, int hi);  // the problem, said
// Why text is not a sampling (444, 422, 420, 440, 411, 410) or a component (Y, Cb, Cr, K),
// or empty when it is one.
std::string samplingProblem(const std::string& text);
std::string componentProblem(const std::string& text);
// Why text is not a restart interval, N (MCU rows) or NB (MCUs), N from 1
// to 65,535, or empty when it is one; and the interval it says.
std::string restartProblem(const std::string& text);
Restart restartOfText(const std::string& text);
// The component of a name, Y 0, Cb 1, Cr 2, K 3 (componentProblem is empty).
int componentOf(const std::string& name);
