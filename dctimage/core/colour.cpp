// Colour conversion, subsampling and the colour coding (colour.h), in
// integers only.
#include "colour.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ieeemath.h"
#include "lanes.h"
#include "parallel.h"

std::string samplingName(Sampling s) { return s == Sampling::s444 ? "444" : s == Sampling::s422 ? "422" : "420"; }

std::optional<Sampling> samplingFromName(const std::string& name) {
    if (name == "444") return Sampling::s444;
    if (name == "422") return Sampling::s422;
    if (name == "420") return Sampling::s420;
    return std::nullopt;
}

int lumaH(Sampling s) { return s == Sampling::s444 ? 1 : 2; }
int lumaV(Sampling s) { return s == Sampling::s420 ? 2 : 1; }

std::pair<int, int> planeSubsampling(int k, Sampling s) { return k == 0 ? std::pair{1, 1} : std::pair{lumaH(s), lumaV(s)}; }

int chromaWidth(int w, Sampling s) { return s == Sampling::s444 ? w : (w + 1) / 2; }
int chromaHeight(int h, Sampling s) { return s == Sampling::s420 ? (h + 1) / 2 : h; }

void rgbToYcc(unsigned r, unsigned g, unsigned b, std::uint8_t& y, std::uint8_t& cb, std::uint8_t& cr) {
    const auto R = static_cast<std::int32_t>(r), G = static_cast<std::int32_t>(g), B = static_cast<std::int32_t>(b);
    // The sums lie in 65535 .. 16777215 for 8-bit input: 0..255 after the shift.
    y = greyOf(r, g, b);
    cb = static_cast<std::uint8_t>((-11059 * R - 21709 * G + 32768 * B + 8388608 + 32767) >> 16);
    cr = static_cast<std::uint8_t>((32768 * R - 27439 * G - 5329 * B + 8388608 + 32767) >> 16);
}

PixelConversion conversionOf(unsigned r, unsigned g, unsigned b) {
    PixelConversion p;
    p.r = static_cast<int>(r);
    p.g = static_cast<int>(g);
    p.b = static_cast<int>(b);
    auto sum = [&](std::int64_t fr, std::int64_t fg, std::int64_t fb, std::int64_t offset) {
        FixedPointSum f;
        f.factors = {fr, fg, fb};
        f.offset = offset;
        f.sum = fr * p.r + fg * p.g + fb * p.b + offset;
        f.value = static_cast<int>(f.sum >> 16);
        return f;
    };
    // The factors of greyOf and rgbToYcc: round(65536 x 0.299, 0.587, 0.114)
    // for Y; -0.168736, -0.331264, 0.5 and 0.5, -0.418688, -0.081312 for Cb, Cr.
    p.y = sum(19595, 38470, 7471, 32768);
    p.cb = sum(-11059, -21709, 32768, 8388608 + 32767);
    p.cr = sum(32768, -27439, -5329, 8388608 + 32767);
    return p;
}

namespace {

// The chroma's terms of R, G and B in yccToRgb, the same for every pixel
// of a chroma sample. >> of a negative int is an arithmetic shift (C++20):
// floor division by 65536.
void chromaTerms(int cb, int cr, int terms[3]) {
    const int u = cb - 128, v = cr - 128;
    terms[0] = (91881 * v + 32768) >> 16;
    terms[1] = (-22554 * u - 46802 * v + 32768) >> 16;
    terms[2] = (116130 * u + 32768) >> 16;
}

}  // namespace

void yccToRgb(int y, int cb, int cr, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    int t[3];
    chromaTerms(cb, cr, t);
    r = static_cast<std::uint8_t>(std::clamp(y + t[0], 0, 255));
    g = static_cast<std::uint8_t>(std::clamp(y + t[1], 0, 255));
    b = static_cast<std::uint8_t>(std::clamp(y + t[2], 0, 255));
}

namespace {

Picture planeOf(int w, int h) {
    Picture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(static_cast<std::size_t>(w) * h);
    return p;
}

// Rows [0, rows) in about `threads` parts side by side.
template <typename Rows>
void byRows(int rows, int threads, Rows body) {
    const std::size_t parts = static_cast<std::size_t>(std::clamp(threads, 1, std::max(1, rows)));
    parallelFor(parts, threads, [&](std::size_t k) {
        body(static_cast<int>(static_cast<std::size_t>(rows) * k / parts),
             static_cast<int>(static_cast<std::size_t>(rows) * (k + 1) / parts));
    });
}

}  // namespace

