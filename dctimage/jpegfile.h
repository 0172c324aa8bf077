// A real JPEG file of exactly dctimage's quantised coefficients, written
// through libjpeg's coefficient interface (jpeg_write_coefficients): libjpeg
// does the Huffman coding with the typical tables (not optimised) and the
// file layout; no DCT of libjpeg's is involved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "blockcodec.h"
#include "codec.h"

// The JPEG file of coded (width x height pixels, one grey component) with
// quantisation table quant. Each block's DC is written level-shifted, as a
// decoder expects: DC - dcShift(quant[0]). A step above 255 makes libjpeg
// write the table with 16-bit entries and the frame as extended sequential.
// Throws Failure when libjpeg fails.
std::string encodeJpeg(const Coded& coded, int width, int height, const Block& quant);

// The same file made while the picture is being coded: libjpeg codes on a
// thread of its own, taking each block row as soon as the coder hands it
// over (rows may come in any order; libjpeg takes them in raster order).
class JpegStream {
public:
    JpegStream(int width, int height, const Grid& grid, const Block& quant);
    ~JpegStream();  // abandons the file if finish() was not reached
    JpegStream(const JpegStream&) = delete;
    JpegStream& operator=(const JpegStream&) = delete;

    // Block row `row` is coded: its blocks' 64 coefficients each, natural
    // order, stay at coeffs until finish() returns.
    void rowDone(std::size_t row, const std::int16_t* coeffs);
    // Stops the encoder: no more rows will come.
    void abandon();
    // Waits for libjpeg and returns the file; throws Failure when it failed.
    std::string finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What a JPEG file holds, read back with jpeg_read_coefficients.
struct JpegContents {
    int width = 0, height = 0, components = 0;
    int frameMarker = 0;                // 0xC0 baseline, 0xC1 extended sequential
    Block quant{};                      // natural order
    std::vector<std::int16_t> coeffs;   // 64 per block, raster order, natural order
    std::size_t scanBytes = 0;          // entropy-coded bytes, stuffing removed
};

// Reads a JPEG from memory; throws Failure when libjpeg cannot.
JpegContents decodeJpegCoefficients(const std::string& bytes);

// Decodes a grey JPEG into pixels with libjpeg's own inverse DCT.
Picture decodeJpegPixels(const std::string& bytes);
