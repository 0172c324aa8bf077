// Pictures as files, JPEG aside: PNG (libpng), PGM and PPM (binary and
// plain), dctblock's 8x8 table.txt format, a quantisation steps file, and
// a file's bytes; reading by content with the JPEG reader handed in, and
// writing PNG, PGM and PPM.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "picture.h"

// How the dispatch below reads a JPEG file's bytes (jpegfile.h's
// readJpegPicture, handed in by readpicture.h).
using JpegReader = Picture (*)(const std::string& bytes, const std::string& name, std::uint64_t limit,
                               bool keepColour);

// Reads a picture from f as readPicture (readpicture.h) says, a JPEG file
// through jpeg.
Picture readPictureWith(std::FILE* f, const std::string& name, bool txtName, std::uint64_t pixelLimit, int threads,
                        bool keepColour, JpegReader jpeg);

// The same for a named file, and for a file's bytes already in memory
// (readpicture.h says how).
Picture readPictureFileWith(const std::string& path, int threads, bool keepColour, JpegReader jpeg);
Picture readPictureBytesWith(const std::string& bytes, const std::string& name, std::uint64_t pixelLimit,
                             int threads, bool keepColour, JpegReader jpeg);

// Whether a file's first n bytes at head open a JPEG as the readers tell
// one: FF D8 FF (SOI, then a marker's FF).
inline bool startsAsJpeg(const unsigned char* head, std::size_t n) {
    return n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

// Whether a file of this name is read as a table.txt block: a ".txt" name.
bool isTableName(const std::string& path);

// The bytes of a file (at most 256 MiB). Throws Failure naming it.
std::string readFileBytes(const std::string& path);

// Quantisation steps from a file in the table.txt format: exactly 64
// integers from 1 to 32767, row-major. Throws Failure (status 1).
std::array<std::int32_t, 64> readStepsFile(const std::string& path);
// The same from the text such a file holds (commas count as spaces), named
// `name` in its messages.
std::array<std::int32_t, 64> readStepsText(const std::string& text, const std::string& name);

// The picture as a binary PGM (P5, maxval 255), and that file's header.
std::string encodePgm(const Picture& picture);
std::string pgmHeader(const Picture& picture);
// How a PNG's rows are packed: compressed (zlib's fastest level, each row
// Paeth-filtered), or stored (zlib's level 0: ten times faster to make,
// about twice as large), for pictures made to be shown at once.
enum class PngPacking { compressed, stored };
// The picture as an 8-bit PNG: RGB when it has rgb, grey otherwise.
// Throws Failure when libpng fails.
// An orientation other than 1 is written as an eXIf chunk, so that viewers
// turn the picture as they turned the file read.
std::string encodePng(const Picture& picture, PngPacking packing = PngPacking::compressed, int orientation = 1);
// The EXIF segment's body of an orientation: "Exif\0\0", a big-endian TIFF
// header and one IFD of one entry, Orientation (0x0112, SHORT) = o (a
// PNG's eXIf chunk holds it without its first 6 bytes).
std::string exifOrientationSegment(int o);
// The picture's R, G, B as a binary PPM (P6, maxval 255), and its header.
std::string encodePpm(const Picture& picture);
std::string ppmHeader(const Picture& picture);