namespace {

Planes allocatedPlanes(int w, int h, Sampling s) {
    return {planeOf(w, h), planeOf(chromaWidth(w, s), chromaHeight(h, s)), planeOf(chromaWidth(w, s), chromaHeight(h, s))};
}

// Chroma rows [begin, end) of the planes, and the rows of Y they come
// from: for each chroma row, the full-size Cb and Cr of the one or two
// picture rows it comes from (the last column repeated to an even width),
// then their pairs or squares summed as the header says. Y is the
// picture's grey (the same rule). A grey file has Cb = Cr = 128.
void fillPlaneRows(const Picture& picture, Sampling s, Planes& p, int begin, int end) {
    const int w = picture.width, cw = p.cb.width, rowsPer = lumaV(s), across = lumaH(s);
    const std::size_t stride = static_cast<std::size_t>(cw) * across;
    std::vector<std::uint8_t> cb(2 * stride), cr(2 * stride);
    for (int cy = begin; cy < end; ++cy) {
        std::uint8_t* outB = &p.cb.pixels[static_cast<std::size_t>(cy) * cw];
        std::uint8_t* outR = &p.cr.pixels[static_cast<std::size_t>(cy) * cw];
        for (int r = 0; r < rowsPer; ++r) {
            const int y = std::min(cy * rowsPer + r, picture.height - 1);
            const std::size_t row = static_cast<std::size_t>(y) * w;
            std::copy(&picture.pixels[row], &picture.pixels[row] + w, &p.y.pixels[row]);
            if (picture.rgb.empty()) continue;
            for (std::size_t x = 0; x < stride; ++x) {
                const std::size_t i = row + std::min(x, static_cast<std::size_t>(w - 1));
                std::uint8_t luma;
                rgbToYcc(picture.rgb[3 * i], picture.rgb[3 * i + 1], picture.rgb[3 * i + 2], luma, cb[r * stride + x],
                         cr[r * stride + x]);
            }
        }
        if (picture.rgb.empty()) {
            std::fill(outB, outB + cw, 128);
            std::fill(outR, outR + cw, 128);
            continue;
        }
        for (int x = 0; x < cw; ++x) {
            if (s == Sampling::s444) {
                outB[x] = cb[x];
                outR[x] = cr[x];
            } else if (s == Sampling::s422) {
                outB[x] = static_cast<std::uint8_t>((cb[2 * x] + cb[2 * x + 1] + 1) >> 1);
                outR[x] = static_cast<std::uint8_t>((cr[2 * x] + cr[2 * x + 1] + 1) >> 1);
            } else {
                const std::size_t a = 2 * static_cast<std::size_t>(x), b = a + stride;
                outB[x] = static_cast<std::uint8_t>((cb[a] + cb[a + 1] + cb[b] + cb[b + 1] + 2) >> 2);
                outR[x] = static_cast<std::uint8_t>((cr[a] + cr[a + 1] + cr[b] + cr[b + 1] + 2) >> 2);
            }
        }
    }
}

// Rows [begin, end) of the picture from the planes.
void rebuildRows(const Picture& yPlane, const Picture& cbPlane, const Picture& crPlane, Sampling s, Picture& out,
                 int begin, int end) {
    const int hs = lumaH(s) - 1, vs = lumaV(s) - 1;  // shifts: x >> hs is the chroma column
    for (int y = begin; y < end; ++y) {
        const std::uint8_t* luma = &yPlane.pixels[static_cast<std::size_t>(y) * out.width];
        const std::size_t c = static_cast<std::size_t>(y >> vs) * cbPlane.width;
        const std::uint8_t* cb = &cbPlane.pixels[c];
        const std::uint8_t* cr = &crPlane.pixels[c];
        std::uint8_t* rgb = &out.rgb[static_cast<std::size_t>(y) * out.width * 3];
        for (int x = 0; x < out.width; ++x)
            yccToRgb(luma[x], cb[x >> hs], cr[x >> hs], rgb[3 * x], rgb[3 * x + 1], rgb[3 * x + 2]);
    }
}

// What is known flat in an MCU row, for rowsErrorOf: the flat value
// (0..255, or -1) of each of its Y blocks (rows of yBlocksX from the
// picture's Y block row top) and of its Cb and Cr blocks (one row), and
// the R, G, B moments of every Y block's pixels in the picture. A Y block
// flat under flat Cb and Cr blocks is flat in R, G, B too (each chroma
// sample is repeated over its pixels), and its error comes from the
// moments.
struct FlatStrip {
    const std::int16_t* y = nullptr;
    int yBlocksX = 0, top = 0;
    const std::int16_t* cb = nullptr;
    const std::int16_t* cr = nullptr;
    const RgbMoments* moments = nullptr;
};

// The error over the R, G, B samples of rows [begin, end) of the picture
// rebuilt from its planes, each pixel converted as yccToRgb converts it
// and compared at once, and kept in out's R, G, B when out is not null.
// yccToRgb's three chroma terms, the same for every pixel of a chroma
// sample, are made once per sample of the row. yRows holds the Y rows
// begin..end - 1, cbRows and crRows the chroma rows from begin's on. With
// flat, the blocks flat in R, G, B take their error from their moments
// (and are filled with their colour in out) instead of pixel by pixel.
DCTIMAGE_CLONES RgbError rowsErrorOf(const Picture& original, const std::uint8_t* yRows, const std::uint8_t* cbRows,
                                     const std::uint8_t* crRows, int chromaWidth, Sampling s, int begin, int end,
                                     Picture* out, const FlatStrip* flat = nullptr,
                                     const std::array<const std::uint8_t*, 3>* channels = nullptr) {
    const int hs = lumaH(s) - 1, vs = lumaV(s) - 1;
    const int w = original.width;
    const std::size_t W = static_cast<std::size_t>(w), samples = 3 * W;
    std::uint64_t squared = 0;
    int largest = 0;
    // The blocks flat in R, G, B: their colour (-1: not flat), their error.
    const int blockRows = (end - begin + 7) / 8, blocksX = (w + 7) / 8;
    std::vector<std::array<int, 3>> colourOf(flat != nullptr ? static_cast<std::size_t>(blockRows * blocksX) : 0,
                                             std::array<int, 3>{-1, -1, -1});
    for (int r = 0; r < (flat != nullptr ? blockRows : 0); ++r)
        for (int bx = 0; bx < blocksX; ++bx) {
            const int yv = flat->y[r * flat->yBlocksX + bx], cb = flat->cb[bx >> hs], cr = flat->cr[bx >> hs];
            if (yv < 0 || cb < 0 || cr < 0) continue;
            int t[3];
            chromaTerms(cb, cr, t);
            const RgbMoments& m =
                flat->moments[static_cast<std::size_t>(flat->top + r) * static_cast<std::size_t>(blocksX) + static_cast<std::size_t>(bx)];
            std::array<int, 3>& c = colourOf[static_cast<std::size_t>(r * blocksX + bx)];
            for (int k = 0; k < 3; ++k) {
                c[static_cast<std::size_t>(k)] = std::clamp(yv + t[k], 0, 255);
                squared += flatSquaredError(m.channels[static_cast<std::size_t>(k)], c[static_cast<std::size_t>(k)]);
                largest = std::max(largest, flatLargestError(m.channels[static_cast<std::size_t>(k)], c[static_cast<std::size_t>(k)]));
            }
        }
    // The chroma terms of each pixel of the row, made once per chroma row:
    // terms[3 x + k] for pixel x (from chroma sample x >> hs); each within
    // +-227, and so each sum Y + term, in 16 bits. With the row's Y three
    // times over (luma3), the conversion is one flat loop over the row's
    // samples, in vector lanes.
    std::vector<std::int16_t> terms(samples), luma3(samples);
    std::array<std::vector<std::int16_t>, 3> sampleTerms, pixelTerms;
    for (auto& k : sampleTerms) k.resize(static_cast<std::size_t>(chromaWidth));
    // With the original's R, G, B apart and nothing to keep: each channel
    // compared on its own, pixelTerms[k][x] the term of pixel x (a flat
    // loop over the row for each channel, nothing interleaved).
    const bool apart = channels != nullptr && out == nullptr;
    std::vector<std::int16_t> keep(apart && flat != nullptr ? static_cast<std::size_t>(blocksX) * 8 : 0);
    if (apart)
        for (auto& k : pixelTerms) k.resize(W + 1);
    std::vector<std::uint8_t> own(out == nullptr ? samples : 0), grey(original.rgb.empty() ? samples : 0);
    for (int y = begin; y < end; ++y) {
        const std::uint8_t* luma = yRows + static_cast<std::size_t>(y - begin) * W;
        // A new chroma row: each chroma sample's three terms side by side
        // (a loop in vector lanes); each pixel's are spread from them for
        // the pixels converted (the same runs for every row of a chroma
        // row, which lies in one row of Y blocks).
        const bool newChroma = y == begin || ((y >> vs) != ((y - 1) >> vs));
        if (newChroma) {
            const std::size_t c = static_cast<std::size_t>((y >> vs) - (begin >> vs)) * static_cast<std::size_t>(chromaWidth);
            for (int x = 0; x < chromaWidth; ++x) {
                int made[3];
                chromaTerms(cbRows[c + static_cast<std::size_t>(x)], crRows[c + static_cast<std::size_t>(x)], made);
                for (int k = 0; k < 3; ++k) sampleTerms[k][static_cast<std::size_t>(x)] = static_cast<std::int16_t>(made[k]);
            }
            if (apart)
                for (std::size_t k = 0; k < 3; ++k) {
                    std::int16_t* t = pixelTerms[k].data();
                    const std::int16_t* from = sampleTerms[k].data();
                    if (hs == 0)
                        std::copy_n(from, W, t);
                    else  // each chroma sample over two pixels (the last may be past the row)
                        for (std::size_t c = 0; c < static_cast<std::size_t>(chromaWidth); ++c) t[2 * c] = t[2 * c + 1] = from[c];
                }
        }
        const std::size_t row = static_cast<std::size_t>(y) * W;
        std::uint8_t* rgb = out != nullptr ? &out->rgb[3 * row] : own.data();
        const std::uint8_t* was = original.rgb.empty() ? grey.data() : &original.rgb[3 * row];
        // Apart: e = clamp(Y + term, 0, 255) - original over pixels
        // [x0, x1), channel by channel, in 16-bit lanes (Y + term lies in
        // -227..482, e in -255..255), e^2 summed in pairs into 32 bits, in pieces of
        // 4096 samples (at most 4096 x 255^2 < 2^31). With keep, the pixels
        // whose keep is 0 (flat, their error known) count 0.
        auto compareApart = [&](std::size_t x0, std::size_t x1, const std::int16_t* keep) {
            for (std::size_t k = 0; k < 3; ++k) {
                const std::int16_t* t = pixelTerms[k].data();
                const std::uint8_t* channel = (*channels)[k] + row;
                for (std::size_t from = x0; from < x1; from += 4096) {
                    const std::size_t to = std::min(x1, from + 4096);
                    std::int32_t part = 0;
                    std::int16_t most = 0;
                    for (std::size_t x = from; x < to; ++x) {
                        const auto sum = static_cast<std::int16_t>(std::int16_t{luma[x]} + t[x]);
                        const std::int16_t rebuilt = std::clamp<std::int16_t>(sum, 0, 255);
                        auto e = static_cast<std::int16_t>(rebuilt - std::int16_t{channel[x]});
                        if (keep != nullptr) e = static_cast<std::int16_t>(e & keep[x]);
                        part += e * e;
                        most = std::max(most, static_cast<std::int16_t>(e < 0 ? -e : e));
                    }
                    squared += static_cast<std::uint64_t>(part);
                    largest = std::max(largest, int{most});
                }
            }
        };
        // Pixels [x0, x1) of the row converted and compared: the original's
        // R, G, B (a grey file's grey three times), then sum (rebuilt -
        // original)^2 and max |rebuilt - original|, in pieces of 4096
        // samples, whose sum of 255^2 at most fits 32 bits: 32-bit lanes.
        auto convert = [&](std::size_t x0, std::size_t x1) {
            if (apart) {
                compareApart(x0, x1, nullptr);
                return;
            }
            if (newChroma) {
                std::int16_t* t = terms.data();
                for (std::size_t x = x0; x < x1; ++x)
                    for (std::size_t k = 0; k < 3; ++k) t[3 * x + k] = sampleTerms[k][x >> hs];
            }
            std::int16_t* l3 = luma3.data();
            for (std::size_t x = x0; x < x1; ++x) l3[3 * x] = l3[3 * x + 1] = l3[3 * x + 2] = luma[x];
            const std::int16_t* t = terms.data();
            for (std::size_t i = 3 * x0; i < 3 * x1; ++i)
                rgb[i] = static_cast<std::uint8_t>(std::clamp<std::int16_t>(static_cast<std::int16_t>(l3[i] + t[i]), 0, 255));
            if (original.rgb.empty())
                for (std::size_t x = x0; x < x1; ++x) grey[3 * x] = grey[3 * x + 1] = grey[3 * x + 2] = original.pixels[row + x];
            for (std::size_t from = 3 * x0; from < 3 * x1; from += 4096) {
                const std::size_t to = std::min(3 * x1, from + 4096);
                std::uint32_t part = 0;
                int most = 0;
                for (std::size_t i = from; i < to; ++i) {
                    const int d = std::abs(int{rgb[i]} - int{was[i]});
                    part += static_cast<std::uint32_t>(d * d);
                    most = std::max(most, d);
                }
                squared += part;
                largest = std::max(largest, most);
            }
        };
        if (flat == nullptr) {
            convert(0, W);
            continue;
        }
        const std::array<int, 3>* colours = &colourOf[static_cast<std::size_t>(((y - begin) >> 3) * blocksX)];
        if (apart) {
            // The whole row in one loop, the flat blocks' pixels masked
            // out: runs between flat blocks are short at coarse steps, and
            // each would pay a loop's start and end.
            if (y == begin || ((y - begin) & 7) == 0)
                for (int bx = 0; bx < blocksX; ++bx)
                    std::fill_n(&keep[static_cast<std::size_t>(bx) * 8], 8, static_cast<std::int16_t>(colours[bx][0] >= 0 ? 0 : -1));
            compareApart(0, W, keep.data());
            continue;
        }
        // Runs of blocks not flat converted; the flat ones' colour kept.
        for (int bx = 0; bx < blocksX;) {
            int next = bx + 1;
            const bool isFlat = colours[bx][0] >= 0;
            while (next < blocksX && (colours[next][0] >= 0) == isFlat) ++next;
            const std::size_t x0 = static_cast<std::size_t>(bx) * 8, x1 = std::min(W, static_cast<std::size_t>(next) * 8);
            if (!isFlat)
                convert(x0, x1);
            else if (out != nullptr)
                for (std::size_t x = x0; x < x1; ++x)
                    for (std::size_t k = 0; k < 3; ++k) rgb[3 * x + k] = static_cast<std::uint8_t>(colours[x / 8][k]);
            bx = next;
        }
    }
    RgbError e;
    e.squared = squared;
    e.largest = largest;
    return e;
}

// The error over the R, G, B samples of pixels [begin, end).
RgbError errorOf(const Picture& original, const Picture& rebuilt, std::size_t begin, std::size_t end) {
    RgbError e;
    if (rebuilt.rgb.empty()) {  // grey against grey
        for (std::size_t i = begin; i < end; ++i) {
            const int d = std::abs(int{rebuilt.pixels[i]} - int{original.pixels[i]});
            e.squared += static_cast<std::uint64_t>(d * d);
            e.largest = std::max(e.largest, d);
        }
        return e;
    }
    for (std::size_t i = begin; i < end; ++i)
        for (int c = 0; c < 3; ++c) {
            const int was = original.rgb.empty() ? original.pixels[i] : original.rgb[3 * i + c];
            const int d = std::abs(int{rebuilt.rgb[3 * i + c]} - was);
            e.squared += static_cast<std::uint64_t>(d * d);
            e.largest = std::max(e.largest, d);
        }
    return e;
}

RgbError sum(const std::vector<RgbError>& parts) {
    RgbError total;
    for (const RgbError& e : parts) {
        total.squared += e.squared;
        total.largest = std::max(total.largest, e.largest);
    }
    return total;
}

Picture rgbPicture(int w, int h) {
    Picture out;
    out.width = w;
    out.height = h;
    out.rgb.resize(static_cast<std::size_t>(w) * h * 3);
    out.colour = true;
    return out;
}

}  // namespace

