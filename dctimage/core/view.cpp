// Views of pictures (view.h).
#include "view.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "parallel.h"

namespace {

// The view of region r of a picture of `width` pixels a row whose samples
// are grey(i) and rgb(i, c) (i = y width + x), for the kinds it has; the
// output rows on `threads` threads, each row's sums its own:
// sum[k] over x in [r.x + k S, min(r.x + (k + 1) S, r.x + r.w)) and the
// rows of its band.
template <typename Grey, typename Rgb>
Picture viewWith(int width, const Region& r, int scale, int threads, bool hasGrey, bool hasRgb, Grey grey, Rgb rgb) {
    Picture v;
    v.width = (r.w + scale - 1) / scale;
    v.height = (r.h + scale - 1) / scale;
    const std::size_t count = static_cast<std::size_t>(v.width) * v.height;
    if (hasGrey) v.pixels.resize(count);
    if (hasRgb) v.rgb.resize(count * 3);
    parallelFor(static_cast<std::size_t>(v.height), threads, [&](std::size_t row) {
        const int j = static_cast<int>(row);
        std::vector<std::uint64_t> g(hasGrey ? static_cast<std::size_t>(v.width) : 0),
            colour(hasRgb ? 3 * static_cast<std::size_t>(v.width) : 0);
        const int top = r.y + j * scale, bottom = std::min(top + scale, r.y + r.h);
        for (int y = top; y < bottom; ++y) {
            const std::size_t line = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            for (int x = r.x; x < r.x + r.w; ++x) {
                const auto k = static_cast<std::size_t>((x - r.x) / scale);
                if (hasGrey) g[k] += grey(line + x);
                if (hasRgb)
                    for (int c = 0; c < 3; ++c) colour[3 * k + c] += rgb(line + x, c);
            }
        }
        for (int k = 0; k < v.width; ++k) {
            const int left = r.x + k * scale, right = std::min(left + scale, r.x + r.w);
            const std::uint64_t n = static_cast<std::uint64_t>(right - left) * static_cast<std::uint64_t>(bottom - top);
            const std::size_t at = static_cast<std::size_t>(j) * v.width + k;
            if (hasGrey) v.pixels[at] = static_cast<std::uint8_t>((2 * g[k] + n) / (2 * n));
            if (hasRgb)
                for (int c = 0; c < 3; ++c)
                    v.rgb[3 * at + c] = static_cast<std::uint8_t>((2 * colour[3 * k + c] + n) / (2 * n));
        }
    });
    return v;
}

}  // namespace

Picture viewOf(const Picture& p, const Region& r, int scale, int threads) {
    // A colour result may hold R, G, B alone.
    Picture v = viewWith(
        p.width, r, scale, threads, !p.pixels.empty(), !p.rgb.empty(), [&p](std::size_t i) { return p.pixels[i]; },
        [&p](std::size_t i, int c) { return p.rgb[3 * i + static_cast<std::size_t>(c)]; });
    v.colour = p.colour;
    return v;
}

Picture errorViewOf(const Picture& original, const Picture& rebuilt, const Region& r, int scale, int gain,
                    int threads) {
    auto error = [gain](int back, int was) { return static_cast<unsigned>(std::clamp(128 + gain * (back - was), 0, 255)); };
    if (rebuilt.rgb.empty())
        return viewWith(
            rebuilt.width, r, scale, threads, true, false,
            [&](std::size_t i) { return error(rebuilt.pixels[i], original.pixels[i]); },
            [](std::size_t, int) { return 0u; });
    Picture v = viewWith(
        rebuilt.width, r, scale, threads, false, true, [](std::size_t) { return 0u; },
        [&](std::size_t i, int c) {
            const std::size_t k = 3 * i + static_cast<std::size_t>(c);
            return error(rebuilt.rgb[k], original.rgb.empty() ? original.pixels[i] : original.rgb[k]);
        });
    v.colour = rebuilt.colour;
    return v;
}

Region planeRegion(const Region& r, int sx, int sy, int pw, int ph) {
    const int x0 = r.x / sx, y0 = r.y / sy;
    const int x1 = std::min(pw, (r.x + r.w + sx - 1) / sx), y1 = std::min(ph, (r.y + r.h + sy - 1) / sy);
    return {x0, y0, x1 - x0, y1 - y0};
}
