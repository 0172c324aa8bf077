// PNG, PGM, PPM and table.txt read and written (picturefile.h).
#include "picturefile.h"

#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <limits>

#include "failure.h"
#include "files.h"
#include "lanes.h"
#include "parallel.h"

namespace {

constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

[[noreturn]] void unreadable(const std::string& name, const Said& cause) {
    throw Failure(failureStatus, said(Say::named, name, cause));
}

void checkSize(std::uint64_t width, std::uint64_t height, std::uint64_t limit, const std::string& name) {
    if (width == 0 || height == 0)
        unreadable(name, said(Say::zeroSize, width, height));
    if (width > limit || height > limit || width * height > limit)
        unreadable(name, said(Say::tooLarge, width, height, limit));
}

// Bytes left in f when it is a regular file, or the largest value otherwise.
std::uint64_t bytesLeft(std::FILE* f) {
    struct stat st;
    const long at = std::ftell(f);
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || at < 0 || st.st_size < at)
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(st.st_size - at);
}

// The bytes that identified the format, then the rest of f.
class Source {
public:
    Source(std::FILE* f, const unsigned char* head, std::size_t n) : f_(f), n_(n) {
        if (n > 0) std::memcpy(head_, head, n);
    }
    int get() {
        if (pos_ < n_) return head_[pos_++];
        const int c = std::getc(f_);
        if (c == EOF && std::ferror(f_)) failed_ = errno ? errno : EIO;
        return c;
    }
    std::size_t read(unsigned char* to, std::size_t n) {
        std::size_t done = 0;
        while (done < n && pos_ < n_) to[done++] = head_[pos_++];
        done += std::fread(to + done, 1, n - done, f_);
        if (done < n && std::ferror(f_)) failed_ = errno ? errno : EIO;
        return done;
    }
    std::uint64_t left() const {
        const std::uint64_t rest = bytesLeft(f_);
        return rest == std::numeric_limits<std::uint64_t>::max() ? rest : rest + (n_ - pos_);
    }
    int failed() const { return failed_; }
    // Where the rest of a regular file starts, when no byte of the head is
    // left: -1 otherwise.
    long offset() const { return pos_ == n_ && left() != std::numeric_limits<std::uint64_t>::max() ? std::ftell(f_) : -1; }
    int fd() const { return fileno(f_); }

private:
    std::FILE* f_;
    unsigned char head_[8];
    std::size_t n_, pos_ = 0;
    int failed_ = 0;
};

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(int c) { return c >= '0' && c <= '9'; }

// ---------------------------------------------------------------- PGM and PPM

// Endless input (a pipe, /dev/zero) must end in an error, not a loop: no
// run of blanks and comments, and no number, is longer than these.
constexpr std::size_t maxBlankRun = std::size_t{1} << 20;
constexpr int maxDigits = 20;  // past any valid value, leading zeros allowed

// From c on, past white space and '#' comments (to the end of their line):
// the first character of anything else.
int skipBlanks(Source& in, int c, const std::string& name) {
    for (std::size_t run = 0;; ++run) {
        if (run > maxBlankRun) unreadable(name, said(Say::blankRun));
        if (c == '#') {
            c = in.get();
            while (c != EOF && c != '\n' && c != '\r' && ++run <= maxBlankRun) c = in.get();
        } else if (isSpace(c)) {
            c = in.get();
        } else {
            return c;
        }
    }
}

// The digits from c on, as a number (values past 2^32 read as 2^32, which
// every check refuses); c becomes the character after them. Throws when
// there are more than maxDigits.
std::uint64_t digitsFrom(Source& in, int& c, const std::string& name, const Said& what) {
    std::uint64_t v = 0;
    for (int n = 0; isDigit(c); ++n) {
        if (n == maxDigits) unreadable(name, said(Say::tooManyDigits, what, maxDigits));
        v = std::min<std::uint64_t>(v * 10 + static_cast<unsigned>(c - '0'), std::uint64_t{1} << 32);
        c = in.get();
    }
    return v;
}

