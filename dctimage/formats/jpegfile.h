// JPEG files through libjpeg. Written: a real JPEG file of exactly
// dctimage's quantised coefficients, through libjpeg's coefficient
// interface (jpeg_write_coefficients): libjpeg does the Huffman coding
// (with the typical tables, or with its own tables made for the picture)
// and the file layout; no DCT of libjpeg's is involved; also while the
// picture is coded (JpegStream).
// Read: a file's coefficients as stored, its pixels with the float inverse
// DCT, the picture a viewer shows, and a JPEG file as the picture dctimage
// codes (readJpegPicture).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blockcodec.h"
#include "codec.h"
#include "failure.h"
#include "frame.h"
#include "progressive.h"

// How libjpeg codes the file: the typical tables in one sequential scan,
// or (optimize) tables it makes for the picture's symbols; with scans, the
// scans of that script (progressive.h; components by index: 0 Y, 1 Cb,
// 2 Cr), each progressive scan with tables made for it.
struct JpegMode {
    bool optimize = false;
    std::vector<ScanPlan> scans;
    // The picture's EXIF orientation, 1 to 8: other than 1, the file gets
    // an EXIF segment (APP1) that says it, so that viewers turn it as they
    // turned the picture read (the coefficients stay as stored).
    int orientation = 1;
    // Restart markers (DRI, RSTn) every restart.count MCU rows or MCUs, as
    // jpegtran's -restart sets libjpeg (none: count 0).
    Restart restart;
};


// libjpeg runs its C code in this process (jpegfile.cpp says why: a
// damaged file would decode otherwise with SIMD than in the browser). A
// front end whose process will decode no JPEG but the ones it writes
// itself, from sound coefficients, lifts that here, before any thread
// starts: for those files the SIMD routines give the C code's very samples
// and bytes, faster (a 4096 x 4096 grey run's libjpeg share 1,5 x).
void letLibjpegUseSimd();

// The JPEG file of a coded frame, its quantisation tables steps[0] and
// steps[1] (a grey frame's one component takes table 0; in colour Y takes
// 0, Cb and Cr 1). Grey: one component. Colour: the JFIF file, Y, Cb, Cr in
// one interleaved scan, Y with h x v = 1x1, 2x1 or 2x2 and chroma 1x1;
// libjpeg fills the MCUs past the planes with completion blocks as codec.h
// says. Each block's DC is written level-shifted, as a decoder expects:
// DC - dcShift(steps[0]). The typical Huffman tables (K.3, K.5 for Y and
// grey; K.4, K.6 for chroma) unless the mode says otherwise. A step above
// 255 makes libjpeg write the table with 16-bit entries and the frame as
// extended sequential. Throws Failure when libjpeg fails.
std::string encodeJpeg(const FrameCoded& coded, const std::array<Block, 2>& steps, const JpegMode& mode = {});

// One component of a file being made: its plane's block grid, its steps
// and its blocks per MCU.
struct JpegPart {
    Grid grid;
    Block quant;
    int h = 1, v = 1;
};

// The parts of a frame's file, one a component; the first two parts'
// steps are tables 0 and 1.
std::vector<JpegPart> jpegPartsOf(const Frame& frame, const std::array<Block, 2>& steps);
// The same file made while the picture is being coded: libjpeg codes on a
// thread of its own, taking each block row as soon as the coder hands it
// over (rows may come in any order; libjpeg takes them in raster order).
// With decode set, libjpeg also decodes the file on a third thread as it is
// written, as decodeViewedJpeg does; with rows too, each decoded row is
// handed to rows as it comes and none is kept.
//
// A decoded row handed on: row y's samples (grey, or R, G, B with colour),
// called on the decoder's thread, in order from the top; it must not throw.
// A sequential file's stream decodes it on two threads, the rows above
// its middle and the rows from there (each in order): then two calls may
// run at once.
using DecodedRows = std::function<void(int y, const std::uint8_t* samples, bool colour)>;
class JpegStream {
public:
    JpegStream(int width, int height, const std::vector<JpegPart>& parts, bool decode = false, const JpegMode& mode = {},
               DecodedRows rows = {});
    ~JpegStream();  // abandons the file if finish() was not reached
    JpegStream(JpegStream&&) noexcept;
    JpegStream(const JpegStream&) = delete;
    JpegStream& operator=(const JpegStream&) = delete;

