/*
 * Turns a picture into a luma plane and two chroma planes, at full or reduced chroma size, has
 * them coded or measured, and rebuilds RGB to find the error against the original. planesOf and
 * componentsOf prepare the planes and their block layout, and pictureFromPlanes goes back to RGB.
 * codeColour does the whole trip in one call. colourSums and colourStatsFromSums split it, so the
 * work that needs no quantisation table is done once and reused for several tables. Loops over
 * pixels are cut into ranges that don't overlap, so threads share no output.
 */
#include "colour.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "parallel.h"

std::string samplingName(Sampling s) { return s == Sampling::s444 ? "444" : s == Sampling::s422 ? "422" : "420"; }

// Exact match with samplingName's three strings; other text gives nullopt, for the caller to
// handle.
std::optional<Sampling> samplingFromName(const std::string& name) {
    if (name == "444") return Sampling::s444;
    if (name == "422") return Sampling::s422;
    if (name == "420") return Sampling::s420;
    return std::nullopt;
}

// Luma samples per chroma sample across and down: 2 and 1 for 4:2:2, 2 and 2 for 4:2:0.
int lumaH(Sampling s) { return s == Sampling::s444 ? 1 : 2; }
int lumaV(Sampling s) { return s == Sampling::s420 ? 2 : 1; }

// Rounded up, so an odd last column or row keeps a chroma sample: 5 wide gives 3.
int chromaWidth(int w, Sampling s) { return s == Sampling::s444 ? w : (w + 1) / 2; }
int chromaHeight(int h, Sampling s) { return s == Sampling::s420 ? (h + 1) / 2 : h; }

void rgbToYcc(unsigned r, unsigned g, unsigned b, std::uint8_t& y, std::uint8_t& cb, std::uint8_t& cr) {
    const auto R = static_cast<std::int32_t>(r), G = static_cast<std::int32_t>(g), B = static_cast<std::int32_t>(b);
    // The sums lie in 65535 .. 16777215 for 8-bit input: 0..255 after the shift.
    y = greyOf(r, g, b);
    // The weights add up to 0, so a grey gives 128. The rounding term is 32767, not 32768: pure
    // blue would otherwise reach 16777216, which shifts to 256 and wraps to 0 in eight bits.
    cb = static_cast<std::uint8_t>((-11059 * R - 21709 * G + 32768 * B + 8388608 + 32767) >> 16);
    cr = static_cast<std::uint8_t>((32768 * R - 27439 * G - 5329 * B + 8388608 + 32767) >> 16);
}

void yccToRgb(int y, int cb, int cr, std::uint8_t& r, std::uint8_t& g, std::uint8_t& b) {
    const int u = cb - 128, v = cr - 128;
    // >> of a negative int is an arithmetic shift (C++20): floor division by 65536.
    r = static_cast<std::uint8_t>(std::clamp(y + ((91881 * v + 32768) >> 16), 0, 255));
    // Extreme chroma overshoots, hence the clamp: y = 255 with cr = 255 gives red 255 + 178 = 433,
    // cut to 255.
    g = static_cast<std::uint8_t>(std::clamp(y + ((-22554 * u - 46802 * v + 32768) >> 16), 0, 255));
    b = static_cast<std::uint8_t>(std::clamp(y + ((116130 * u + 32768) >> 16), 0, 255));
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
    // At least one part even for zero rows, and no more parts than rows. 10 rows in 4 parts start
    // at 0, 2, 5 and 7: each part ends where the next begins.
    const std::size_t parts = static_cast<std::size_t>(std::clamp(threads, 1, std::max(1, rows)));
    parallelFor(parts, threads, [&](std::size_t k) {
        body(static_cast<int>(static_cast<std::size_t>(rows) * k / parts),
             static_cast<int>(static_cast<std::size_t>(rows) * (k + 1) / parts));
    });
}