Planes planesOf(const Picture& picture, Sampling s, int threads) {
    Planes p = allocatedPlanes(picture.width, picture.height, s);
    byRows(p.cb.height, threads, [&](int begin, int end) { fillPlaneRows(picture, s, p, begin, end); });
    return p;
}

Picture pictureFromPlanes(const Picture& yPlane, const Picture& cbPlane, const Picture& crPlane, Sampling s,
                          int threads) {
    Picture out = rgbPicture(yPlane.width, yPlane.height);
    byRows(out.height, threads, [&](int begin, int end) { rebuildRows(yPlane, cbPlane, crPlane, s, out, begin, end); });
    return out;
}

std::array<Component, 3> componentsOf(const Planes& planes, Sampling s) {
    Component y;
    y.h = lumaH(s);
    y.v = lumaV(s);
    const Grid mcus = mcuGridOf(planes.y.width, planes.y.height, y.h, y.v);
    y.mcusX = mcus.blocksX;
    y.mcusY = mcus.blocksY;
    Component c;
    c.tables = Tables::chrominance;
    c.mcusX = y.mcusX;
    c.mcusY = y.mcusY;
    return {y, c, c};
}

RgbError rgbError(const Picture& original, const Picture& rebuilt, int threads) {
    const std::size_t parts = static_cast<std::size_t>(std::max(1, threads));
    std::vector<RgbError> part(parts);
    const std::size_t pixels = static_cast<std::size_t>(original.width) * original.height;
    parallelFor(parts, threads,
                [&](std::size_t k) { part[k] = errorOf(original, rebuilt, pixels * k / parts, pixels * (k + 1) / parts); });
    return sum(part);
}