// The next header number: white space and '#' comments before it.
std::uint64_t pnmNumber(Source& in, const std::string& name, const std::string& kind, Say what, int& after) {
    int c = skipBlanks(in, in.get(), name);
    if (!isDigit(c)) unreadable(name, said(Say::pnmExpected, kind, said(what)));
    const std::uint64_t v = digitsFrom(in, c, name, said(Say::pnmField, kind, said(what)));
    after = c;
    return v;
}

// A character for a message: itself when printable, else its code.
Said shown(int c) {
    if (c == EOF) return said(Say::shownEnd);
    if (c > 0x20 && c < 0x7F) return said(Say::shownChar, std::string(1, static_cast<char>(c)));
    char code[8];
    std::snprintf(code, sizeof code, "%02X", static_cast<unsigned>(c) & 0xFFu);
    return said(Say::shownByte, code);
}

// Reads n bytes at offset of fd into to, in `threads` parts side by side;
// returns the bytes read, or -1 with errno set.
long long readParts(int fd, unsigned char* to, std::uint64_t n, long offset, int threads) {
    const std::uint64_t parts = static_cast<std::uint64_t>(std::max(1, threads));
    std::vector<long long> got(parts, 0);
    std::vector<int> errors(parts, 0);
    const std::uint64_t chunk = (n + parts - 1) / parts;
    parallelFor(parts, threads, [&](std::size_t k) {
        const std::uint64_t begin = std::min(n, k * chunk), end = std::min(n, begin + chunk);
        for (std::uint64_t at = begin; at < end;) {
            const ssize_t r = ::pread(fd, to + at, end - at, offset + static_cast<off_t>(at));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) errors[k] = errno;
            if (r <= 0) break;
            at += static_cast<std::uint64_t>(r);
            got[k] += r;
        }
    });
    long long total = 0;
    for (std::uint64_t k = 0; k < parts; ++k) {
        if (errors[k] != 0) {
            errno = errors[k];
            return -1;
        }
        total += got[k];
        // A short part (the file shrank) ends what was read.
        if (got[k] < static_cast<long long>(std::min(n, k * chunk + chunk) - std::min(n, k * chunk))) break;
    }
    return total;
}

// Grey from the R, G, B samples of rows [begin, end), and whether some
// pixel there has R, G, B not all equal.
DCTIMAGE_CLONES bool greyRows(Picture& pic, std::size_t begin, std::size_t end) {
    // (R ^ G) | (G ^ B) gathered without a branch, so that the loop runs
    // in vector lanes: not 0 once some pixel has R, G, B not all equal.
    unsigned differs = 0;
    const std::size_t w = static_cast<std::size_t>(pic.width);
    const std::uint8_t* rgb = pic.rgb.data();
    std::uint8_t* grey = pic.pixels.data();
    for (std::size_t i = begin * w; i < end * w; ++i) {
        const unsigned r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        grey[i] = greyOf(r, g, b);
        differs |= (r ^ g) | (g ^ b);
    }
    return differs != 0;
}

