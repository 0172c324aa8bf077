// Colour conversion, subsampling, rebuilding and the colour error
// (colour.h), in integers only.
#include "colour.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "ieeemath.h"
#include "lanes.h"
#include "parallel.h"

namespace {

const char* const samplingNames[] = {"444", "422", "420", "440", "411", "410"};

}  // namespace

const std::array<Sampling, 6>& namedSamplings() {
    static const std::array<Sampling, 6> all = {Sampling::s444, Sampling::s422, Sampling::s420,
                                                Sampling::s440, Sampling::s411, Sampling::s410};
    return all;
}

std::string samplingName(Sampling s) {
    for (std::size_t k = 0; k < namedSamplings().size(); ++k)
        if (namedSamplings()[k] == s) return samplingNames[k];
    return std::to_string(s.h) + "x" + std::to_string(s.v);
}

std::optional<Sampling> samplingFromName(const std::string& name) {
    for (std::size_t k = 0; k < namedSamplings().size(); ++k)
        if (name == samplingNames[k]) return namedSamplings()[k];
    return std::nullopt;
}

int lumaH(Sampling s) { return s.h; }
int lumaV(Sampling s) { return s.v; }
int factorShift(int factor) { return factor >= 4 ? 2 : factor >= 2 ? 1 : 0; }

std::pair<int, int> planeSubsampling(int k, Sampling s) { return k == 0 ? std::pair{1, 1} : std::pair{s.h, s.v}; }

int chromaWidth(int w, Sampling s) { return (w + s.h - 1) / s.h; }
int chromaHeight(int h, Sampling s) { return (h + s.v - 1) / s.v; }

namespace {

// Cb and Cr of 8-bit R, G, B; the sums lie in 65535 .. 16777215: 0..255
// after the shift.
std::uint8_t cbOf(std::int32_t R, std::int32_t G, std::int32_t B) {
    return static_cast<std::uint8_t>((-11059 * R - 21709 * G + 32768 * B + 8388608 + 32767) >> 16);
}
std::uint8_t crOf(std::int32_t R, std::int32_t G, std::int32_t B) {
    return static_cast<std::uint8_t>((32768 * R - 27439 * G - 5329 * B + 8388608 + 32767) >> 16);
}

}  // namespace