RgbError rgbErrorOfPlanes(const Picture& original, const Picture& y, const Picture& cb, const Picture& cr, Sampling s,
                          int threads) {
    const int rows = original.height, vs = lumaV(s) - 1;
    const std::size_t parts = static_cast<std::size_t>(std::clamp(threads, 1, std::max(1, rows)));
    std::vector<RgbError> part(parts);
    parallelFor(parts, threads, [&](std::size_t k) {
        const int begin = static_cast<int>(static_cast<std::size_t>(rows) * k / parts),
                  end = static_cast<int>(static_cast<std::size_t>(rows) * (k + 1) / parts);
        if (begin == end) return;
        const std::size_t chromaRow = static_cast<std::size_t>(begin >> vs) * static_cast<std::size_t>(cb.width);
        part[k] = rowsErrorOf(original, &y.pixels[static_cast<std::size_t>(begin) * static_cast<std::size_t>(y.width)],
                              &cb.pixels[chromaRow], &cr.pixels[chromaRow], cb.width, s, begin, end, nullptr);
    });
    return sum(part);
}

double rgbPsnr(const RgbError& e, const Picture& picture, bool grey) {
    if (e.squared == 0) return -1;
    const double mse = static_cast<double>(e.squared) / ((grey ? 1.0 : 3.0) * static_cast<double>(picture.width) *
                                                         static_cast<double>(picture.height));
    return 10.0 * decimalLog(255.0 * 255.0 / mse);
}