// PGM (channels 1) or PPM (channels 3), after the magic number.
Picture readPnm(Source& in, bool plain, int channels, const std::string& name, std::uint64_t limit, int threads,
                bool keepColour) {
    const std::string kind = channels == 1 ? "PGM" : "PPM";
    int after = 0;
    const std::uint64_t width = pnmNumber(in, name, kind, Say::fieldWidth, after);
    if (!isSpace(after) && after != '#') unreadable(name, said(Say::pnmAfter, kind, said(Say::fieldWidth)));
    const std::uint64_t height = pnmNumber(in, name, kind, Say::fieldHeight, after);
    if (!isSpace(after) && after != '#') unreadable(name, said(Say::pnmAfter, kind, said(Say::fieldHeight)));
    const std::uint64_t maxval = pnmNumber(in, name, kind, Say::fieldMaxval, after);
    if (maxval < 1 || maxval > 65535)
        unreadable(name, said(Say::maxvalRange, maxval));
    // Exactly one white space character ends the header.
    if (!isSpace(after)) unreadable(name, said(Say::pnmAfter, kind, said(Say::fieldMaxval)));
    checkSize(width, height, limit, name);

    const std::uint64_t count = width * height * static_cast<std::uint64_t>(channels);  // samples
    const Said unit = said(channels == 1 ? Say::unitPixels : Say::unitSamples);
    const unsigned sampleBytes = maxval > 255 ? 2 : 1;
    // A file too short for its samples is refused before the picture is
    // allocated (a plain sample takes at least one digit and a separator).
    const std::uint64_t needed = plain ? 2 * count - 1 : count * sampleBytes;
    if (in.left() < needed)
        unreadable(name, said(Say::truncatedFor, in.left(), count, unit));

    Picture pic;
    pic.width = static_cast<int>(width);
    pic.height = static_cast<int>(height);
    pic.pixels.resize(width * height);
    if (channels == 3) pic.rgb.resize(count);
    std::uint8_t* samples = channels == 3 ? pic.rgb.data() : pic.pixels.data();
    const auto m = static_cast<std::uint32_t>(maxval);
    auto tooLarge = [&](std::uint64_t v) {
        unreadable(name, said(Say::sampleTooLarge, v, m));
    };
    std::uint64_t got = 0;
    if (plain) {
        int c = in.get();
        for (; got < count; ++got) {
            c = skipBlanks(in, c, name);
            if (c == EOF) break;
            auto which = [got] { return said(Say::sampleNumber, got + 1); };
            if (!isDigit(c)) unreadable(name, said(Say::notANumber, which(), shown(c)));
            const std::uint64_t v = digitsFrom(in, c, name, said(Say::sampleWord));
            if (v > m) tooLarge(v);
            samples[got] = scaleTo8(static_cast<std::uint32_t>(v), m);
            if (c != EOF && !isSpace(c) && c != '#')
                unreadable(name, said(Say::notANumberAfter, which(), shown(c)));
        }
    } else if (m == 255) {
        // 8-bit samples as they are: (v * 255 + 127) / 255 = v.
        const long offset = in.offset();
        if (offset >= 0 && threads > 1) {
            const long long n = readParts(in.fd(), samples, count, offset, threads);
            if (n < 0) unreadable(name, said(Say::cannotRead, causeOf(errno)));
            got = static_cast<std::uint64_t>(n);
        } else {
            got = in.read(samples, count);
        }
    } else {
        std::vector<unsigned char> row(width * static_cast<std::uint64_t>(channels) * sampleBytes);
        for (std::uint64_t y = 0; y < height; ++y) {
            const std::size_t n = in.read(row.data(), row.size());
            for (std::size_t i = 0; i + sampleBytes <= n; i += sampleBytes) {
                const std::uint32_t v = sampleBytes == 2 ? (std::uint32_t{row[i]} << 8 | row[i + 1]) : row[i];
                if (v > m) tooLarge(v);
                samples[got++] = scaleTo8(v, m);
            }
            if (n < row.size()) break;
        }
    }
    if (in.failed()) unreadable(name, said(Say::cannotRead, causeOf(in.failed())));
    if (got < count)
        unreadable(name, said(Say::truncatedOf, got, unit, count));
    if (channels == 3) {
        // Rows in parallel parts; the colour flag is the OR of the parts'.
        const std::size_t parts = static_cast<std::size_t>(std::max(1, threads)), h = height;
        std::vector<char> colour(parts, 0);
        parallelFor(parts, threads, [&](std::size_t k) {
            colour[k] = greyRows(pic, h * k / parts, h * (k + 1) / parts);
        });
        pic.colour = std::find(colour.begin(), colour.end(), 1) != colour.end();
        if (!keepColour) Pixels().swap(pic.rgb);
    }
    return pic;
}

// ---------------------------------------------------------------- JPEG

