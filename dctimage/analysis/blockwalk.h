// One block of a coded plane followed through the coding: its pixels, its
// quantised coefficients in natural and zig-zag order, its place in the
// scan, the DC chain around it, its Huffman symbols and bits, and the block
// rebuilt as dctblock rebuilds it. Every number is the coder's own
// (codec.h, entropy.h), from the block alone: two blocks' DCTs at most,
// whatever the picture's size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "blockcodec.h"
#include "codec.h"
#include "entropy.h"
#include "jpegmarkers.h"

// A block of one component for the coding walk: its plane, its steps and
// its place in the scan. name is empty for a grey run. The walk needs two
// blocks' coefficients (the block's and the DC of the one before it): from
// the plane's sums when they are kept, else from its pixels.
struct WalkedPlane {
    const Picture& plane;
    Grid grid;
    const Block& quant;
    Component component;
    std::string name;
    int lumaPerMcu = 1;  // the Y blocks of an MCU, for a colour run
    const Buffer<double>* sums = nullptr;
    const OptimalTables* tables = nullptr;  // tables made for the picture; none: the typical ones
};

struct BlockWalk {
    int bx = 0, by = 0;
    std::string name;              // the component; empty for a grey run
    int planeWidth = 0, planeHeight = 0;
    std::size_t blocks = 0;        // the plane's blocks
    std::size_t mcus = 0;          // the scan's MCUs (colour)
    int lumaPerMcu = 1;
    Tables tables = Tables::luminance;
    bool optimised = false;        // the code words of tables made for the picture
    ScanPlace place;
    Block pixels{}, coeffs{}, zigzagged{}, steps{};
    std::array<double, 64> dct{};  // before quantisation, natural order (scaledSums)
    int shift = 0, dc = 0, previous = 0, diff = 0;
    std::vector<Symbol> symbols;
    int bits = 0;
    // The block rebuilt from its coefficients as dctblock rebuilds it (not
    // clamped to 0..255, unlike the picture), and rebuilt - pixels.
    Block rebuilt{}, error{};
    // With keep: the block rebuilt from its first `keep` quantised
    // coefficients in zig-zag order, the others 0, as dctblock rebuilds it,
    // and that - pixels.
    std::optional<int> keep;
    Block kept{}, keptError{};
    // With dctKeep: the block rebuilt from its first `dctKeep` DCT terms in
    // zig-zag order, before quantisation (the others 0), by the exact
    // inverse in doubles, each pixel rounded to the nearest whole number
    // (not clamped: 64 terms give the block back), and that - pixels.
    std::optional<int> dctKeep;
    Block dctKept{}, dctKeptError{};
    // With the run's .jpg: where the block's bits lie in it, from its first
    // bit to one past its last, counted from the file's first bit (stuffed
    // bytes counted as the file holds them), the file's segments and the
    // offsets of its stuffed 00 bytes.
    // A file of several scans (progressive, or a script's): the block's
    // bits in each scan that brings some, from and to as above (from and to
    // of the file itself are then the first scan's from and the last's to).
    struct InScan {
        std::size_t scan = 0;
        std::uint64_t from = 0, to = 0, bits = 0;
    };
    struct InFile {
        std::uint64_t from = 0, to = 0;
        std::vector<JpegSegment> segments;
        std::vector<std::size_t> stuffedAt;
        std::vector<std::size_t> restartAt;  // the offsets of its RSTn markers (each 2 bytes)
        std::vector<InScan> scans;  // empty for a file of one scan
    };
    std::optional<InFile> file;
    // The scans of the run's file (0 or 1: sequential); of several, the
    // walk above is still the sequential coding's, of the same coefficients.
    std::size_t scans = 0;
};

// keep: the block rebuilt from its first `keep` quantised coefficients too;
// dctKeep: from its first `dctKeep` DCT terms before quantisation.
BlockWalk walkOf(const WalkedPlane& p, int bx, int by, std::optional<int> keep = std::nullopt,
                 std::optional<int> dctKeep = std::nullopt);

// Sets w.file from the run's .jpg `bytes` (named `name` in its messages),
// whose component `component` (0 Y or grey, 1 Cb, 2 Cr) holds the walked
// block: the file's own bits are read back (walkStoredScans), so the span
// is the file's, stuffing included; in a file of several scans, scan by
// scan. Throws Failure when the file does not read back, or a sequential
// file reads a block of other bits than the walk's.
void locateInFile(BlockWalk& w, int component, const std::string& bytes, const std::string& name);