Picture colourErrorPicture(const Picture& original, const Picture& rebuilt, int gain) {
    Picture e = rebuilt;
    for (std::size_t i = 0; i < e.rgb.size(); ++i) {
        const int was = original.rgb.empty() ? original.pixels[i / 3] : original.rgb[i];
        e.rgb[i] = static_cast<std::uint8_t>(std::clamp(128 + gain * (int{rebuilt.rgb[i]} - was), 0, 255));
    }
    return e;
}

std::array<Grid, 3> planeGridsOf(int w, int h, Sampling s) {
    const Grid chroma = gridOfSize(chromaWidth(w, s), chromaHeight(h, s));
    return {gridOfSize(w, h), chroma, chroma};
}

ColourCoded colourCodedFor(const Picture& picture, Sampling s) {
    ColourCoded c;
    c.sampling = s;
    c.planes = allocatedPlanes(picture.width, picture.height, s);
    c.components = componentsOf(c.planes, s);
    for (int k = 0; k < 3; ++k) c.coded[k] = codedFor(c.planes[k]);
    c.rebuilt = rgbPicture(picture.width, picture.height);
    return c;
}

ColourCoded codeColour(const Picture& picture, Sampling s, const std::array<Block, 2>& quant, int threads,
                       Progress* progress) {
    ColourCoded c = colourCodedFor(picture, s);
    codeColourInto(c, picture, quant, threads, progress, {});
    return c;
}

