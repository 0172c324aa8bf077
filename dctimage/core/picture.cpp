// The big buffers' allocator and the shared sample conversions
// (picture.h).
#include "picture.h"

#include <sys/mman.h>

namespace {
constexpr std::size_t bigBuffer = std::size_t{4} << 20;
constexpr std::size_t hugePage = std::size_t{2} << 20;
std::size_t mappedSize(std::size_t bytes) { return (bytes + hugePage - 1) / hugePage * hugePage; }
}  // namespace

// The browser's memory is one growing heap, with no pages to map: there
// every buffer comes from operator new.
#if defined(__EMSCRIPTEN__)
constexpr bool mapped = false;
#else
constexpr bool mapped = true;
#endif

void* allocateBuffer(std::size_t bytes) {
    if (bytes < bigBuffer || !mapped) return ::operator new(bytes);
    void* p = ::mmap(nullptr, mappedSize(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, mappedSize(bytes), MADV_HUGEPAGE);  // a hint: without huge pages, normal ones
    return p;
}

void releaseBuffer(void* p, std::size_t bytes) noexcept {
    if (bytes < bigBuffer || !mapped)
        ::operator delete(p);
    else
        ::munmap(p, mappedSize(bytes));
}

Picture greyPictureOf(int w, int h, Pixels room) {
    Picture p;
    p.width = w;
    p.height = h;
    p.pixels = std::move(room);
    p.pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    return p;
}

Picture rgbPictureOf(int w, int h, Pixels room) {
    Picture p;
    p.width = w;
    p.height = h;
    p.rgb = std::move(room);
    p.rgb.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3);
    p.colour = true;
    return p;
}

std::uint8_t scaleTo8(std::uint32_t v, std::uint32_t maxval) {
    // v * 255 + maxval / 2 < 2^24 for maxval <= 65535: no overflow in 32 bits.
    return static_cast<std::uint8_t>((v * 255u + maxval / 2u) / maxval);
}
