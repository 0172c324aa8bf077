// Any picture file dctimage reads, chosen by its content: PNG, PGM, PPM,
// table.txt (picturefile.h) and JPEG (jpegfile.h), from a stream, a named
// file or bytes already in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "picture.h"

// Reads a picture from f, chosen by its content: the PNG signature, "P5" or
// "P2" (PGM), "P6" or "P3" (PPM); otherwise, when txtName is true, the
// table.txt format (exactly 64 integers 0..255, an 8x8 picture). name is
// the file named in messages. Throws Failure (status 1) with one line
// naming the file and the cause. The 8-bit samples of a binary PGM or PPM
// in a regular file are read on `threads` threads, each its own part of
// the file. The pixels are always grey (Y); with keepColour, a colour file
// (PNG RGB, RGBA or palette, PPM) keeps its 8-bit R, G, B in rgb too.
Picture readPicture(std::FILE* f, const std::string& name, bool txtName,
                    std::uint64_t pixelLimit = maxPixels, int threads = 1, bool keepColour = false);

// Opens path and reads it as above; a name ending in ".txt" allows the
// table.txt format.
Picture readPictureFile(const std::string& path, int threads = 1, bool keepColour = false);

// Whether the file at path may be read as a JPEG: its first three bytes
// are FF D8 FF, as readPicture tells a JPEG, or it is no regular file (a
// pipe's bytes are not read ahead of the reader) or cannot be read now;
// false: it is some other kind of picture, or empty.
bool mayBeJpegFile(const std::string& path);

// A file's bytes, already in memory, read as readPictureFile reads a
// regular file of that name: through an anonymous file in memory (memfd),
// never a disk, so that every message is the one the file would get.
Picture readPictureBytes(const std::string& bytes, const std::string& name, std::uint64_t pixelLimit = maxPixels,
                         int threads = 1, bool keepColour = true);

// The width and height a picture file's header claims, read without
// decoding anything (a PNG's IHDR, a PGM or PPM header, a JPEG's frame;
// 8 x 8 for a table .txt name), so that the memory of its decoding can be
// reserved first; none when the header says nothing clear (the reader
// then says what is wrong).
struct ClaimedSize {
    std::uint64_t width = 0, height = 0;
    bool grey = false;  // one component (a grey PNG, PGM or JPEG)
};
std::optional<ClaimedSize> claimedSize(const std::string& bytes, const std::string& name);