void codeColourInto(ColourCoded& c, const Picture& picture, const std::array<Block, 2>& quant, int threads,
                    Progress* progress, const std::function<void(std::size_t)>& rowDone) {
    const Sampling s = c.sampling;
    // One MCU row per task, all of it: the planes' rows, its Y block rows
    // and its Cb and Cr block row, the picture's rows rebuilt from them and
    // their error. Each component's rows' measures are added in row order.
    const Component& y = c.components[0];
    const int mcuRows = y.mcusY, v = y.v;
    std::array<std::vector<Stats>, 3> rows;
    for (int k = 0; k < 3; ++k) rows[k].resize(static_cast<std::size_t>(c.coded[k].grid.blocksY));
    std::vector<RgbError> errors(static_cast<std::size_t>(mcuRows));
    const std::size_t blocksPerMcuRow =
        static_cast<std::size_t>(c.coded[0].grid.blocksX) * v + 2 * static_cast<std::size_t>(c.coded[1].grid.blocksX);
    parallelFor(
        static_cast<std::size_t>(mcuRows), threads,
        [&](std::size_t m) {
            const int mr = static_cast<int>(m);
            fillPlaneRows(picture, s, c.planes, std::min(8 * mr, c.planes.cb.height),
                          std::min(8 * mr + 8, c.planes.cb.height));
            for (int by = mr * v; by < std::min(mr * v + v, c.coded[0].grid.blocksY); ++by)
                rows[0][static_cast<std::size_t>(by)] = codeRow(c.coded[0], c.planes.y, quant[0], by);
            for (int k = 1; k < 3; ++k)
                rows[k][m] = codeRow(c.coded[k], c.planes[k], quant[1], mr);
            const int top = std::min(8 * v * mr, picture.height), bottom = std::min(8 * v * (mr + 1), picture.height);
            rebuildRows(c.coded[0].rebuilt, c.coded[1].rebuilt, c.coded[2].rebuilt, s, c.rebuilt, top, bottom);
            const std::size_t w = static_cast<std::size_t>(picture.width);
            errors[m] = errorOf(picture, c.rebuilt, top * w, bottom * w);
            if (rowDone) rowDone(m);
        },
        progress, blocksPerMcuRow);
    for (int k = 0; k < 3; ++k) finishCoded(c.coded[k], rows[k], quant[k == 0 ? 0 : 1], c.components[k]);
    c.error = sum(errors);
}

