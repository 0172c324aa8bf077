// dctimage's picture readers (PNG through libpng, JPEG through libjpeg,
// PGM and PPM, the 8x8 .txt table) and the JPEG marker walk on arbitrary
// bytes: each gives a picture of the size it
// claims or a clean error (a Failure naming the file), with no leak and no
// read outside the data; a picture read writes out as PNG and PGM and reads
// back the same, and in colour its R, G, B too, and a small one is coded in
// colour, its bits and coefficients checked against libjpeg's reading of
// the file written. A JPEG file the suite's walk vouches for is one libjpeg
// reads without a word. A 16-bit PNG read is checked sample for sample against the
// reference scaling of its raw samples, read by libpng untransformed. The
// first byte chooses whether the name ends in .txt; the rest is the file.
// Pictures are limited to 2^20 pixels here to keep each run short.
#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "frame.h"
#include "failure.h"
#include "inspectreport.h"
#include "jpegmarkers.h"
#include "stored.h"
#include "jpegfile.h"
#include "picturefile.h"
#include "readpicture.h"
#include "words.h"

namespace {

// The reference rules: a 16-bit sample v to 8 bits is (v 255 + 32767) /
// 65535 rounded down (v / 257 rounded to nearest), R, G, B to grey
// (19595 R + 38470 G + 7471 B + 32768) >> 16.
unsigned scale16(unsigned v) { return (v * 255u + 32767u) / 65535u; }
unsigned luma(unsigned r, unsigned g, unsigned b) { return (19595u * r + 38470u * g + 7471u * b + 32768u) >> 16; }

struct Memory {
    const std::string* bytes;
    std::size_t at;
};

extern "C" void readMemoryPng(png_structp png, png_bytep to, png_size_t n) {
    auto* m = static_cast<Memory*>(png_get_io_ptr(png));
    if (m->at + n > m->bytes->size()) png_error(png, "short");
    std::memcpy(to, m->bytes->data() + m->at, n);
    m->at += n;
}

struct Raw {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<png_byte> rows;
    std::vector<png_bytep> pointers;
    int channels = 0, depth = 0;
    png_uint_32 width = 0, height = 0;
    ~Raw() { png_destroy_read_struct(&png, &info, nullptr); }
};

// The raw samples of a PNG, 16 bits big-endian for 16-bit files, alpha
// dropped; false when libpng cannot read it.
bool readRaw(Raw& r, Memory& m) {
    if (setjmp(png_jmpbuf(r.png))) return false;
    png_set_read_fn(r.png, &m, readMemoryPng);
    png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
    png_read_info(r.png, r.info);
    r.width = png_get_image_width(r.png, r.info);
    r.height = png_get_image_height(r.png, r.info);
    r.depth = png_get_bit_depth(r.png, r.info);
    if (png_get_color_type(r.png, r.info) & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(r.png);
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    r.channels = png_get_channels(r.png, r.info);
    const std::size_t rowBytes = png_get_rowbytes(r.png, r.info);
    r.rows.resize(rowBytes * r.height);
    for (png_uint_32 y = 0; y < r.height; ++y) r.pointers.push_back(r.rows.data() + y * rowBytes);
    png_read_image(r.png, r.pointers.data());
    return true;
}

// A 16-bit PNG's pixels against the reference rules.
void checkSixteenBits(const std::string& bytes, const Picture& p) {
    if (bytes.size() < 25 || static_cast<unsigned char>(bytes[24]) != 16) return;  // IHDR bit depth
    Raw r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    r.info = png_create_info_struct(r.png);
    Memory m{&bytes, 0};
    FUZZ_CHECK(readRaw(r, m));
    FUZZ_CHECK(r.width == static_cast<png_uint_32>(p.width) && r.height == static_cast<png_uint_32>(p.height));
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        unsigned s[3];
        for (int k = 0; k < r.channels; ++k) {
            const std::size_t at = 2 * (i * static_cast<std::size_t>(r.channels) + k);
            s[k] = scale16(static_cast<unsigned>(r.rows[at]) << 8 | r.rows[at + 1]);
        }
        FUZZ_CHECK(p.pixels[i] == (r.channels == 1 ? s[0] : luma(s[0], s[1], s[2])));
    }
}

Picture readMemory(const std::string& bytes, bool txt, std::uint64_t limit, bool keepColour = false) {
    std::FILE* f = bytes.empty() ? std::tmpfile() : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    FUZZ_CHECK(f != nullptr);
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    return readPicture(f, "fuzz", txt, limit, 1, keepColour);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool txt = data[0] & 1;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The marker walk of --inspect on anything that starts as a JPEG: an
    // inspection whose offsets lie in the file, or a Failure naming it.
    constexpr std::uint64_t limit = std::uint64_t{1} << 20;
    if (bytes.rfind("\xFF\xD8", 0) == 0) {
        try {
            JpegInspection j = inspectJpeg(bytes, "fuzz");
            checkBits(j, bytes, limit);
            // A file the suite's walk vouches for (plain, every scan read
            // whole, its bits recounted) is one libjpeg reads without a word:
            // --inspect then asks libjpeg for its header alone.
            if (plainForLibjpeg(j) && j.scansReadWhole && j.bitsMatch == true && j.width <= 65500 && j.height <= 65500 &&
                !jpegHeaderFaultOf(bytes))
                FUZZ_CHECK(!jpegFaultOf(bytes));
            for (const JpegSegment& g : j.segments) FUZZ_CHECK(g.offset + 2 + g.length <= bytes.size());
            FUZZ_CHECK(!inspectionText(j, "fuzz").empty() && !inspectionJson(j, "fuzz").empty());
            // One block walked as stored: a walk, or a Failure.
            try {
                const StoredBlock w = storedBlock(j, bytes, data[0] >> 1 & 3, data[0] >> 3 & 1, data[0] >> 4 & 1, limit);
                FUZZ_CHECK(!storedBlockText(w, "fuzz", j).empty() && !storedBlockJson(w, "fuzz", j).empty());
                // Not walked: why (or, for a file not coded so, otherCoding).
                FUZZ_CHECK(w.walked == (!w.why && !w.otherCoding));
                FUZZ_CHECK(!(w.otherCoding && w.why));
            } catch (const Failure&) {
            }
        } catch (const Failure& f) {
            FUZZ_CHECK(messageOf(f).rfind("fuzz\u00a0: ", 0) == 0);
        }
    }
    Picture p;
    try {
        p = readMemory(bytes, txt, limit);
    } catch (const Failure& f) {
        FUZZ_CHECK(f.status == failureStatus);
        FUZZ_CHECK(messageOf(f).rfind("fuzz\u00a0: ", 0) == 0);
        return 0;
    }
    FUZZ_CHECK(p.width > 0 && p.height > 0);
    FUZZ_CHECK(static_cast<std::uint64_t>(p.width) * p.height <= limit);
    FUZZ_CHECK(p.pixels.size() == static_cast<std::size_t>(p.width) * p.height);
    if (bytes.rfind("\x89PNG", 0) == 0) checkSixteenBits(bytes, p);
    FUZZ_CHECK(readMemory(encodePgm(p), false, limit).pixels == p.pixels);
    FUZZ_CHECK(readMemory(encodePng(p), false, limit).pixels == p.pixels);

    // In colour: the same grey, the R, G, B written and read back, and for
    // small pictures the colour coding against libjpeg's own reading of its
    // file: every bit counted, every coefficient kept.
    const Picture c = readMemory(bytes, txt, limit, true);
    FUZZ_CHECK(c.pixels == p.pixels);
    if (!c.rgb.empty()) {
        FUZZ_CHECK(c.rgb.size() == 3 * c.pixels.size());
        FUZZ_CHECK(readMemory(encodePpm(c), false, limit, true).rgb == c.rgb);
        FUZZ_CHECK(readMemory(encodePng(c), false, limit, true).rgb == c.rgb);
    }
    if (c.pixels.size() <= 4096) {
        const Sampling s = data[0] & 2 ? Sampling::s420 : data[0] & 4 ? Sampling::s422 : Sampling::s444;
        Block q;
        genQuant(data[size - 1] % 40, q);
        const FrameCoded coded = codeFrame(c, s, {q, q}, 1);
        const JpegContents file = decodeJpegCoefficients(encodeJpeg(coded, {q, q}));
        FUZZ_CHECK(file.scanBytes == (coded.bits() + 7) / 8);
        for (int k = 0; k < 3; ++k)
            for (int by = 0; by < coded.coded[k].grid.blocksY; ++by)
                for (int bx = 0; bx < coded.coded[k].grid.blocksX; ++bx) {
                    const std::size_t ours = (static_cast<std::size_t>(by) * coded.coded[k].grid.blocksX + bx) * 64;
                    const std::size_t theirs = (static_cast<std::size_t>(by) * file.planes[k].blocksX + bx) * 64;
                    for (int i = 1; i < 64; ++i)
                        FUZZ_CHECK(coded.coded[k].coeffs[ours + i] == file.planes[k].coeffs[theirs + i]);
                }
    }
    return 0;
}
