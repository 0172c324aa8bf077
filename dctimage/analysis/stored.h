// What is computed from a JPEG file's own coefficients and tables: the
// bytes of each sequential Huffman scan re-derived with the suite's coder
// (and the bits of each MCU), and one block walked as the file stores it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blockcodec.h"
#include "entropy.h"
#include "jpegmarkers.h"
#include "storedscans.h"

// Whether the suite's coder makes each scan's bytes of an 8-bit Huffman
// file again: a sequential file's blocks counted with the file's Huffman
// tables and scan order (MCU by MCU, completion blocks included, or a
// lone component's blocks in raster order), each restart interval padded
// to a whole byte; a progressive file's symbols, as the walk reads them,
// beside those the coder would choose. Sets bitsMatch, and bitsDifference
// where it is false (the first place, its byte found by a second walk of
// that block, bit by bit). A frame of more than pixelLimit pixels is not
// decoded (bitsMatch stays unset).
// progress, when given, is asked between scans whether to stop.
void checkBits(JpegInspection& j, const std::string& bytes, std::uint64_t pixelLimit = std::uint64_t{1} << 28,
               const Progress* progress = nullptr);

// One block as the file stores it: the block (bx, by) of the frame's
// component `component` (0 for Y or grey, 1 for Cb, 2 for Cr), its table
// and quantised coefficients (read by libjpeg, jpeg_read_coefficients), and
// for a sequential Huffman file its place in its scan, the DC it is
// predicted from in the file's coding order, and every symbol with the
// code word of the file's own tables; for a progressive one, what each
// scan reads for it.
struct StoredBlock {
    int component = 0, componentId = 0, table = 0;
    std::string name;  // "Y", "Cb", "Cr"; empty for a grey file
    int bx = 0, by = 0, blocksX = 0, blocksY = 0;
    Block steps{}, coeffs{};  // natural order
    bool walked = false;      // the symbols below are the file's
    // Why not, otherwise: why, or (why empty) otherCoding, the file not
    // sequential and Huffman-coded, which the report puts in words.
    std::optional<Said> why;
    bool otherCoding = false;
    std::size_t scan = 0, mcu = 0, mcus = 0, rank = 0;  // rank: among the component's blocks in the scan
    std::vector<int> scanComponents;
    int inMcu = 0, perMcu = 1;
    int previous = 0;            // the DC it is predicted from
    bool afterRestart = false;   // predicted from 0 after a restart marker
    int dcTable = 0, acTable = 0;
    std::vector<Symbol> symbols;
    int bits = 0;
    // A sequential file that reads back whole: where the block's bits lie
    // in it, from its first bit to one past its last, counted from the
    // file's first bit (stuffed bytes counted as the file holds them).
    std::optional<std::pair<std::uint64_t, std::uint64_t>> fileBits;
    // A progressive file: the block's part of each scan that codes it, as
    // the file's scans are read (storedscans.h); bits is their total.
    std::vector<StoredScanPart> parts;
    // A sequential block the file codes otherwise than the suite's coder
    // would (symbols and bits are then the file's, as read): the bits the
    // suite's coding of its coefficients takes with the same tables.
    std::optional<int> recodedBits;
};
// What a stored block's walk keeps of a file for the next block's walks
// (the lab's clicks on its JPEG pictures): the coefficients as they were
// read (128 bytes a block), and where each scan's walk stood at each row.
struct StoredFileIndex {
    JpegContents file;
    StoredWalkIndex walk;
    std::uint64_t bytes() const;
};

// Throws Failure: status 2 for a block or component the file does not
// have, 1 when the coefficients cannot be read or the frame has more than
// pixelLimit pixels.
// from: an index of the same bytes, which spares the reading of the
// coefficients and all of each walk but the block's rows; fill, when
// given (and from is not), is filled for the next walks.
StoredBlock storedBlock(const JpegInspection& j, const std::string& bytes, int component, int bx, int by,
                        std::uint64_t pixelLimit = std::uint64_t{1} << 28, const Progress* progress = nullptr,
                        const StoredFileIndex* from = nullptr, StoredFileIndex* fill = nullptr);
