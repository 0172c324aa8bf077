// What a JPEG file holds, read from its markers without decoding it: the
// segments with their offsets, the frame and its components, the
// quantisation tables (in natural order) with the quality they stand for,
// the Huffman tables, and the scans with their entropy-coded bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blockcodec.h"
#include "entropy.h"
#include "failure.h"

// The markers of T.81's table B.1, by the byte after their 0xFF, and
// JPEG-LS's frame (T.87), which libjpeg does not read.
enum class Marker : std::uint8_t {
    TEM = 0x01,  // temporary, for arithmetic coding: no length
    SOF0 = 0xC0, SOF1, SOF2, SOF3, DHT, SOF5, SOF6, SOF7, JPG, SOF9, SOF10, SOF11, DAC, SOF13, SOF14, SOF15,
    RST0 = 0xD0, RST1, RST2, RST3, RST4, RST5, RST6, RST7,  // restart markers: no length
    SOI = 0xD8, EOI, SOS, DQT, DNL, DRI, DHP, EXP,
    APP0 = 0xE0, APP1, APP2, APP3, APP4, APP5, APP6, APP7, APP8, APP9, APP10, APP11, APP12, APP13, APP14, APP15,
    SOF55 = 0xF7,  // JPG7 in T.81: JPEG-LS's frame
    LSE = 0xF8,    // JPG8: JPEG-LS's parameters
    COM = 0xFE,
};
// A frame header: SOF0 to SOF15 but DHT, JPG and DAC.
constexpr bool isFrame(Marker m) {
    return m >= Marker::SOF0 && m <= Marker::SOF15 && m != Marker::DHT && m != Marker::JPG && m != Marker::DAC;
}
constexpr bool isRestart(Marker m) { return m >= Marker::RST0 && m <= Marker::RST7; }
constexpr bool isApplication(Marker m) { return m >= Marker::APP0 && m <= Marker::APP15; }

// A frame's process and its entropy coding (its SOF marker says both).
enum class JpegProcess { baseline, extended, progressive, lossless, hierarchical };
enum class JpegCoding { huffman, arithmetic };
// Their names in the JSON: "baseline", ...; "huffman", "arithmetic".
const char* processName(JpegProcess process);
const char* codingName(JpegCoding coding);

struct JpegSegment {
    unsigned marker = 0;      // 0xD8 for SOI, 0xC0 for SOF0, ...
    std::size_t offset = 0;   // of its 0xFF
    std::size_t length = 0;   // the length field (0 for markers without one)
    std::string name;         // "SOF0"
    // What it says, as read (the report puts it in words): a frame header
    // read whole, its JpegProcess and JpegCoding; DQT, the tables
    // it defines; DHT, each table's Tc Th byte (16 class + index); SOS, its
    // components' ids; DRI, the interval; an EXIF APP1, the orientation
    // (1 if none); APPn, its identifier; COM, the comment (each printable).
    std::vector<int> ids;
    int value = 0;
    std::string text;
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
    // Not in the file: a slot 0 or 1 the file leaves undefined when its
    // first scan starts gets the standard's table (K.3 to K.6), as libjpeg
    // gives it (Motion-JPEG frames carry no DHT).
    bool implied = false;
};

struct JpegScan {
    std::vector<int> components;  // their ids
    std::vector<int> dcTables, acTables;  // each component's
    int ss = 0, se = 63, ah = 0, al = 0;  // spectral selection, successive approximation
    std::size_t bytes = 0;        // entropy-coded, without stuffing or restart markers
    std::size_t stuffedBytes = 0;  // as stored
    std::vector<std::size_t> stuffedAt;  // the file offsets of its stuffed 00 bytes (each after an FF)
    std::size_t dataOffset = 0;    // of its first entropy-coded byte
    std::size_t huffmanBefore = 0;  // the entries of `huffman` defined before it (its tables: the last of each)
    int restartInterval = 0;       // the one in effect for it (a DRI may change it between scans)
    std::vector<std::size_t> restartAt;  // the file offsets of its RST markers, in order
};

// How a file's coding differs from the one the suite's coder makes of
// the same coefficients with the same tables (the coder chooses as libjpeg
// does where the standard leaves a choice; progressive.h):
// runCut: an end-of-band run sent before the next block that needs a
// symbol (the coder sends it there, at 32 767 blocks, or in a refinement
// scan once more than 937 correction bits wait); runTooLong: a run kept
// on past those 937 bits; zrlBeforeEnd: ZRLs just before the end of a
// block or band; pastBand: a run of zeros past the end of the band; dcRange:
// a DC past 16 bits; otherCode: a symbol under a code the coder does not
// give it (a table that lists it twice); padding: an interval's last byte
// padded with other bits than ones.
enum class JpegRecoding : std::uint8_t { runCut, runTooLong, zrlBeforeEnd, pastBand, dcRange, otherCode, padding };
struct JpegCodingDifference {
    JpegRecoding kind = JpegRecoding::runCut;
    std::size_t scan = 0;         // index in scans
    std::size_t component = 0;    // index in the frame
    int bx = 0, by = 0;           // the block (padding: none)
    std::size_t order = 0;        // the block's MCU in its scan (padding: its interval), for which comes first
    std::uint64_t offset = 0;     // the file offset where the block's part of the scan (or the padding byte) lies
};