namespace {

// Channel k of the picture (its grey for a grey picture) as a plane.
Picture channelOf(const Picture& picture, std::size_t k) {
    Picture channel = planeOf(picture.width, picture.height);
    if (picture.rgb.empty()) {
        channel.pixels = picture.pixels;
    } else {
        for (std::size_t i = 0; i < channel.pixels.size(); ++i) channel.pixels[i] = picture.rgb[3 * i + k];
    }
    return channel;
}

void addMoments(const Picture& channel, std::size_t k, int threads, std::vector<RgbMoments>& all) {
    const std::vector<BlockMoments> m = blockMoments(channel, threads);
    for (std::size_t b = 0; b < all.size(); ++b) all[b].channels[k] = m[b];
}

}  // namespace

ColourSums colourSums(const Picture& picture, Sampling s, int threads, Progress* progress) {
    ColourSums c;
    c.sampling = s;
    c.planes = planesOf(picture, s, threads);
    c.components = componentsOf(c.planes, s);
    for (int k = 0; k < 3; ++k) {
        c.sums[k] = pictureSums(c.planes[k], threads, progress);
        c.moments[static_cast<std::size_t>(k)] = blockMoments(c.planes[k], threads);
    }
    c.rgb.resize(gridOf(picture).blocks());
    for (std::size_t k = 0; k < 3; ++k) {
        Picture channel = channelOf(picture, k);
        addMoments(channel, k, threads, c.rgb);
        if (!picture.rgb.empty()) c.channels[k] = std::move(channel.pixels);
    }
    return c;
}

std::uint64_t ColourSums::bytes() const {
    std::uint64_t n = rgb.size() * sizeof(RgbMoments) + channels[0].size() + channels[1].size() + channels[2].size();
    for (int k = 0; k < 3; ++k)
        n += sums[k].size() * sizeof(double) + planes[k].pixels.size() +
             moments[static_cast<std::size_t>(k)].size() * sizeof(BlockMoments);
    return n;
}

