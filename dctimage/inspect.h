// What a JPEG file holds, read from its markers without decoding it: the
// segments with their offsets, the frame and its components, the
// quantisation tables (in natural order) with the quality they stand for,
// the Huffman tables, and the scans with their entropy-coded bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "blockcodec.h"
#include "entropy.h"

struct JpegSegment {
    unsigned marker = 0;      // 0xD8 for SOI, 0xC0 for SOF0, ...
    std::size_t offset = 0;   // of its 0xFF
    std::size_t length = 0;   // the length field (0 for markers without one)
    std::string name, detail;  // "SOF0", and what it says, in French
};

struct JpegQuantTable {
    int id = 0, precision = 8;  // 8 or 16 bits
    Block steps{};              // natural order
    // The standard's table (K.1 for table 0, K.2 for the others) scaled by
    // the quality rule: the nearest N of 1..100, whether it is exact (with
    // the steps clamped to 255, or to 32767), and how far off the table is:
    // the mean of |step - scaled step| over the 64 entries.
    int quality = 0;
    bool exact = false;
    double distance = 0;
    // The same against the suite's matrix (r + c + 1) q + 1, q in 0..2184.
    int suiteQuality = 0;
    double suiteDistance = 0;
};

struct JpegHuffTable {
    bool ac = false;
    int id = 0;
    std::array<int, 16> counts{};  // codes of 1..16 bits
    std::vector<std::uint8_t> symbols;
    bool typical = false;  // one of the standard's K.3 to K.6
};

struct JpegScan {
    std::vector<int> components;  // their ids
    std::vector<int> dcTables, acTables;  // each component's
    int ss = 0, se = 63, ah = 0, al = 0;  // spectral selection, successive approximation
    std::size_t bytes = 0;        // entropy-coded, without stuffing or restart markers
    std::size_t stuffedBytes = 0;  // as stored
};

struct JpegFrameComponent {
    int id = 0, h = 1, v = 1, table = 0;
};

struct JpegInspection {
    std::size_t fileBytes = 0;
    int width = 0, height = 0, precision = 0;
    std::string process;  // "baseline", "extended", "progressive", "lossless"
    std::string coding;   // "huffman", "arithmetic"
    std::string sampling;  // "4:2:0", ... or the factors ("2x1 1x2 1x1")
    std::vector<JpegFrameComponent> components;
    std::vector<JpegQuantTable> tables;
    std::vector<JpegHuffTable> huffman;
    std::vector<JpegScan> scans;
    std::vector<JpegSegment> segments;
    std::size_t restarts = 0;       // RSTn markers in the scans
    std::size_t afterEnd = 0;       // bytes after EOI
    int restartInterval = 0;
    // For a sequential Huffman file (baseline or extended): whether the
    // bytes of each scan are what the suite's coder counts with the file's
    // own tables and coefficients (checkBits). Unset otherwise.
    std::optional<bool> bitsMatch;
    // With it, for a file of one scan: the bits of each MCU of the scan
    // (each block of a lone component), raster order, mcusX across, each
    // mcuW x mcuH pixels; empty otherwise.
    std::vector<std::uint64_t> mcuBits;
    int mcusX = 0, mcuW = 8, mcuH = 8;
};

// Walks the file's markers. Throws Failure (status 1) naming the file when
// it is not a JPEG or its markers do not hold together.
JpegInspection inspectJpeg(const std::string& bytes, const std::string& name);

// Counts, with the suite's coder, the bytes each scan of a sequential
// Huffman file must have: its coefficients (read by libjpeg), the file's
// Huffman tables and scan order (MCU by MCU, completion blocks included,
// or a lone component's blocks in raster order), each restart interval
// padded to a whole byte; sets bitsMatch. A frame of more than pixelLimit
// pixels is not decoded (bitsMatch stays unset).
void checkBits(JpegInspection& j, const std::string& bytes, std::uint64_t pixelLimit = std::uint64_t{1} << 28);

// One block as the file stores it: the block (bx, by) of the frame's
// component `component` (0 for Y or grey, 1 for Cb, 2 for Cr), its table
// and quantised coefficients (read by libjpeg, jpeg_read_coefficients), and
// for a sequential Huffman file its place in its scan, the DC it is
// predicted from in the file's coding order, and every symbol with the
// code word of the file's own tables.
struct StoredBlock {
    int component = 0, componentId = 0, table = 0;
    std::string name;  // "Y", "Cb", "Cr"; empty for a grey file
    int bx = 0, by = 0, blocksX = 0, blocksY = 0;
    Block steps{}, coeffs{};  // natural order
    bool walked = false;      // the symbols below are the file's
    std::string why;          // why not, otherwise
    std::size_t scan = 0, mcu = 0, mcus = 0, rank = 0;  // rank: among the component's blocks in the scan
    std::vector<int> scanComponents;
    int inMcu = 0, perMcu = 1;
    int previous = 0;            // the DC it is predicted from
    bool afterRestart = false;   // predicted from 0 after a restart marker
    int dcTable = 0, acTable = 0;
    std::vector<Symbol> symbols;
    int bits = 0;
};
// Throws Failure: status 2 for a block or component the file does not
// have, 1 when the coefficients cannot be read or the frame has more than
// pixelLimit pixels.
StoredBlock storedBlock(const JpegInspection& j, const std::string& bytes, int component, int bx, int by,
                        std::uint64_t pixelLimit = std::uint64_t{1} << 28);
std::string storedBlockText(const StoredBlock& w, const std::string& file);
std::string storedBlockJson(const StoredBlock& w, const std::string& file);

// The inspection in the suite's French, and as one JSON object.
std::string inspectionText(const JpegInspection& j, const std::string& name);
std::string inspectionJson(const JpegInspection& j, const std::string& name);