struct JpegFrameComponent {
    int id = 0, h = 1, v = 1, table = 0;
};

struct JpegInspection {
    std::string name;  // the file's, as its failures name it
    std::size_t fileBytes = 0;
    int width = 0, height = 0, precision = 0;
    JpegProcess process = JpegProcess::baseline;
    JpegCoding coding = JpegCoding::huffman;
    std::string sampling;  // "grey", "4:2:0", ... or the factors ("2x1 1x2 1x1")
    std::vector<JpegFrameComponent> components;
    std::vector<JpegQuantTable> tables;
    std::vector<JpegHuffTable> huffman;
    std::vector<JpegScan> scans;
    std::vector<JpegSegment> segments;
    std::size_t restarts = 0;       // RSTn markers in the scans
    std::size_t afterEnd = 0;       // bytes after EOI, not counted in the coded size
    std::size_t codedBytes() const { return fileBytes - afterEnd; }
    // What the file does that the standard does not allow but libjpeg
    // reads (a 16-bit table with 8-bit samples), one sentence each.
    std::vector<Said> notes;
    int zeroStepTable = -1;  // the first table with a step of 0 (the standard forbids it; libjpeg reads it), or -1
    // The EXIF orientation (APP1), 1 to 8: how a viewer turns or mirrors
    // the stored picture to show it; 1 (as stored) when none is given.
    int orientation = 1;
    // The Adobe segment's colour transform (APP14): 0 none (R, G, B or C,
    // M, Y, K as stored), 1 YCbCr, 2 YCCK; -1 without the segment.
    int adobeTransform = -1;
    int restartInterval = 0;
    // For an 8-bit Huffman file (sequential or progressive): whether the
    // bytes of each scan, padding included, are those the suite's coder
    // makes with the file's own tables and coefficients (checkBits).
    // Unset for the kinds it does not code (12-bit samples, arithmetic
    // coding, lossless) and where the scans are not read.
    std::optional<bool> bitsMatch;
    // Where bitsMatch is false, the first difference found, when found.
    std::optional<JpegCodingDifference> bitsDifference;
    // Whether the suite's walk read each scan's data to its last byte and
    // each restart interval to its marker, every code one of its tables'
    // (checkBits).
    bool scansReadWhole = false;
    // Whether anything read every scan's data to its end and found it sound:
    // the suite's walk (scansReadWhole), or libjpeg without a word. A file
    // with no fault is called sound only then (the inspection's "sound"
    // is null otherwise, bitsUnchecked saying why).
    bool dataChecked = false;
    std::optional<Said> bitsUnchecked;  // why not, when a file's kind or size keeps them from being counted
    // With it, for a file of one scan: the bits of each MCU of the scan
    // (each block of a lone component), raster order, mcusX across, each
    // mcuW x mcuH pixels; empty otherwise.
    std::vector<std::uint64_t> mcuBits;
    int mcusX = 0, mcuW = 8, mcuH = 8;
    // libjpeg's word on the file when it is not sound (jpegfile.h's
    // JpegFault): its message, and the offset where libjpeg read it.
    std::optional<Said> fault;
    std::uint64_t faultOffset = 0;
    bool libjpegRead = false;  // libjpeg has read every scan already (its word is in fault)
    bool faultBetweenSegments = false;  // the fault is bytes between segments, which a decoder skips
};

// The most scans a progressive file may have (each scan costs a pass over
// the picture), and the most blocks all its scans may cover together.
constexpr std::size_t maxJpegScans = 1000;
constexpr std::uint64_t maxJpegScanBlocks = std::uint64_t{1} << 27;

// Walks the file's markers. Throws Failure (status 1) naming the file when
// it is not a JPEG or its markers do not hold together, and, with one line
// that names the segment and its offset, for what libjpeg's reader refuses
// (a second frame, a width or height of 0, sampling factors out of 1..4, no
// or more than 10 components, a scan before the frame, a Huffman table
// whose codes overflow) and for a quantisation step of 0.
//
// Throws Failure when a progressive file has more scans, or its scans more
// blocks, than the limits above: checkScanWork, which every reader of the
// coefficients calls.
JpegInspection inspectJpeg(const std::string& bytes, const std::string& name);
void checkScanWork(const JpegInspection& j, const std::string& name);

// Whether libjpeg, reading the file's scans, would check nothing that the
// marker walk has not, nor the suite's walk of the scans once it has read
// each scan's data to its last byte (checkBits, scansReadWhole): a file of
// 8-bit samples coded by Huffman, sequential or progressive, with no fault
// or note; before its first scan only the segments libjpeg's header
// reading checks (jpegHeaderFaultOf), after it only Huffman tables, scans
// and the end; each scan's components, band and precision as libjpeg
// allows them without a word. False says only that libjpeg is to be asked.
bool plainForLibjpeg(const JpegInspection& j);

// The name of the frame's component k as its colour space has it: Y, Cb,
// Cr for three (R, G, B when an Adobe segment says they are not
// transformed), C, M, Y, K for four (Y, Cb, Cr, K for YCCK); empty for one.
std::string componentName(const JpegInspection& j, int k);

// The frame's largest sampling factors, h and v: its MCUs are 8 h x 8 v pixels.
std::pair<int, int> largestSampling(const JpegInspection& j);

// Whether a viewer swaps the width and height of a picture of EXIF
// orientation o (5 to 8).
bool orientationSwaps(int o);