namespace {

// As the coding does it, one MCU row per task, for each pair of tables:
// its Y block rows and its Cb and Cr block row from the sums, rebuilt into
// strips of the task's own (the rebuilt planes are never whole), then the
// picture's rows from them and their error. The row's sums and pixels,
// read once from memory, serve every pair (a sweep of a large picture
// waits for memory, not arithmetic). With a single pair, the rebuilt
// R, G, B picture too when rebuiltPicture is set.
std::vector<ColourStats> colourStatsFromSumsAll(const Picture& picture, const ColourSums& sums,
                                                const std::vector<std::array<Block, 2>>& quants, int threads,
                                                Progress* progress, Picture* rebuiltPicture) {
    const Component& y = sums.components[0];
    const int mcuRows = y.mcusY, v = y.v;
    const std::size_t n = quants.size();
    std::array<Grid, 3> grids;
    // For each pair: each component's rows' measures, each block's DC.
    std::vector<std::array<std::vector<Stats>, 3>> rows(n);
    std::vector<std::array<std::vector<std::int16_t>, 3>> dcs(n);
    for (int k = 0; k < 3; ++k) {
        grids[k] = gridOf(sums.planes[k]);
        for (std::size_t t = 0; t < n; ++t) {
            rows[t][k].resize(static_cast<std::size_t>(grids[k].blocksY));
            dcs[t][k].resize(grids[k].blocks());
        }
    }
    if (rebuiltPicture != nullptr) *rebuiltPicture = rgbPicture(picture.width, picture.height);
    std::vector<std::vector<RgbError>> errors(n, std::vector<RgbError>(static_cast<std::size_t>(mcuRows)));
    const std::size_t blocksPerMcuRow =
        static_cast<std::size_t>(grids[0].blocksX) * v + 2 * static_cast<std::size_t>(grids[1].blocksX);
    // The original's R, G, B apart (a grey picture's grey three times).
    std::array<const std::uint8_t*, 3> channels;
    for (std::size_t k = 0; k < 3; ++k)
        channels[k] = picture.rgb.empty() ? picture.pixels.data() : sums.channels[k].data();
    const bool apart = picture.rgb.empty() || !sums.channels[0].empty();
    // Each pair's steps, and the batch's floors for Y and for Cb and Cr (batchFloors).
    std::vector<std::array<QuantSteps, 2>> steps;
    std::array<std::vector<QuantSteps>, 2> each;
    for (const std::array<Block, 2>& quant : quants) {
        steps.push_back({quantSteps(quant[0]), quantSteps(quant[1])});
        for (std::size_t k = 0; k < 2; ++k) each[k].push_back(steps.back()[k]);
    }
    const std::array<std::vector<std::array<double, 64>>, 2> floors{batchFloors(each[0]), batchFloors(each[1])};
    auto moments = [&](int k) {
        const auto& m = sums.moments[static_cast<std::size_t>(k)];
        return m.empty() ? nullptr : m.data();
    };
    const ThreadTermsReleased released;
    parallelFor(
        static_cast<std::size_t>(mcuRows), threads,
        [&](std::size_t m) {
            const int mr = static_cast<int>(m);
            std::array<Picture, 3> strip;
            for (int k = 0; k < 3; ++k) strip[k] = planeOf(sums.planes[k].width, 8 * (k == 0 ? v : 1));
            // Each block's flat value (or -1).
            std::array<std::vector<std::int16_t>, 3> flat;
            flat[0].resize(static_cast<std::size_t>(grids[0].blocksX) * static_cast<std::size_t>(v));
            const int top = std::min(8 * v * mr, picture.height), bottom = std::min(8 * v * (mr + 1), picture.height);
            // The terms of the task's block rows, once for every pair, in
            // the thread's own room (threadTerms).
            std::array<std::vector<RowTerms>*, 3> own{&threadTerms(0), &threadTerms(1), &threadTerms(2)};
            auto terms = [&](int k) -> std::vector<RowTerms>& { return *own[static_cast<std::size_t>(k)]; };
            for (int k = 0; k < 3; ++k) {
                const int first = k == 0 ? mr * v : mr, last = k == 0 ? std::min(mr * v + v, grids[0].blocksY)
                                                                      : std::min(mr + 1, grids[k].blocksY);
                terms(k).resize(static_cast<std::size_t>(std::max(0, last - first)));
                for (int by = first; by < last; ++by)
                    rowTerms(sums.sums[k], grids[k], by, floors[k == 0 ? 0 : 1][0].data(),
                             terms(k)[static_cast<std::size_t>(by - first)]);
            }
            for (std::size_t t = 0; t < n; ++t) {
                const std::array<Block, 2>& quant = quants[t];
                for (int by = mr * v; by < std::min(mr * v + v, grids[0].blocksY); ++by)
                    rows[t][0][static_cast<std::size_t>(by)] = rowFromTerms(
                        sums.planes[0], terms(0)[static_cast<std::size_t>(by - mr * v)], quant[0], steps[t][0], by,
                        dcs[t][0].data(), &strip[0], 8 * v * mr, moments(0),
                        &flat[0][static_cast<std::size_t>(by - mr * v) * static_cast<std::size_t>(grids[0].blocksX)]);
                for (int k = 1; k < 3; ++k) {
                    flat[k].assign(static_cast<std::size_t>(grids[k].blocksX), -1);
                    if (mr < grids[k].blocksY)
                        rows[t][k][m] = rowFromTerms(sums.planes[k], terms(k)[0], quant[1], steps[t][1], mr,
                                                     dcs[t][k].data(), &strip[k], 8 * mr, moments(k), flat[k].data());
                }
                FlatStrip flatStrip{flat[0].data(), grids[0].blocksX, mr * v, flat[1].data(), flat[2].data(), sums.rgb.data()};
                errors[t][m] = rowsErrorOf(picture, strip[0].pixels.data(), strip[1].pixels.data(),
                                           strip[2].pixels.data(), strip[1].width, sums.sampling, top, bottom,
                                           rebuiltPicture, sums.rgb.empty() ? nullptr : &flatStrip,
                                           apart ? &channels : nullptr);
                narrowForNext(terms(0), floors[0], t);
                for (int k = 1; k < 3; ++k) narrowForNext(terms(k), floors[1], t);
            }
        },
        progress, blocksPerMcuRow * n);
    // Each pair's and component's totals, the DC chains among them, side by side.
    std::vector<ColourStats> out(n);
    parallelFor(3 * n, threads, [&](std::size_t i) {
        const std::size_t t = i / 3;
        const int k = static_cast<int>(i % 3);
        out[t].components[k] = totalOf(rows[t][k], dcs[t][k], grids[k], quants[t][k == 0 ? 0 : 1], sums.components[k]);
    });
    for (std::size_t t = 0; t < n; ++t) out[t].error = sum(errors[t]);
    return out;
}

}  // namespace

ColourStats colourStatsFromSums(const Picture& picture, const ColourSums& sums, const std::array<Block, 2>& quant,
                                int threads, Progress* progress, Picture* rebuiltPicture) {
    return colourStatsFromSumsAll(picture, sums, {quant}, threads, progress, rebuiltPicture)[0];
}

std::vector<ColourStats> colourStatsFromSumsEach(const Picture& picture, const ColourSums& sums,
                                                 const std::vector<std::array<Block, 2>>& quants, int threads,
                                                 Progress* progress) {
    return colourStatsFromSumsAll(picture, sums, quants, threads, progress, nullptr);
}