Picture subsampledOn(const Picture& full, Sampling s, int threads) {
    if (s == Sampling::s444) return full;
    const int w = chromaWidth(full.width, s), h = chromaHeight(full.height, s);
    Picture out = planeOf(w, h);
    // Past the last column or row, the last one again (edge replication).
    auto at = [&full](int x, int y) { return unsigned{full.at(std::min(x, full.width - 1), std::min(y, full.height - 1))}; };
    byRows(h, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < w; ++x) {
                // Means rounded half up: 10 and 11 give 11 in 4:2:2; 10, 10, 11, 11 give (42 + 2)
                // >> 2 = 11 in 4:2:0.
                const unsigned v = s == Sampling::s422
                                       ? (at(2 * x, y) + at(2 * x + 1, y) + 1) >> 1
                                       : (at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) +
                                          at(2 * x + 1, 2 * y + 1) + 2) >> 2;
                out.pixels[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(v);
            }
    });
    return out;
}

}  // namespace

Picture subsampled(const Picture& full, Sampling s) { return subsampledOn(full, s, 1); }

// The picture's pixels must already hold its grey values, since they are taken as Y unchanged.
Planes planesOf(const Picture& picture, Sampling s, int threads) {
    Planes p;
    p.y = planeOf(picture.width, picture.height);
    std::copy(picture.pixels.begin(), picture.pixels.end(), p.y.pixels.begin());  // the grey rule is Y's
    const int cw = chromaWidth(picture.width, s), ch = chromaHeight(picture.height, s);
    // A grey picture gets flat chroma at 128, which yccToRgb turns back into r = g = b = y.
    if (picture.rgb.empty()) {
        p.cb = planeOf(cw, ch);
        std::fill(p.cb.pixels.begin(), p.cb.pixels.end(), 128);
        p.cr = p.cb;
        return p;
    }
    Picture cb = planeOf(picture.width, picture.height), cr = planeOf(picture.width, picture.height);
    byRows(picture.height, threads, [&](int begin, int end) {
        for (std::size_t i = static_cast<std::size_t>(begin) * picture.width;
             i < static_cast<std::size_t>(end) * picture.width; ++i) {
            // Discarded: Y was copied above.
            std::uint8_t y;
            rgbToYcc(picture.rgb[3 * i], picture.rgb[3 * i + 1], picture.rgb[3 * i + 2], y, cb.pixels[i], cr.pixels[i]);
        }
    });
    p.cb = subsampledOn(cb, s, threads);
    p.cr = subsampledOn(cr, s, threads);
    return p;
}

// Each chroma sample is repeated over the luma samples it covers, without interpolation. The
// planes must have the sizes planesOf gives for the same sampling, or x / hs and y / vs could run
// past the chroma planes. Fills rgb and leaves pixels alone.
Picture pictureFromPlanes(const Planes& planes, Sampling s, int threads) {
    Picture out;
    out.width = planes.y.width;
    out.height = planes.y.height;
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    out.colour = true;
    const int hs = lumaH(s), vs = lumaV(s);
    byRows(out.height, threads, [&](int begin, int end) {
        for (int y = begin; y < end; ++y)
            for (int x = 0; x < out.width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * out.width + x;
                yccToRgb(planes.y.at(x, y), planes.cb.at(x / hs, y / vs), planes.cr.at(x / hs, y / vs),
                         out.rgb[3 * i], out.rgb[3 * i + 1], out.rgb[3 * i + 2]);
            }
    });
    return out;
}

std::array<Component, 3> componentsOf(const Planes& planes, Sampling s) {
    const Grid g = gridOf(planes.y);
    Component y;
    y.h = lumaH(s);
    y.v = lumaV(s);
    // MCU counts round up: 5 luma blocks across with h = 2 make 3 MCUs. Chroma takes the same
    // counts, so the three components cover the same MCUs.
    y.mcusX = (g.blocksX + y.h - 1) / y.h;
    y.mcusY = (g.blocksY + y.v - 1) / y.v;
    Component c;
    c.tables = Tables::chrominance;
    c.mcusX = y.mcusX;
    c.mcusY = y.mcusY;
    return {y, c, c};
}

