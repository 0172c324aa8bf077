// dctimage's picture readers (PNG through libpng, PGM P5 and P2, the 8x8
// .txt table) on arbitrary bytes: each gives a picture of the size it
// claims or a clean error (a Failure naming the file), with no leak and no
// read outside the data; a picture read writes out as PNG and PGM and reads
// back the same. The first byte chooses whether the name ends in .txt; the
// rest is the file. Pictures are limited to 2^20 pixels here to keep each
// run short.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "check.h"
#include "failure.h"
#include "picture.h"

namespace {

Picture readMemory(const std::string& bytes, bool txt, std::uint64_t limit) {
    std::FILE* f = bytes.empty() ? std::tmpfile() : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb");
    FUZZ_CHECK(f != nullptr);
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    return readPicture(f, "fuzz", txt, limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool txt = data[0] & 1;
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    constexpr std::uint64_t limit = std::uint64_t{1} << 20;
    Picture p;
    try {
        p = readMemory(bytes, txt, limit);
    } catch (const Failure& f) {
        FUZZ_CHECK(f.status == failureStatus);
        FUZZ_CHECK(std::string(f.what()).rfind("fuzz : ", 0) == 0);
        return 0;
    }
    FUZZ_CHECK(p.width > 0 && p.height > 0);
    FUZZ_CHECK(static_cast<std::uint64_t>(p.width) * p.height <= limit);
    FUZZ_CHECK(p.pixels.size() == static_cast<std::size_t>(p.width) * p.height);
    FUZZ_CHECK(readMemory(encodePgm(p), false, limit).pixels == p.pixels);
    FUZZ_CHECK(readMemory(encodePng(p), false, limit).pixels == p.pixels);
    return 0;
}