// The rest of in (at most 256 MiB, so that endless input ends).
std::string allBytes(Source& in, const std::string& name) {
    constexpr std::size_t maxBytes = std::size_t{256} << 20;
    std::string bytes;
    // A regular file within the limit: read at once into its whole size
    // (a file that grows meanwhile goes on in chunks below).
    if (const std::uint64_t left = in.left(); left <= maxBytes) {
        bytes.resize(static_cast<std::size_t>(left));
        bytes.resize(in.read(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()));
        if (in.failed()) unreadable(name, said(Say::cannotRead, causeOf(in.failed())));
        if (bytes.size() < left) return bytes;
    }
    unsigned char chunk[65536];
    for (std::size_t n; (n = in.read(chunk, sizeof chunk)) > 0;) {
        if (bytes.size() + n > maxBytes) unreadable(name, said(Say::fileOver256));
        bytes.append(reinterpret_cast<const char*>(chunk), n);
    }
    if (in.failed()) unreadable(name, said(Say::cannotRead, causeOf(in.failed())));
    return bytes;
}

// ---------------------------------------------------------------- table.txt

// Exactly 64 integers from lo to hi, separated by white space, in a file
// of at most 1 MiB; a token longer than any number (24 characters) is
// refused as soon as it is read, so that endless input ends.
std::array<std::int32_t, 64> readTable(Source& in, const std::string& name, std::uint32_t lo, std::uint32_t hi) {
    constexpr std::size_t maxBytes = std::size_t{1} << 20, maxToken = 24;
    std::array<std::int32_t, 64> values{};
    int count = 0;
    std::size_t bytes = 0;
    auto next = [&] {
        if (++bytes > maxBytes) unreadable(name, said(Say::tableOver1M));
        return in.get();
    };
    int c = next();
    for (;;) {
        while (isSpace(c)) c = next();
        if (c == EOF) break;
        std::string token;
        bool numeric = true;
        std::uint32_t v = 0;
        if (c == '+' || c == '-') {
            token += static_cast<char>(c);
            c = next();
        }
        int digits = 0;
        while (c != EOF && !isSpace(c)) {
            if (token.size() == maxToken)
                unreadable(name, said(Say::tokenTooLong, token, count + 1, maxToken));
            token += static_cast<char>(c);
            numeric = numeric && isDigit(c);
            if (isDigit(c)) v = std::min<std::uint32_t>(v * 10 + static_cast<unsigned>(c - '0'), 1u << 20);
            ++digits;
            c = next();
        }
        if (!numeric || digits == 0)
            unreadable(name, said(Say::notAnInteger, token, count + 1));
        if (token[0] == '-' && v != 0) v = 1u << 20;  // negative: out of range
        if (v < lo || v > hi)
            unreadable(name, said(Say::outOfRange, groupedDigits(token), lo, hi, count + 1));
        if (count == 64) unreadable(name, said(Say::over64));
        values[count++] = static_cast<std::int32_t>(v);
    }
    if (in.failed()) unreadable(name, said(Say::cannotRead, causeOf(in.failed())));
    if (count < 64) unreadable(name, said(Say::fewNumbers, count));
    return values;
}

Picture readTxt(Source& in, const std::string& name) {
    const auto values = readTable(in, name, 0, 255);
    Picture pic;
    pic.width = pic.height = 8;
    pic.pixels.assign(values.begin(), values.end());
    return pic;
}

// ---------------------------------------------------------------- PNG

struct PngError {
    std::jmp_buf jump;
    char message[160];
};

extern "C" void pngFail(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngError*>(png_get_error_ptr(png));
    std::snprintf(error->message, sizeof error->message, "%s", message);
    std::longjmp(error->jump, 1);
}

extern "C" void pngWarn(png_structp, png_const_charp) {}

// What the PNG decoder works on; owned by readPng so that nothing with a
// destructor lives in the frame that longjmp leaves.
struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    Picture picture;
    std::vector<png_byte> rows;
    std::vector<png_bytep> rowPointers;
    std::uint64_t width = 0, height = 0;
    bool tooLarge = false;
    bool unexpected = false;  // libpng gave a layout its transforms should not have
    ~PngRead() { png_destroy_read_struct(&png, &info, nullptr); }
};

