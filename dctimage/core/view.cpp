// Views of pictures (view.h).
#include "view.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "lanes.h"
#include "parallel.h"

namespace {

// The view of region r, of `channels` samples a pixel (1: grey, 3: R, G,
// B), whose rows rowOf(y, out) writes: the region's samples of picture row
// y, (r.w channels) of them. The output rows on `threads` threads, each
// with its own sums: sum[k] over the rows of its band and x in
// [k S, min((k + 1) S, r.w)) of the row's samples.
template <typename RowOf>
Pixels viewWith(const Region& r, int scale, int threads, int channels, RowOf rowOf) {
    const int vw = (r.w + scale - 1) / scale, vh = (r.h + scale - 1) / scale;
    const auto C = static_cast<std::size_t>(channels);
    Pixels out(static_cast<std::size_t>(vw) * static_cast<std::size_t>(vh) * C);
    parallelFor(static_cast<std::size_t>(vh), threads, [&](std::size_t row) {
        const int j = static_cast<int>(row);
        std::vector<std::uint64_t> sums(static_cast<std::size_t>(vw) * C);
        Pixels line(static_cast<std::size_t>(r.w) * C);
        const int top = r.y + j * scale, bottom = std::min(top + scale, r.y + r.h);
        for (int y = top; y < bottom; ++y) {
            rowOf(y, line.data());
            // Output pixel k's samples run from k S C to the next one's
            // start (or the row's end): walked pixel by pixel, so that no
            // sample pays for a division.
            const std::uint8_t* l = line.data();
            std::uint64_t* acc = sums.data();
            for (int k = 0; k < vw; ++k) {
                const std::size_t from = static_cast<std::size_t>(k) * static_cast<std::size_t>(scale) * C;
                const std::size_t to = std::min(from + static_cast<std::size_t>(scale) * C, line.size());
                if (C == 1) {
                    std::uint64_t s = 0;
                    for (std::size_t i = from; i < to; ++i) s += l[i];
                    acc[k] += s;
                } else {
                    std::uint64_t s0 = 0, s1 = 0, s2 = 0;
                    for (std::size_t i = from; i < to; i += 3) {
                        s0 += l[i];
                        s1 += l[i + 1];
                        s2 += l[i + 2];
                    }
                    acc[3 * k] += s0;
                    acc[3 * k + 1] += s1;
                    acc[3 * k + 2] += s2;
                }
            }
        }
        for (int k = 0; k < vw; ++k) {
            const int left = k * scale, right = std::min(left + scale, r.w);
            const std::uint64_t n = static_cast<std::uint64_t>(right - left) * static_cast<std::uint64_t>(bottom - top);
            const std::size_t at = (static_cast<std::size_t>(j) * static_cast<std::size_t>(vw) + static_cast<std::size_t>(k)) * C;
            for (std::size_t c = 0; c < C; ++c)
                out[at + c] = static_cast<std::uint8_t>((2 * sums[static_cast<std::size_t>(k) * C + c] + n) / (2 * n));
        }
    });
    return out;
}

Picture sized(const Region& r, int scale) {
    Picture v;
    v.width = (r.w + scale - 1) / scale;
    v.height = (r.h + scale - 1) / scale;
    return v;
}

// The region's samples of row y of a picture `width` pixels wide whose
// samples, `channels` a pixel, are at `samples`.
auto copiedRows(const std::uint8_t* samples, int width, int channels, const Region& r) {
    return [=](int y, std::uint8_t* out) {
        const std::size_t C = static_cast<std::size_t>(channels);
        const std::uint8_t* from = samples + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                              static_cast<std::size_t>(r.x)) * C;
        std::copy(from, from + static_cast<std::size_t>(r.w) * C, out);
    };
}

// out[i] = 128 + gain (back[i] - was[i / share]) clamped to 0..255, for
// i < n: the error picture's samples (share 3: a grey original's sample
// against each of R, G, B).
DCTIMAGE_CLONES void errorSamples(const std::uint8_t* back, const std::uint8_t* was, std::size_t share, std::size_t n, int gain,
                  std::uint8_t* out) {
    if (share == 1)
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(std::clamp(128 + gain * (back[i] - was[i]), 0, 255));
    else
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>(std::clamp(128 + gain * (back[i] - was[i / share]), 0, 255));
}

}  // namespace

Picture viewOf(const Picture& p, const Region& r, int scale, int threads) {
    // A colour result may hold R, G, B alone.
    Picture v = sized(r, scale);
    if (!p.pixels.empty()) v.pixels = viewWith(r, scale, threads, 1, copiedRows(p.pixels.data(), p.width, 1, r));
    if (!p.rgb.empty()) v.rgb = viewWith(r, scale, threads, 3, copiedRows(p.rgb.data(), p.width, 3, r));
    v.colour = p.colour;
    return v;
}

Picture errorViewOf(const Picture& original, const Picture& rebuilt, const Region& r, int scale, int gain,
                    int threads) {
    // Each sample 128 + gain (back - was), clamped, as errorPicture makes it.
    // (The rows' loops keep their own copies: the bytes they write could
    // alias anything they read through a reference.)
    const std::size_t W = static_cast<std::size_t>(rebuilt.width), X = static_cast<std::size_t>(r.x),
                      n = static_cast<std::size_t>(r.w);
    Picture v = sized(r, scale);
    if (rebuilt.rgb.empty()) {
        v.pixels = viewWith(r, scale, threads, 1, [&](int y, std::uint8_t* out) {
            const std::size_t at = static_cast<std::size_t>(y) * W + X;
            const std::uint8_t *back = &rebuilt.pixels[at], *was = &original.pixels[at];
            errorSamples(back, was, 1, n, gain, out);
        });
        return v;
    }
    v.rgb = viewWith(r, scale, threads, 3, [&](int y, std::uint8_t* out) {
        const std::size_t at = static_cast<std::size_t>(y) * W + X;
        const std::uint8_t* back = &rebuilt.rgb[3 * at];
        if (original.rgb.empty())  // a grey original against a colour rebuild: its grey three times
            errorSamples(back, &original.pixels[at], 3, 3 * n, gain, out);
        else
            errorSamples(back, &original.rgb[3 * at], 1, 3 * n, gain, out);
    });
    v.colour = rebuilt.colour;
    return v;
}

Region planeRegion(const Region& r, int sx, int sy, int pw, int ph) {
    const int x0 = r.x / sx, y0 = r.y / sy;
    const int x1 = std::min(pw, (r.x + r.w + sx - 1) / sx), y1 = std::min(ph, (r.y + r.h + sy - 1) / sy);
    return {x0, y0, x1 - x0, y1 - y0};
}