void rgbToYcc(unsigned r, unsigned g, unsigned b, std::uint8_t& y, std::uint8_t& cb, std::uint8_t& cr) {
    const auto R = static_cast<std::int32_t>(r), G = static_cast<std::int32_t>(g), B = static_cast<std::int32_t>(b);
    y = greyOf(r, g, b);
    cb = cbOf(R, G, B);
    cr = crOf(R, G, B);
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

Planes planeShapes(int w, int h, Sampling s) {
    Planes p;
    p.y.width = w;
    p.y.height = h;
    for (Picture* c : {&p.cb, &p.cr}) {
        c->width = chromaWidth(w, s);
        c->height = chromaHeight(h, s);
    }
    return p;
}

Planes allocatedPlanes(int w, int h, Sampling s) {
    Planes p = planeShapes(w, h, s);
    p.cb = greyPictureOf(p.cb.width, p.cb.height);
    p.cr = greyPictureOf(p.cr.width, p.cr.height);
    return p;
}

namespace {

// One chroma row's samples: each the mean of its H x V box of the
// full-size rows (stride apart), (sum + H V / 2) >> log2(H V); the box's
// size known to the compiler, as the loop over a row is most of the
// subsampling's time.
template <int H, int V>
void boxMeansOf(const std::uint8_t* full, std::size_t stride, int cw, std::uint8_t* out) {
    constexpr int shift = (H == 4 ? 2 : H == 2 ? 1 : 0) + (V == 4 ? 2 : V == 2 ? 1 : 0);
    for (int x = 0; x < cw; ++x) {
        int sum = H * V / 2;
        for (int r = 0; r < V; ++r)
            for (int i = 0; i < H; ++i) sum += full[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(H * x + i)];
        out[x] = static_cast<std::uint8_t>(sum >> shift);
    }
}

void boxMeans(Sampling s, const std::uint8_t* full, std::size_t stride, int cw, std::uint8_t* out) {
    switch (s.h * 10 + s.v) {
        case 11: return boxMeansOf<1, 1>(full, stride, cw, out);
        case 21: return boxMeansOf<2, 1>(full, stride, cw, out);
        case 22: return boxMeansOf<2, 2>(full, stride, cw, out);
        case 12: return boxMeansOf<1, 2>(full, stride, cw, out);
        case 41: return boxMeansOf<4, 1>(full, stride, cw, out);
        case 42: return boxMeansOf<4, 2>(full, stride, cw, out);
        case 14: return boxMeansOf<1, 4>(full, stride, cw, out);
        case 24: return boxMeansOf<2, 4>(full, stride, cw, out);
        default: return;  // no other factors (colour.h)
    }
}

// Cb and Cr of a row of n R, G, B pixels, as rgbToYcc gives them; one
// loop of integer sums, in vector lanes.
DCTIMAGE_CLONES void chromaOfRow(const std::uint8_t* rgb, std::size_t n, std::uint8_t* cb, std::uint8_t* cr) {
    for (std::size_t x = 0; x < n; ++x) {
        const std::int32_t R = rgb[3 * x], G = rgb[3 * x + 1], B = rgb[3 * x + 2];
        cb[x] = cbOf(R, G, B);
        cr[x] = crOf(R, G, B);
    }
}

}  // namespace

// Chroma rows [begin, end) of the planes: for each chroma row, the
// full-size Cb and Cr of the v picture rows it comes from (the last column
// repeated to a multiple of h, the last row to a multiple of v), then each
// h x v box summed as the header says. A grey file has Cb = Cr = 128.
void fillPlaneRows(const Picture& picture, Sampling s, Planes& p, int begin, int end, int outTop) {
    const int w = picture.width, cw = p.cb.width, rowsPer = lumaV(s), across = lumaH(s);
    const std::size_t stride = static_cast<std::size_t>(cw) * across;
    std::vector<std::uint8_t> cb(static_cast<std::size_t>(rowsPer) * stride), cr(static_cast<std::size_t>(rowsPer) * stride);
    for (int cy = begin; cy < end; ++cy) {
        std::uint8_t* outB = &p.cb.pixels[static_cast<std::size_t>(cy - outTop) * cw];
        std::uint8_t* outR = &p.cr.pixels[static_cast<std::size_t>(cy - outTop) * cw];
        for (int r = 0; r < rowsPer; ++r) {
            const int y = std::min(cy * rowsPer + r, picture.height - 1);
            const std::size_t row = static_cast<std::size_t>(y) * w;
            if (picture.rgb.empty()) continue;
            chromaOfRow(&picture.rgb[3 * row], static_cast<std::size_t>(w), &cb[r * stride], &cr[r * stride]);
            // The last column repeated to the row's stride.
            std::fill(&cb[r * stride + w], &cb[r * stride] + stride, cb[r * stride + w - 1]);
            std::fill(&cr[r * stride + w], &cr[r * stride] + stride, cr[r * stride + w - 1]);
        }
        if (picture.rgb.empty()) {
            std::fill(outB, outB + cw, 128);
            std::fill(outR, outR + cw, 128);
            continue;
        }
        boxMeans(s, cb.data(), stride, cw, outB);
        boxMeans(s, cr.data(), stride, cw, outR);
    }
}

namespace {

// The colours of the blocks flat in R, G, B among rows [begin, end) of a
// picture w pixels wide (-1, -1, -1: not flat), blocksX = ceil(w / 8) a
// block row, their error added to e from their moments.
std::vector<std::array<int, 3>> flatColours(const FlatStrip& flat, Sampling s, int w, int begin, int end, FrameError& e) {
    const int hs = factorShift(s.h);
    const int blockRows = (end - begin + 7) / 8, blocksX = (w + 7) / 8;
    std::vector<std::array<int, 3>> colourOf(static_cast<std::size_t>(blockRows * blocksX), std::array<int, 3>{-1, -1, -1});
    for (int r = 0; r < blockRows; ++r)
        for (int bx = 0; bx < blocksX; ++bx) {
            const int yv = flat.y[r * flat.yBlocksX + bx], cb = flat.cb[bx >> hs], cr = flat.cr[bx >> hs];
            if (yv < 0 || cb < 0 || cr < 0) continue;
            int t[3];
            chromaTerms(cb, cr, t);
            const RgbMoments& m =
                flat.moments[static_cast<std::size_t>(flat.top + r) * static_cast<std::size_t>(blocksX) + static_cast<std::size_t>(bx)];
            std::array<int, 3>& c = colourOf[static_cast<std::size_t>(r * blocksX + bx)];
            for (std::size_t k = 0; k < 3; ++k) {
                c[k] = std::clamp(yv + t[k], 0, 255);
                e.squared += flatSquaredError(m.channels[k], c[k]);
                e.largest = std::max(e.largest, flatLargestError(m.channels[k], c[k]));
            }
        }
    return colourOf;
}

// The chroma terms of yccToRgb for each sample of a chroma row, side by
// side: terms[k][x] for sample x (a loop in vector lanes); each within
// +-227, and so each sum Y + term, in 16 bits.
void chromaRowTerms(const std::uint8_t* cb, const std::uint8_t* cr, int chromaWidth,
                    std::array<std::vector<std::int16_t>, 3>& terms) {
    for (auto& k : terms) k.resize(static_cast<std::size_t>(chromaWidth));
    for (std::size_t x = 0; x < static_cast<std::size_t>(chromaWidth); ++x) {
        int made[3];
        chromaTerms(cb[x], cr[x], made);
        for (std::size_t k = 0; k < 3; ++k) terms[k][x] = static_cast<std::int16_t>(made[k]);
    }
}

// Whether picture row y, of rows from begin, is the first of its chroma
// row (whose first row is then at ((y >> vs) - (begin >> vs)) in the
// chroma rows given): the terms change there.
bool startsChromaRow(int y, int begin, int vs) { return y == begin || ((y >> vs) != ((y - 1) >> vs)); }

std::size_t chromaRowAt(int y, int begin, int vs, int chromaWidth) {
    return static_cast<std::size_t>((y >> vs) - (begin >> vs)) * static_cast<std::size_t>(chromaWidth);
}

// Pixels [x0, x1) of a row in R, G, B = clamp(Y + term, 0, 255), each sum
// within 16 bits: where the row starts a chroma row, its chroma samples'
// terms first spread to its pixels (terms[3 x + k], kept for the rows
// after); the row's Y three times over (luma3); then one flat loop over
// the samples, in vector lanes (inlined in each caller's target clones).
[[gnu::always_inline]] inline void rgbRow(const std::uint8_t* luma, const std::array<std::vector<std::int16_t>, 3>& sampleTerms,
                                          int hs, bool newChroma, std::size_t x0, std::size_t x1, std::int16_t* terms,
                                          std::int16_t* luma3, std::uint8_t* rgb) {
    if (newChroma)
        for (std::size_t x = x0; x < x1; ++x)
            for (std::size_t k = 0; k < 3; ++k) terms[3 * x + k] = sampleTerms[k][x >> hs];
    for (std::size_t x = x0; x < x1; ++x) luma3[3 * x] = luma3[3 * x + 1] = luma3[3 * x + 2] = luma[x];
    for (std::size_t i = 3 * x0; i < 3 * x1; ++i)
        rgb[i] = static_cast<std::uint8_t>(std::clamp<std::int16_t>(static_cast<std::int16_t>(luma3[i] + terms[i]), 0, 255));
}

}  // namespace

// Rows [begin, end) of the picture from the planes: yccToRgb of each
// pixel, a row at a time (rgbRow), each chroma row's terms made once.
DCTIMAGE_CLONES void rebuildRows(const Picture& yPlane, const Picture& cbPlane, const Picture& crPlane, Sampling s,
                                 Picture& out, int begin, int end) {
    const int hs = factorShift(s.h), vs = factorShift(s.v);  // shifts: x >> hs is the chroma column
    const std::size_t W = static_cast<std::size_t>(out.width), samples = 3 * W;
    std::vector<std::int16_t> terms(samples), luma3(samples);
    std::array<std::vector<std::int16_t>, 3> sampleTerms;
    for (int y = begin; y < end; ++y) {
        const bool newChroma = startsChromaRow(y, begin, vs);
        if (newChroma) {
            const std::size_t c = static_cast<std::size_t>(y >> vs) * static_cast<std::size_t>(cbPlane.width);
            chromaRowTerms(&cbPlane.pixels[c], &crPlane.pixels[c], cbPlane.width, sampleTerms);
        }
        rgbRow(&yPlane.pixels[static_cast<std::size_t>(y) * W], sampleTerms, hs, newChroma, 0, W, terms.data(), luma3.data(),
               &out.rgb[static_cast<std::size_t>(y) * samples]);
    }
}

DCTIMAGE_CLONES FrameError rowsErrorKept(const Picture& original, const std::uint8_t* yRows, const std::uint8_t* cbRows,
                                         const std::uint8_t* crRows, int chromaWidth, Sampling s, int begin, int end,
                                         Picture* out, const FlatStrip* flat, int outTop) {
    const int hs = factorShift(s.h), vs = factorShift(s.v);
    const int w = original.width, blocksX = (w + 7) / 8;
    const std::size_t W = static_cast<std::size_t>(w), samples = 3 * W;
    FrameError e;
    const std::vector<std::array<int, 3>> colourOf =
        flat != nullptr ? flatColours(*flat, s, w, begin, end, e) : std::vector<std::array<int, 3>>{};
    // Each pixel's chroma terms, terms[3 x + k], spread from its chroma
    // sample's once per chroma row for the pixels converted (the same runs
    // for every row of a chroma row, which lies in one row of Y blocks);
    // with the row's Y three times over (luma3), the conversion is one
    // flat loop over the row's samples, in vector lanes.
    std::vector<std::int16_t> terms(samples), luma3(samples);
    std::array<std::vector<std::int16_t>, 3> sampleTerms;
    std::vector<std::uint8_t> own(out == nullptr ? samples : 0), grey(original.rgb.empty() ? samples : 0);
    for (int y = begin; y < end; ++y) {
        const std::uint8_t* luma = yRows + static_cast<std::size_t>(y - begin) * W;
        const bool newChroma = startsChromaRow(y, begin, vs);
        if (newChroma) {
            const std::size_t c = chromaRowAt(y, begin, vs, chromaWidth);
            chromaRowTerms(cbRows + c, crRows + c, chromaWidth, sampleTerms);
        }
        const std::size_t row = static_cast<std::size_t>(y) * W;
        std::uint8_t* rgb = out != nullptr ? &out->rgb[3 * static_cast<std::size_t>(y - outTop) * W] : own.data();
        const std::uint8_t* was = original.rgb.empty() ? grey.data() : &original.rgb[3 * row];
        // Pixels [x0, x1) of the row converted and compared: the original's
        // R, G, B (a grey file's grey three times), then sum (rebuilt -
        // original)^2 and max |rebuilt - original|, in pieces of 4096
        // samples, whose sum of 255^2 at most fits 32 bits: 32-bit lanes.
        auto convert = [&](std::size_t x0, std::size_t x1) {
            rgbRow(luma, sampleTerms, hs, newChroma, x0, x1, terms.data(), luma3.data(), rgb);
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
                e.squared += part;
                e.largest = std::max(e.largest, most);
            }
        };
        if (flat == nullptr) {
            convert(0, W);
            continue;
        }
        // Runs of blocks not flat converted; the flat ones' colour kept.
        const std::array<int, 3>* colours = &colourOf[static_cast<std::size_t>(((y - begin) >> 3) * blocksX)];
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
    return e;
}

DCTIMAGE_CLONES FrameError rowsErrorApart(const Picture& original, const std::uint8_t* yRows, const std::uint8_t* cbRows,
                                          const std::uint8_t* crRows, int chromaWidth, Sampling s, int begin, int end,
                                          const std::array<const std::uint8_t*, 3>& channels, const FlatStrip* flat) {
    const int hs = factorShift(s.h), vs = factorShift(s.v);
    const int w = original.width, blocksX = (w + 7) / 8;
    const std::size_t W = static_cast<std::size_t>(w);
    FrameError e;
    const std::vector<std::array<int, 3>> colourOf =
        flat != nullptr ? flatColours(*flat, s, w, begin, end, e) : std::vector<std::array<int, 3>>{};
    // pixelTerms[k][x], the term of pixel x in channel k, spread from its
    // chroma sample's once per chroma row.
    std::array<std::vector<std::int16_t>, 3> sampleTerms, pixelTerms;
    for (auto& k : pixelTerms) k.resize(W + 4);
    // The pixels whose error is counted: -1, or 0 in a flat block (its
    // error known from its moments).
    std::vector<std::int16_t> keep(flat != nullptr ? static_cast<std::size_t>(blocksX) * 8 : 0);
    for (int y = begin; y < end; ++y) {
        const std::uint8_t* luma = yRows + static_cast<std::size_t>(y - begin) * W;
        if (startsChromaRow(y, begin, vs)) {
            const std::size_t c = chromaRowAt(y, begin, vs, chromaWidth);
            chromaRowTerms(cbRows + c, crRows + c, chromaWidth, sampleTerms);
            for (std::size_t k = 0; k < 3; ++k) {
                std::int16_t* t = pixelTerms[k].data();
                const std::int16_t* from = sampleTerms[k].data();
                if (hs == 0)
                    std::copy_n(from, W, t);
                else  // each chroma sample over 2^hs pixels (the last may reach past the row)
                    for (std::size_t c = 0; c < static_cast<std::size_t>(chromaWidth); ++c)
                        std::fill_n(t + (c << hs), std::size_t{1} << hs, from[c]);
            }
        }
        // The whole row in one loop, the flat blocks' pixels masked out:
        // runs between flat blocks are short at coarse steps, and each
        // would pay a loop's start and end.
        if (flat != nullptr && (y == begin || ((y - begin) & 7) == 0)) {
            const std::array<int, 3>* colours = &colourOf[static_cast<std::size_t>(((y - begin) >> 3) * blocksX)];
            for (int bx = 0; bx < blocksX; ++bx)
                std::fill_n(&keep[static_cast<std::size_t>(bx) * 8], 8, static_cast<std::int16_t>(colours[bx][0] >= 0 ? 0 : -1));
        }
        const std::int16_t* kept = flat != nullptr ? keep.data() : nullptr;
        const std::size_t row = static_cast<std::size_t>(y) * W;
        // e = clamp(Y + term, 0, 255) - original, channel by channel, in
        // 16-bit lanes (Y + term lies in -227..482, e in -255..255), e^2
        // summed in pairs into 32 bits, in pieces of 4096 samples (at most
        // 4096 x 255^2 < 2^31); a pixel whose keep is 0 counts 0.
        for (std::size_t k = 0; k < 3; ++k) {
            const std::int16_t* t = pixelTerms[k].data();
            const std::uint8_t* channel = channels[k] + row;
            for (std::size_t from = 0; from < W; from += 4096) {
                const std::size_t to = std::min(W, from + 4096);
                std::int32_t part = 0;
                std::int16_t most = 0;
                for (std::size_t x = from; x < to; ++x) {
                    const auto sum = static_cast<std::int16_t>(std::int16_t{luma[x]} + t[x]);
                    const std::int16_t rebuilt = std::clamp<std::int16_t>(sum, 0, 255);
                    auto d = static_cast<std::int16_t>(rebuilt - std::int16_t{channel[x]});
                    if (kept != nullptr) d = static_cast<std::int16_t>(d & kept[x]);
                    part += d * d;
                    most = std::max(most, static_cast<std::int16_t>(d < 0 ? -d : d));
                }
                e.squared += static_cast<std::uint64_t>(part);
                e.largest = std::max(e.largest, int{most});
            }
        }
    }
    return e;
}

Planes planesOf(const Picture& picture, Sampling s, int threads) {
    Planes p = allocatedPlanes(picture.width, picture.height, s);
    byRows(p.cb.height, threads, [&](int begin, int end) { fillPlaneRows(picture, s, p, begin, end); });
    return p;
}

Picture pictureFromPlanes(const Picture& yPlane, const Picture& cbPlane, const Picture& crPlane, Sampling s,
                          int threads) {
    Picture out = rgbPictureOf(yPlane.width, yPlane.height);
    byRows(out.height, threads, [&](int begin, int end) { rebuildRows(yPlane, cbPlane, crPlane, s, out, begin, end); });
    return out;
}

std::array<Component, 3> componentsOf(int w, int h, Sampling s) {
    Component y;
    y.h = lumaH(s);
    y.v = lumaV(s);
    const Grid mcus = mcuGridOf(w, h, y.h, y.v);
    y.mcusX = mcus.blocksX;
    y.mcusY = mcus.blocksY;
    Component c;
    c.tables = Tables::chrominance;
    c.mcusX = y.mcusX;
    c.mcusY = y.mcusY;
    return {y, c, c};
}

FrameError rgbErrorOfPlanes(const Picture& original, const Picture& y, const Picture& cb, const Picture& cr, Sampling s,
                            int threads) {
    const int rows = original.height, vs = factorShift(s.v);
    const std::size_t parts = static_cast<std::size_t>(std::clamp(threads, 1, std::max(1, rows)));
    std::vector<FrameError> part(parts);
    parallelFor(parts, threads, [&](std::size_t k) {
        const int begin = static_cast<int>(static_cast<std::size_t>(rows) * k / parts),
                  end = static_cast<int>(static_cast<std::size_t>(rows) * (k + 1) / parts);
        if (begin == end) return;
        const std::size_t chromaRow = static_cast<std::size_t>(begin >> vs) * static_cast<std::size_t>(cb.width);
        part[k] = rowsErrorKept(original, &y.pixels[static_cast<std::size_t>(begin) * static_cast<std::size_t>(y.width)],
                                &cb.pixels[chromaRow], &cr.pixels[chromaRow], cb.width, s, begin, end, nullptr);
    });
    return totalError(part);
}

std::array<Grid, 3> planeGridsOf(int w, int h, Sampling s) {
    const Grid chroma = gridOfSize(chromaWidth(w, s), chromaHeight(h, s));
    return {gridOfSize(w, h), chroma, chroma};
}
