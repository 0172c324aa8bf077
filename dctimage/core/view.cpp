// Views of pictures (view.h).
#include "view.h"

#include <algorithm>
#include <cstdint>
#include <vector>

Picture viewOf(const Picture& p, const Region& r, int scale) {
    Picture v;
    v.width = (r.w + scale - 1) / scale;
    v.height = (r.h + scale - 1) / scale;
    v.colour = p.colour;
    const bool rgb = !p.rgb.empty(), hasGrey = !p.pixels.empty();  // a colour result may hold R, G, B alone
    const std::size_t count = static_cast<std::size_t>(v.width) * v.height;
    if (hasGrey) v.pixels.resize(count);
    if (rgb) v.rgb.resize(count * 3);
    // Sums of each output column's S x S block, one output row at a time:
    // sum[i] over x in [r.x + i S, min(r.x + (i + 1) S, r.x + r.w)) and the
    // rows of the band.
    std::vector<std::uint64_t> grey(static_cast<std::size_t>(v.width)), colour(rgb ? 3 * grey.size() : 0);
    for (int j = 0; j < v.height; ++j) {
        std::fill(grey.begin(), grey.end(), 0);
        std::fill(colour.begin(), colour.end(), 0);
        const int top = r.y + j * scale, bottom = std::min(top + scale, r.y + r.h);
        for (int y = top; y < bottom; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * p.width;
            for (int x = r.x; x < r.x + r.w; ++x) {
                const auto i = static_cast<std::size_t>((x - r.x) / scale);
                if (hasGrey) grey[i] += p.pixels[row + x];
                if (rgb)
                    for (int c = 0; c < 3; ++c) colour[3 * i + c] += p.rgb[3 * (row + x) + c];
            }
        }
        for (int i = 0; i < v.width; ++i) {
            const int left = r.x + i * scale, right = std::min(left + scale, r.x + r.w);
            const std::uint64_t n = static_cast<std::uint64_t>(right - left) * static_cast<std::uint64_t>(bottom - top);
            const std::size_t at = static_cast<std::size_t>(j) * v.width + i;
            if (hasGrey) v.pixels[at] = static_cast<std::uint8_t>((2 * grey[i] + n) / (2 * n));
            if (rgb)
                for (int c = 0; c < 3; ++c)
                    v.rgb[3 * at + c] = static_cast<std::uint8_t>((2 * colour[3 * i + c] + n) / (2 * n));
        }
    }
    return v;
}

Region planeRegion(const Region& r, int sx, int sy, int pw, int ph) {
    const int x0 = r.x / sx, y0 = r.y / sy;
    const int x1 = std::min(pw, (r.x + r.w + sx - 1) / sx), y1 = std::min(ph, (r.y + r.h + sy - 1) / sy);
    return {x0, y0, x1 - x0, y1 - y0};
}