// One row as grey, and as 8-bit R, G, B into rgb when it is not null;
// true when some pixel of it has R, G, B not all equal.
bool rowToGrey(const png_byte* row, std::size_t width, int channels, int depth, std::uint8_t* out, std::uint8_t* rgb) {
    bool colour = false;
    for (std::size_t x = 0; x < width; ++x) {
        unsigned s[3];
        for (int k = 0; k < channels; ++k) {
            const std::size_t i = x * channels + k;
            // 16-bit samples are big-endian; v * 255 + 32767) / 65535 to 8 bits.
            s[k] = depth == 16 ? scaleTo8(std::uint32_t{row[2 * i]} << 8 | row[2 * i + 1], 65535) : row[i];
        }
        out[x] = channels == 1 ? static_cast<std::uint8_t>(s[0]) : greyOf(s[0], s[1], s[2]);
        colour = colour || (channels == 3 && (s[0] != s[1] || s[1] != s[2]));
        if (rgb != nullptr)
            for (int k = 0; k < 3; ++k) rgb[3 * x + k] = static_cast<std::uint8_t>(s[k]);
    }
    return colour;
}

// Decodes after the signature; false with error->message set when libpng
// fails. Only trivially destructible locals: longjmp may leave this frame.
[[gnu::noinline]] bool decodePngBody(PngRead& r, std::FILE* f, PngError*, std::uint64_t limit, bool keepColour) {
    png_init_io(r.png, f);
    png_set_sig_bytes(r.png, 8);
    // The pixel limit is ours; libpng's own default stops at a million columns.
    png_set_user_limits(r.png, 0x7fffffff, 0x7fffffff);
    png_read_info(r.png, r.info);
    png_uint_32 w = 0, h = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(r.png, r.info, &w, &h, &depth, &colour, &interlace, nullptr, nullptr);
    r.width = w;
    r.height = h;
    if (w == 0 || h == 0 || std::uint64_t{w} > limit || std::uint64_t{h} > limit ||
        std::uint64_t{w} * h > limit) {
        r.tooLarge = true;
        return false;
    }
    // Palette to RGB, grey below 8 bits to 8 bits (bit replication, which is
    // v * 255 / maxval exactly), alpha dropped; tRNS is ignored.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r.png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r.png);
    if (colour & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(r.png);
    const int passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    const int channels = png_get_channels(r.png, r.info);
    const int outDepth = png_get_bit_depth(r.png, r.info);
    const std::size_t rowBytes = png_get_rowbytes(r.png, r.info);
    if ((channels != 1 && channels != 3) || (outDepth != 8 && outDepth != 16)) {
        r.unexpected = true;
        png_error(r.png, "");
    }

    r.picture.width = static_cast<int>(w);
    r.picture.height = static_cast<int>(h);
    r.picture.pixels.resize(std::size_t{w} * h);
    if (keepColour && channels == 3) r.picture.rgb.resize(std::size_t{w} * h * 3);
    // Row y's R, G, B, when kept.
    auto rgbRow = [&r, w](png_uint_32 y) {
        return r.picture.rgb.empty() ? nullptr : &r.picture.rgb[std::size_t{y} * w * 3];
    };
    if (passes > 1) {
        // Interlaced rows arrive in seven passes: the whole picture is held.
        r.rows.resize(rowBytes * h);
        r.rowPointers.resize(h);
        for (png_uint_32 y = 0; y < h; ++y) r.rowPointers[y] = r.rows.data() + y * rowBytes;
        png_read_image(r.png, r.rowPointers.data());
        for (png_uint_32 y = 0; y < h; ++y)
            r.picture.colour |=
                rowToGrey(r.rowPointers[y], w, channels, outDepth, &r.picture.pixels[std::size_t{y} * w], rgbRow(y));
    } else {
        r.rows.resize(rowBytes);
        for (png_uint_32 y = 0; y < h; ++y) {
            png_read_row(r.png, r.rows.data(), nullptr);
            r.picture.colour |=
                rowToGrey(r.rows.data(), w, channels, outDepth, &r.picture.pixels[std::size_t{y} * w], rgbRow(y));
        }
    }
    png_read_end(r.png, nullptr);
    return true;
}

// The setjmp of decodePngBody, in a frame of its own: WebAssembly's exceptions
// and emscripten's setjmp cannot share a function.
bool decodePng(PngRead& r, std::FILE* f, PngError* error, std::uint64_t limit, bool keepColour) {
    if (setjmp(error->jump)) return false;
    return decodePngBody(r, f, error, limit, keepColour);
}

Picture readPng(std::FILE* f, const std::string& name, std::uint64_t limit, bool keepColour) {
    PngError error{};
    PngRead r;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, pngFail, pngWarn);
    if (r.png != nullptr) r.info = png_create_info_struct(r.png);
    if (r.png == nullptr || r.info == nullptr) unreadable(name, said(Say::pngNoMemory));
    if (!decodePng(r, f, &error, limit, keepColour)) {
        if (r.tooLarge) checkSize(r.width, r.height, limit, name);
        unreadable(name, r.unexpected ? said(Say::pngUnexpected) : said(Say::pngUnreadable, saidText(error.message)));
    }
    return std::move(r.picture);
}

}  // namespace

