// Scan scripts and the symbols of each scan, for files of several scans:
// progressive (T.81 Annex G: spectral selection, a scan carrying
// coefficients Ss to Se; successive approximation, a scan carrying one bit
// plane, Ah/Al) and sequential scripts of several scans. Each scan's
// symbols are counted per Huffman table, so that the tables made for them
// (K.2) give its bits exactly, in integers; the walk also says to which
// block each bit belongs.
//
// Where the standard leaves the encoder a choice, this chooses as libjpeg
// does, so that the bits can be compared: an end-of-band run is sent when
// it reaches 32767, at the end of the scan, and, in a refinement scan,
// once more than 937 correction bits are pending after a block has joined
// it. Cost: one pass over the coefficients of each scan's components.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec.h"
#include "entropy.h"
#include "failure.h"

// One scan of a script: its components (indexes in the frame, increasing),
// the coefficients it carries (zig-zag positions ss..se) and its bit
// planes (ah: the bit sent before, 0 the first time; al: the lowest sent).
struct ScanPlan {
    std::vector<int> components;
    int ss = 0, se = 63, ah = 0, al = 0;
    bool operator==(const ScanPlan&) const = default;
};

// libjpeg's default progression (what cjpeg -progressive and jpegtran
// -progressive write) for 1 or 3 components.
std::vector<ScanPlan> defaultProgression(int components);

// Whether a script is progressive: its first scan is not all of 0..63.
bool isProgressive(const std::vector<ScanPlan>& scans);

// Why a script cannot code a frame of `components` components (the
// checks jpegtran makes: components in order and in the frame, at most 4
// a scan; progressive: 0 <= Ss <= Se <= 63, Ah and Al at most 10, DC
// alone in its scans and AC one component at a time after its DC, each
// coefficient first sent with Ah 0 then refined one bit at a time (Ah the
// previous Al, Al = Ah - 1), every component's DC sent; sequential: every
// scan all of 0..63 with no point transform, every component once).
// None when it can.
std::optional<Said> scriptProblem(const std::vector<ScanPlan>& scans, int components);

// A component of the frame as the scans see it: its coefficients
// (quantised, natural order, 64 per block of its grid, raster order), the
// level shift of its DC, its table class (0 luminance, 1 chrominance) and
// its MCU layout (codec.h; the frame's MCU grid).
struct ScanComponent {
    const Coded* coded = nullptr;
    int shift = 0;
    int tableClass = 0;
    Component layout;
};

// A scan's symbols per table class (counts of class c in dc[c] and ac[c];
// a DC scan uses the DC tables, an AC scan the AC table of its component's
// class), its bits outside the Huffman codes (DC refinement bits,
// correction bits), and the tables it needs.
struct ScanCounts {
    SymbolCounts counts[2];
    bool usesDc[2] = {false, false}, usesAc[2] = {false, false};
    std::uint64_t rawBits = 0;
};

// Counts the symbols of scan s of the script, given all the frame's
// components; interval: MCUs per restart interval of the scan (0: none),
// at whose ends the DC predictions start again and an open end-of-band
// run is sent.
ScanCounts countScan(const ScanPlan& scan, const std::vector<ScanComponent>& frame, int interval = 0);

// The tables a scan is coded with: made for its symbols (K.2), or the
// typical ones; and its bits with them (the scan's length before byte
// stuffing and padding).
struct ScanTables {
    std::array<HuffCode, 256> dc[2], ac[2];
};
ScanTables scanTables(const ScanCounts& counts, bool typical);
std::uint64_t scanBits(const ScanCounts& counts, const ScanTables& tables);

// Adds this scan's bits to the MCUs and the components they belong to
// (mcuBits: the frame's MCUs in raster order, for grey its blocks;
// componentBits: one per component of the frame): code words and extra
// bits of the symbols sent while a block is coded (an end-of-band run
// counted at the block where it is sent), raw bits at the block they
// belong to.
void addScanBits(const ScanPlan& scan, const std::vector<ScanComponent>& frame, const ScanTables& tables,
                 std::vector<std::uint64_t>& mcuBits, std::vector<std::uint64_t>& componentBits, int interval = 0);

// The MCUs per restart interval of a scan, as libjpeg sets them for
// jpegtran's -restart (restartMcus, codec.h): a scan of one component has
// its blocks across a row, an interleaved one the frame's MCUs; 0 without
// restart.
int scanRestart(const ScanPlan& scan, const std::vector<ScanComponent>& frame, const Restart& restart);

// A scan's entropy-coded bytes with its restart markers, before byte
// stuffing: each interval's bits padded to a whole byte with 1 bits, and
// the two bytes of each RSTn marker between intervals (markers of them);
// padding, the bits of padding in all. Cost: one more walk of the scan.
struct RestartBytes {
    std::uint64_t bytes = 0, markers = 0, padding = 0;
};
RestartBytes scanRestartBytes(const ScanPlan& scan, const std::vector<ScanComponent>& frame, const ScanTables& tables,
                              int interval);

// The coefficients a decoder knows once these scans have arrived (bits
// not yet sent taken as 0): for component k, knownAl[k][i] for zig-zag
// position i is the lowest bit sent (-1: none yet). A coefficient not yet
// sent is 0; one sent down to bit Al keeps its sign and its magnitude's
// bits from Al up; the DC, as stored (level-shifted), is shifted right by
// Al and back.
std::vector<std::array<int, 64>> knownAfter(const std::vector<ScanPlan>& scans, std::size_t count, int components);
// One component's knownAl as knownCoefficients uses it: in natural order,
// the masks of the magnitude bits known (0: none), made once a plane.
struct KnownBits {
    explicit KnownBits(const std::array<int, 64>& knownAl);
    int dcAl = -1;
    std::array<int, 64> mask{};  // natural order: ~(2^Al - 1), or 0
};
void knownCoefficients(const std::int16_t coeffs[64], int shift, const KnownBits& known, std::int16_t out[64]);

// The plane a decoder shows of component c once these coefficient bits are
// known (knownAfter), rebuilt with the suite's arithmetic (the steps
// quant) and clamped to 0..255.
Picture planeAfter(const ScanComponent& c, const Block& quant, const std::array<int, 64>& knownAl, int threads);