// The rebuilt picture must have rgb and the original's size. A grey original is compared with its
// one value in all three channels.
RgbError rgbError(const Picture& original, const Picture& rebuilt, int threads) {
    const int parts = std::max(1, threads);
    std::vector<RgbError> part(static_cast<std::size_t>(parts));
    const std::size_t pixels = static_cast<std::size_t>(original.width) * original.height;
    parallelFor(static_cast<std::size_t>(parts), threads, [&](std::size_t k) {
        RgbError e;
        for (std::size_t i = pixels * k / parts; i < pixels * (k + 1) / parts; ++i)
            for (int c = 0; c < 3; ++c) {
                const int was = original.rgb.empty() ? original.pixels[i] : original.rgb[3 * i + c];
                const int d = std::abs(int{rebuilt.rgb[3 * i + c]} - was);
                e.squared += static_cast<std::uint64_t>(d * d);
                e.largest = std::max(e.largest, d);
            }
        // Each part sums into its own local and stores it once. The sums are integers, so the
        // total doesn't depend on the number of threads.
        part[k] = e;
    });
    RgbError total;
    for (const RgbError& e : part) {
        total.squared += e.squared;
        total.largest = std::max(total.largest, e.largest);
    }
    return total;
}

double rgbPsnr(const RgbError& e, const Picture& picture) {
    // -1 stands for no error, where the ratio would be infinite. It can't be mistaken for a
    // result: the mean square is at most 255 * 255, so real values are 0 or more.
    if (e.squared == 0) return -1;
    // Three samples per pixel: if each is off by 1, the mean is 1 and the result about 48.13 dB.
    const double mse = static_cast<double>(e.squared) /
                       (3.0 * static_cast<double>(picture.width) * static_cast<double>(picture.height));
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

Picture colourErrorPicture(const Picture& original, const Picture& rebuilt, int gain) {
    Picture e = rebuilt;
    for (std::size_t i = 0; i < e.rgb.size(); ++i) {
        const int was = original.rgb.empty() ? original.pixels[i / 3] : original.rgb[i];
        // Mid-grey means no error. With gain 4, a sample 10 too high gives 168, and one 40 too low
        // gives -32, cut to 0.
        e.rgb[i] = static_cast<std::uint8_t>(std::clamp(128 + gain * (int{rebuilt.rgb[i]} - was), 0, 255));
    }
    return e;
}

// Luma uses quant[0], both chroma planes quant[1]. The error is taken in RGB against the original
// picture, so it includes what chroma subsampling and colour rounding lose, not just quantisation.
ColourCoded codeColour(const Picture& picture, Sampling s, const std::array<Block, 2>& quant, int threads,
                       Progress* progress) {
    ColourCoded c;
    c.sampling = s;
    c.planes = planesOf(picture, s, threads);
    c.components = componentsOf(c.planes, s);
    for (int k = 0; k < 3; ++k)
        c.coded[k] = codePicture(c.planes[k], quant[k == 0 ? 0 : 1], threads, progress, {}, c.components[k]);
    c.rebuilt = pictureFromPlanes({c.coded[0].rebuilt, c.coded[1].rebuilt, c.coded[2].rebuilt}, s, threads);
    c.error = rgbError(picture, c.rebuilt, threads);
    return c;
}

ColourSums colourSums(const Picture& picture, Sampling s, int threads, Progress* progress) {
    ColourSums c;
    c.sampling = s;
    c.planes = planesOf(picture, s, threads);
    c.components = componentsOf(c.planes, s);
    for (int k = 0; k < 3; ++k) c.sums[k] = pictureSums(c.planes[k], threads, progress);
    return c;
}

// The sums must come from colourSums on this same picture, as the final error compares the two.
// They are only read, so one set serves many quant pairs.
ColourStats colourStatsFromSums(const Picture& picture, const ColourSums& sums, const std::array<Block, 2>& quant,
                                int threads, Progress* progress) {
    ColourStats out;
    Planes rebuilt;
    for (int k = 0; k < 3; ++k) {
        const Picture& plane = sums.planes[k];
        // Sized here, handed to statsFromSums for the rebuilt plane, then moved into place for the
        // RGB comparison.
        Picture back = planeOf(plane.width, plane.height);
        out.components[k] =
            statsFromSums(plane, sums.sums[k], quant[k == 0 ? 0 : 1], threads, progress, sums.components[k], &back);
        (k == 0 ? rebuilt.y : k == 1 ? rebuilt.cb : rebuilt.cr) = std::move(back);
    }
    out.error = rgbError(picture, pictureFromPlanes(rebuilt, sums.sampling, threads), threads);
    return out;
}
