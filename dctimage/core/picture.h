// The picture and buffer types of dctimage: the allocator of its big
// buffers, Buffer and Pixels, Picture (grey samples, and R, G, B kept from a
// colour file), the largest picture read, and the two sample conversions
// every reader shares (luma of R, G, B, and any sample depth to 8 bits).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

#include "failure.h"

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
    // A JPEG file's EXIF orientation, 1 to 8: how a viewer turns the picture
    // to show it. The pixels here are always as stored.
    int orientation = 1;
    // What was wrong in the file but read past, as a decoder reads past it
    // (bytes between a JPEG file's segments): said to the user, one sentence
    // each (failure.h).
    std::vector<Said> warnings;
    std::uint8_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A w x h picture of grey samples, and one of R, G, B samples (colour
// set), allocated and not yet filled.
// With room, in its memory (resized: its samples are left as they were).
Picture greyPictureOf(int w, int h, Pixels room = {});
Picture rgbPictureOf(int w, int h, Pixels room = {});

// The largest picture read, in pixels: 2^28, about 268 megapixels. A header
// claiming more is refused before anything of its size is allocated.
constexpr std::uint64_t maxPixels = std::uint64_t{1} << 28;

// Y = (19595 R + 38470 G + 7471 B + 32768) >> 16: the BT.601 luma weights
// 0.299, 0.587, 0.114 in 16-bit fixed point, rounded (they sum to 65536).
// Inline: the readers and the colour planes take it for every pixel, in
// loops that run in vector lanes.
inline std::uint8_t greyOf(unsigned r, unsigned g, unsigned b) {
    return static_cast<std::uint8_t>((19595u * r + 38470u * g + 7471u * b + 32768u) >> 16);
}

// A sample v of 0..maxval as 8 bits: (v * 255 + maxval / 2) / maxval, in
// integers (maxval 1..65535, v <= maxval).
std::uint8_t scaleTo8(std::uint32_t v, std::uint32_t maxval);
