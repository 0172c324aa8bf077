// A Huffman file's scans walked as stored: the entropy-coded data of each
// scan decoded with the tables the file defines before it (restart
// markers included), sequential or progressive (T.81 G.2: DC first and
// refinement scans, AC band scans with end-of-band runs, AC refinement
// scans with their correction bits), counting the bits each block takes
// in each scan: an end-of-band run's code and extra bits count for the
// block at which the run is read, correction bits for the block they
// refine. Re-coding could not prove another encoder's bits (encoders
// choose their runs differently): this reads the file's own. Cost: one
// pass over each scan's data, and 128 bytes a block for the coefficients
// known so far (which refinement scans need).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parallel.h"
#include "entropy.h"
#include "failure.h"
#include "jpegfile.h"
#include "jpegmarkers.h"

// One thing a block's part of a scan reads: a Huffman symbol (DC, AC,
// ZRL, EOBn with its run) with its code word and extra bits, or bits read
// as they are (the DC's refinement bit, correction bits).
// A scan's data that does not decode: the Failure, and the file offset of
// the byte where the reading stopped (the fault's place in the JSON).
struct ScanDataFault : Failure {
    ScanDataFault(Said s, std::uint64_t at) : Failure(failureStatus, std::move(s)), offset(at) {}
    std::uint64_t offset;
};

struct StoredSymbol {
    std::string kind;      // "DC", "AC", "ZRL", "EOB", "DC+1", "correction"
    int run = 0, size = 0;
    int value = 0;         // the DC difference, the AC term (at its bit Al), the run of blocks
    int position = 0;      // zig-zag position (first position of the run, or of the correction bits)
    HuffCode code;         // none for bits read as they are
    std::uint32_t extra = 0;
    int extraBits = 0;
    int bits() const { return code.length + extraBits; }
};

// One block's part of one scan.
struct StoredScanPart {
    std::size_t scan = 0;
    bool inRun = false;    // coded by an end-of-band run read at an earlier block
    std::vector<StoredSymbol> symbols;
    std::uint64_t bits = 0;
    // Where they lie in the file: its first bit and one past its last,
    // counted from the file's first bit (stuffed bytes counted as the file
    // holds them); equal for a block that reads nothing in the scan.
    std::uint64_t fileBitFrom = 0, fileBitTo = 0;
};

// What the walk finds: each scan's bits, padded to a byte at each restart,
// as bytes (equal to the scan's coded bytes when the file holds together);
// the bits of each MCU (the frame's, raster order; a lone component's
// blocks for a grey file), all scans together; and, for the block asked
// for (component index, bx, by; -1 for none), its part of every scan that
// codes it.
struct StoredWalk {
    std::vector<std::uint64_t> scanBytes;
    // The first place, in the file's order, where the file's coding is not
    // the one the suite's coder makes of the same coefficients with the
    // same tables (JpegRecoding): in the walk of a whole file.
    std::optional<JpegCodingDifference> difference;
    // Whether every restart interval's last byte ends in one bits, as the
    // suite's coder and libjpeg's pad it (T.81 F.1.2.3 asks for ones; a
    // decoder reads past whatever is there).
    bool paddingOnes = true;
    // The data bits of every scan, padding left out: the codes and extra
    // bits as stored.
    std::uint64_t dataBits = 0;
    // With keepCoefficients, every component's coefficients as the scans
    // leave them (the DC's prediction undone), and its table's steps, as
    // libjpeg's jpeg_read_coefficients gives them: how a file libjpeg does
    // not read here (12-bit samples) is read.
    std::vector<JpegPlane> planes;
    std::vector<std::uint64_t> mcuBits;
    int mcusX = 0, mcuW = 8, mcuH = 8;
    std::vector<StoredScanPart> block;
};

// What a caller sees of each block as the walk reads it: scanStart(s) with
// the scan's MCUs (a lone component's blocks) and restart intervals, then
// each block of scan s, with its component's index k in the scan, its MCU
// m, its restart interval (from 0), its coefficients as known after it
// (natural order, the DC's prediction undone), the DC of the block of that
// component before it in the interval as stored (0 at its start) and,
// when the block was read as the suite codes a sequential block (no ZRL
// just before its end, no run past 63, a DC within 16 bits), the bits it
// took (else 0); then scanEnd(s). restartWalk(): the walk starts again
// from the first scan (what was seen is void). A sink that takes a scan's
// blocks in any order (anyOrder) may be told of several restart intervals
// at once, from several threads: the blocks of one interval in order.
class ScanBlockSink {
public:
    virtual ~ScanBlockSink() = default;
    virtual void scanStart(std::size_t, std::size_t, std::size_t) {}
    virtual void block(std::size_t k, int bx, int by, std::size_t m, std::size_t interval, const std::int16_t* coeffs,
                       std::uint64_t canonicalBits, int predicted) = 0;
    virtual void scanEnd(std::size_t) {}
    virtual void restartWalk() {}
    virtual bool anyOrder() const { return false; }
};

// Where the bit-by-bit walk of each scan stood at the start of each row of
// its MCUs (a lone component's block rows, or the frame's MCU rows), made
// by a walk of the whole file that watches a block: a later block's walk
// starts at its row in each scan that codes its component, instead of at
// the file's start (the lab's clicks on a stored block). About 100 bytes
// a row and scan.
struct StoredWalkIndex {
    struct Mark {
        std::size_t mcu = 0;
        std::size_t at = 0;  // the bit reader's state
        int current = 0, left = 0;
        std::uint64_t read = 0, intervalStart = 0;
        std::vector<std::int64_t> previous;  // the walk's DC predictions and end-of-band run
        std::vector<int> lastDc;
        int eobrun = 0, runBlocks = 0;
        std::uint64_t runCorrections = 0;
        bool freeRunEnded = false;
    };
    std::vector<std::vector<Mark>> scans;  // each scan's, in MCU order
    std::uint64_t bytes() const;
};

// Walks every scan of a Huffman file (not arithmetic-coded). Throws
// Failure (status 1) naming the scan and the offset when a scan does not
// decode: a code the tables do not have, a table missing, data that ends
// too soon, a coefficient beyond its band, a restart marker missing.
// progress, when given, is asked before each scan whether to stop
// (Stopped is then thrown).
// sink, when given, sees each block as it is read.
// With a block watched and no sink: fill, when given, is filled by the
// walk; with from (made by a walk of the same bytes), the block's walk
// reads only the scans that code its component, each from the start of
// the block's row to the block (only `block` is then given back).
StoredWalk walkStoredScans(const JpegInspection& j, const std::string& bytes, int component = -1, int bx = -1,
                           int by = -1, const Progress* progress = nullptr, ScanBlockSink* sink = nullptr,
                           bool keepCoefficients = false, const StoredWalkIndex* from = nullptr,
                           StoredWalkIndex* fill = nullptr);