Picture readPictureWith(std::FILE* f, const std::string& name, bool txtName, std::uint64_t pixelLimit, int threads,
                        bool keepColour, JpegReader jpeg) {
    unsigned char head[8];
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    if (n < sizeof head && std::ferror(f)) unreadable(name, said(Say::cannotRead, causeOf(errno)));
    // An empty file is said so, as the lab says an empty upload.
    if (n == 0) unreadable(name, said(Say::emptyFile));
    if (n == 8 && std::memcmp(head, pngSignature, 8) == 0) return readPng(f, name, pixelLimit, keepColour);
    Source in(f, head, n);
    if (startsAsJpeg(head, n)) return jpeg(allBytes(in, name), name, pixelLimit, keepColour);
    if (n >= 2 && head[0] == 'P' && (head[1] == '5' || head[1] == '2' || head[1] == '6' || head[1] == '3')) {
        in.get();
        in.get();
        const bool plain = head[1] == '2' || head[1] == '3';
        const int channels = head[1] == '6' || head[1] == '3' ? 3 : 1;
        return readPnm(in, plain, channels, name, pixelLimit, threads, keepColour);
    }
    if (txtName) return readTxt(in, name);
    unreadable(name, said(Say::unknownFormat));
}

bool isTableName(const std::string& path) {
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".txt") == 0;
}

namespace {

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

File openForReading(const std::string& path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) unreadable(path, causeOf(errno));
    return f;
}

}  // namespace

Picture readPictureFileWith(const std::string& path, int threads, bool keepColour, JpegReader jpeg) {
    const File f = openForReading(path);
    return readPictureWith(f.get(), path, isTableName(path), maxPixels, threads, keepColour, jpeg);
}

Picture readPictureBytesWith(const std::string& bytes, const std::string& name, std::uint64_t pixelLimit,
                             int threads, bool keepColour, JpegReader jpeg) {
    if (bytes.empty()) unreadable(name, said(Say::emptyFile));
#if defined(__EMSCRIPTEN__)
    // The browser's C library has no memfd; its fmemopen reads the bytes in
    // place (only read: the cast takes nothing but the pointer's constness).
    const File f(fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "rb"));
    if (!f) unreadable(name, said(Say::cannotRead, causeOf(errno)));
#else
    const int fd = memfd_create("dctimage", MFD_CLOEXEC);
    if (fd < 0) unreadable(name, said(Say::cannotRead, causeOf(errno)));
    std::FILE* raw = nullptr;
    if (writeAll(fd, bytes.data(), bytes.size()) != 0 || lseek(fd, 0, SEEK_SET) != 0 || (raw = fdopen(fd, "rb")) == nullptr) {
        const int error = errno;
        close(fd);
        unreadable(name, said(Say::cannotRead, causeOf(error)));
    }
    const File f(raw);
#endif
    return readPictureWith(f.get(), name, isTableName(name), pixelLimit, threads, keepColour, jpeg);
}


std::string pgmHeader(const Picture& picture) {
    return "P5\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
}

std::string ppmHeader(const Picture& picture) {
    return "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
}

std::string encodePpm(const Picture& picture) {
    std::string out = ppmHeader(picture);
    out.append(reinterpret_cast<const char*>(picture.rgb.data()), picture.rgb.size());
    return out;
}