    // Block row `row` of component k is coded: its blocks' 64 coefficients
    // each, natural order, stay at coeffs until finish() returns.
    void rowDone(int component, std::size_t row, const std::int16_t* coeffs);
    // Every block row of `coded` handed over as component k.
    void handOver(int component, const Coded& coded);
    // Stops the encoder: no more rows will come.
    void abandon();
    // Waits for libjpeg and returns the file; throws Failure when it failed.
    std::string finish();
    // With decode: waits for the decoder and returns its picture (once);
    // throws Failure when it failed. With rows, the picture has its size
    // and its colour but no samples.
    Picture decoded();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One component of a JPEG file as libjpeg reads it back.
struct JpegPlane {
    int h = 1, v = 1;                   // sampling factors
    int realX = 0, realY = 0;           // the plane's own blocks
    int blocksX = 0, blocksY = 0;       // padded to whole MCUs (completion blocks)
    Block quant{};                      // natural order
    std::vector<std::int16_t> coeffs;   // 64 per block of blocksX x blocksY, raster, natural order
};

// What a JPEG file holds, read back with jpeg_read_coefficients.
struct JpegContents {
    int width = 0, height = 0, components = 0;
    int frameMarker = 0;                // 0xC0 baseline, 0xC1 extended sequential
    Block quant{};                      // the first component's, natural order
    std::vector<std::int16_t> coeffs;   // the first component's real blocks, raster order, natural order
    std::vector<JpegPlane> planes;      // every component
    std::size_t scanBytes = 0;          // entropy-coded bytes, stuffing removed
};

// What libjpeg says of a file read as a decoder reads it (every scan's
// coefficients, jpeg_read_coefficients): nothing for a file it reads
// without a word; otherwise its first warning (corrupt data it would paper
// over) or its error (a file it refuses), in French with libjpeg's words,
// and where in the file it was reading then (its input's offset, which
// runs a few bytes ahead of the fault: libjpeg reads its bits by bytes).
struct JpegFault {
    Said message;
    std::uint64_t offset = 0;
    bool refused = false;  // an error: libjpeg reads nothing past it
};
std::optional<JpegFault> jpegFaultOf(const std::string& bytes);
// The same of the header alone (every segment up to the first scan, and
// that scan's): a few microseconds, no coded byte read.
std::optional<JpegFault> jpegHeaderFaultOf(const std::string& bytes);

// Reads a JPEG from memory; throws Failure when libjpeg cannot. With
// warned, libjpeg's first warning, if any, goes there (as jpegFaultOf
// gives it), and the reading goes on past it as a decoder's does.
JpegContents decodeJpegCoefficients(const std::string& bytes, std::optional<JpegFault>* warned = nullptr);

// Decodes a JPEG with libjpeg's float inverse DCT and no fancy upsampling:
// grey pixels, or with planes the full-size Y, Cb, Cr samples (in rgb,
// three to a pixel).
Picture decodeJpegPixels(const std::string& bytes, bool planes = false);

// The picture a viewer shows of a JPEG file: libjpeg's defaults (integer
// inverse DCT, fancy upsampling), grey samples for one component, R, G, B
// (rgb only) for three; throws Failure when libjpeg cannot read it.
Picture decodeViewedJpeg(const std::string& bytes);
// The same, each row handed to rows as it is decoded and none kept: the
// picture returned has its size and its colour but no samples.
Picture decodeViewedJpegRows(const std::string& bytes, const DecodedRows& rows);
// The same, past libjpeg's warnings (corrupt data: what a viewer shows of
// a damaged file), each said in French in warnings; throws Failure when
// libjpeg cannot go on.
Picture decodeDamagedJpeg(const std::string& bytes, std::vector<Said>& warnings);

// A JPEG file as a picture, decoded by libjpeg with its defaults (integer
// IDCT, fancy upsampling), as viewers show it: grey for one component, and
// for three (YCbCr or RGB) the grey of R, G, B, with rgb kept on request.
// Grey, YCbCr and RGB files are read, baseline, extended, progressive or
// arithmetic-coded; refused with one line naming the kind: CMYK and YCCK,
// 12-bit and lossless files, progressive files of more than maxJpegScans (jpegmarkers.h)
// scans (each scan costs a pass over the picture). A warning of libjpeg
// (corrupt or truncated data) is an error. Throws Failure (status 1).
Picture readJpegPicture(const std::string& bytes, const std::string& name, std::uint64_t limit, bool keepColour);
