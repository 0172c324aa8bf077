// Grey pictures in and out of dctimage: PNG (libpng), PGM (P5 and P2) and
// the 8x8 table.txt format of dctblock.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

// Memory for the big buffers (4 MiB and more) straight from mmap, in huge
// pages where the kernel offers them (MADV_HUGEPAGE): a 4096 x 4096 picture
// then takes some 40 page faults instead of 16 000, which the threads would
// otherwise queue for. Smaller ones come from operator new.
void* allocateBuffer(std::size_t bytes);
void releaseBuffer(void* p, std::size_t bytes) noexcept;

// A vector whose resize leaves new elements uninitialised: the big buffers
// are then first written (and their pages first touched) by the threads
// that fill them, not zeroed by one thread beforehand.
template <typename T>
struct DefaultInit : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = DefaultInit<U>;
    };
    using value_type = T;
    DefaultInit() = default;
    template <typename U>
    DefaultInit(const DefaultInit<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(allocateBuffer(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { releaseBuffer(p, n * sizeof(T)); }
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <typename T, typename U>
bool operator==(const DefaultInit<T>&, const DefaultInit<U>&) noexcept {
    return true;
}

template <typename T>
using Buffer = std::vector<T, DefaultInit<T>>;
using Pixels = Buffer<std::uint8_t>;

struct Picture {
    int width = 0, height = 0;
    Pixels pixels;  // row-major, width * height
    bool colour = false;  // read from a colour picture (R, G, B not all equal): these are its Y
    Pixels rgb;           // R, G, B of each pixel, kept on request from a colour file; else empty
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The largest picture read, in pixels: 2^28, about 268 megapixels. A header
// claiming more is refused before anything of its size is allocated.
constexpr std::uint64_t maxPixels = std::uint64_t{1} << 28;

// Y = (19595 R + 38470 G + 7471 B + 32768) >> 16: the BT.601 luma weights
// 0.299, 0.587, 0.114 in 16-bit fixed point, rounded (they sum to 65536).
std::uint8_t greyOf(unsigned r, unsigned g, unsigned b);

// A sample v of 0..maxval as 8 bits: (v * 255 + maxval / 2) / maxval, in
// integers (maxval 1..65535, v <= maxval).
std::uint8_t scaleTo8(std::uint32_t v, std::uint32_t maxval);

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

// Whether a file of this name is read as a table.txt block: a ".txt" name.
bool isTableName(const std::string& path);

// Opens path and reads it as above; a name ending in ".txt" allows the
// table.txt format.
Picture readPictureFile(const std::string& path, int threads = 1, bool keepColour = false);

// A file's bytes, already in memory, read as readPictureFile reads a
// regular file of that name: through an anonymous file in memory (memfd),
// never a disk, so that every message is the one the file would get.
Picture readPictureBytes(const std::string& bytes, const std::string& name, std::uint64_t pixelLimit = maxPixels,
                         int threads = 1, bool keepColour = true);

// The bytes of a file (at most 256 MiB). Throws Failure naming it.
std::string readFileBytes(const std::string& path);

// Quantisation steps from a file in the table.txt format: exactly 64
// integers from 1 to 32767, row-major. Throws Failure (status 1).
std::array<std::int32_t, 64> readStepsFile(const std::string& path);

// The picture as a binary PGM (P5, maxval 255), and that file's header.
std::string encodePgm(const Picture& picture);
std::string pgmHeader(const Picture& picture);
// The picture as an 8-bit PNG: RGB when it has rgb, grey otherwise.
// Throws Failure when libpng fails.
std::string encodePng(const Picture& picture);
// The picture's R, G, B as a binary PPM (P6, maxval 255), and its header.
std::string encodePpm(const Picture& picture);
std::string ppmHeader(const Picture& picture);