std::string encodePgm(const Picture& picture) {
    std::string out = pgmHeader(picture);
    out.append(reinterpret_cast<const char*>(picture.pixels.data()), picture.pixels.size());
    return out;
}

namespace {

extern "C" void pngAppend(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

extern "C" void pngFlush(png_structp) {}

struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string bytes;
    ~PngWrite() { png_destroy_write_struct(&png, &info); }
};

[[gnu::noinline]] bool encodePngIntoBody(PngWrite& w, const Picture& picture, PngPacking packing, const std::string& exif, PngError*) {
    if (!exif.empty())
        png_set_eXIf_1(w.png, w.info, static_cast<png_uint_32>(exif.size()),
                       reinterpret_cast<png_bytep>(const_cast<char*>(exif.data())));
    png_set_write_fn(w.png, &w.bytes, pngAppend, pngFlush);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 picture.rgb.empty() ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // zlib's fastest level and one filter (Paeth) for every row: a third of
    // libpng's default time (level 6, each row's best of five filters), for
    // files about a tenth larger on photographs. The lab sends one per
    // slider step. Stored rows need no filter.
    if (packing == PngPacking::stored) {
        png_set_compression_level(w.png, 0);
        png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    } else {
        png_set_compression_level(w.png, 1);
        png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    }
    png_write_info(w.png, w.info);
    const std::size_t channels = picture.rgb.empty() ? 1 : 3;
    const std::uint8_t* samples = picture.rgb.empty() ? picture.pixels.data() : picture.rgb.data();
    for (int y = 0; y < picture.height; ++y)
        png_write_row(w.png, const_cast<png_bytep>(&samples[static_cast<std::size_t>(y) * picture.width * channels]));
    png_write_end(w.png, nullptr);
    return true;
}

// The setjmp of encodePngIntoBody, in a frame of its own: WebAssembly's exceptions
// and emscripten's setjmp cannot share a function.
bool encodePngInto(PngWrite& w, const Picture& picture, PngPacking packing, const std::string& exif, PngError* error) {
    if (setjmp(error->jump)) return false;
    return encodePngIntoBody(w, picture, packing, exif, error);
}

}  // namespace

std::string exifOrientationSegment(int o) {
    // "Exif" 00 00; "MM" 00 2A, IFD at 8; 1 entry: tag 0112, type 3 (SHORT),
    // count 1, the value in the first two of four bytes; next IFD 0.
    const char body[] = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1,
                         0, static_cast<char>(o), 0, 0, 0, 0, 0, 0};
    return std::string(body, sizeof body);
}

std::string encodePng(const Picture& picture, PngPacking packing, int orientation) {
    PngError error{};
    PngWrite w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, pngFail, pngWarn);
    if (w.png != nullptr) w.info = png_create_info_struct(w.png);
    const std::string exif = orientation == 1 ? std::string() : exifOrientationSegment(orientation).substr(6);
    if (w.png == nullptr || w.info == nullptr || !encodePngInto(w, picture, packing, exif, &error))
        throw Failure(failureStatus, said(Say::pngWriteFailed, std::string(error.message)));
    return std::move(w.bytes);
}

std::string readFileBytes(const std::string& path) {
    const File f = openForReading(path);
    Source in(f.get(), nullptr, 0);
    return allBytes(in, path);
}

std::array<std::int32_t, 64> readStepsFile(const std::string& path) {
    const File f = openForReading(path);
    Source in(f.get(), nullptr, 0);
    return readTable(in, path, 1, 32767);
}

std::array<std::int32_t, 64> readStepsText(const std::string& text, const std::string& name) {
    // A space after the text: fmemopen wants a size of 1 at least.
    std::string spaced = text + ' ';
    std::replace(spaced.begin(), spaced.end(), ',', ' ');
    const File f(fmemopen(spaced.data(), spaced.size(), "r"));
    if (!f) unreadable(name, causeOf(errno));
    Source in(f.get(), nullptr, 0);
    return readTable(in, name, 1, 32767);
}
