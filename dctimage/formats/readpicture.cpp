// Any picture file, JPEG included (readpicture.h).
#include "readpicture.h"

#include <cctype>
#include <cstdio>
#include <sys/stat.h>

#include "failure.h"
#include "jpegfile.h"
#include "jpegmarkers.h"
#include "picturefile.h"

Picture readPicture(std::FILE* f, const std::string& name, bool txtName, std::uint64_t pixelLimit, int threads,
                    bool keepColour) {
    // readJpegPicture goes in as a function pointer, so the shared dispatch needs only the
    // JpegReader signature; the two readers below do the same.
    return readPictureWith(f, name, txtName, pixelLimit, threads, keepColour, readJpegPicture);
}

Picture readPictureFile(const std::string& path, int threads, bool keepColour) {
    return readPictureFileWith(path, threads, keepColour, readJpegPicture);
}

bool mayBeJpegFile(const std::string& path) {
    // Only a regular file is looked at: a pipe's bytes, once read, would be
    // gone for the reader, and opening a named pipe waits for its writer.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return true;
    unsigned char head[3];
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return failed || startsAsJpeg(head, n);
}

Picture readPictureBytes(const std::string& bytes, const std::string& name, std::uint64_t pixelLimit, int threads,
                         bool keepColour) {
    return readPictureBytesWith(bytes, name, pixelLimit, threads, keepColour, readJpegPicture);
}

namespace {

// A PGM or PPM header's next number, past blanks and comments; none past
// 20 digits or at the end.
std::optional<std::uint64_t> headerNumber(const std::string& b, std::size_t& at) {
    for (;;) {
        while (at < b.size() && std::isspace(static_cast<unsigned char>(b[at]))) ++at;
        if (at < b.size() && b[at] == '#') {
            while (at < b.size() && b[at] != '\n' && b[at] != '\r') ++at;
            continue;
        }
        break;
    }
    std::uint64_t v = 0;
    std::size_t digits = 0;
    for (; at < b.size() && std::isdigit(static_cast<unsigned char>(b[at])) && digits < 20; ++at, ++digits)
        v = v * 10 + static_cast<std::uint64_t>(b[at] - '0');
    if (digits == 0 || digits == 20) return std::nullopt;
    return v;
}

}  // namespace

std::optional<ClaimedSize> claimedSize(const std::string& b, const std::string& name) {
    auto byte = [&b](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])); };
    // PNG: the signature, then IHDR's length and type, then width and
    // height (big-endian), bit depth and colour type (0 grey, 4 grey and alpha).
    if (b.size() >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1A\n") == 0 && b.compare(12, 4, "IHDR") == 0)
        return ClaimedSize{byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19),
                           byte(20) << 24 | byte(21) << 16 | byte(22) << 8 | byte(23),
                           b.size() >= 26 && (byte(25) == 0 || byte(25) == 4)};
    if (startsAsJpeg(reinterpret_cast<const unsigned char*>(b.data()), b.size())) {
        try {
            const JpegInspection j = inspectJpeg(b, name);
            return ClaimedSize{static_cast<std::uint64_t>(j.width), static_cast<std::uint64_t>(j.height), j.components.size() == 1};
        } catch (const Failure&) {
            return std::nullopt;
        }
    }
    if (b.size() >= 2 && b[0] == 'P' && (b[1] == '2' || b[1] == '3' || b[1] == '5' || b[1] == '6')) {
        std::size_t at = 2;
        const auto w = headerNumber(b, at);
        const auto h = w ? headerNumber(b, at) : std::nullopt;
        if (w && h) return ClaimedSize{*w, *h, b[1] == '2' || b[1] == '5'};
        return std::nullopt;
    }
    if (isTableName(name)) return ClaimedSize{8, 8, true};
    return std::nullopt;
}
