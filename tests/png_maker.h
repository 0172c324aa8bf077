// PNG files of any colour type and depth for the tests, written by libpng
// itself.
#pragma once

#include <png.h>

#include <string>
#include <vector>

namespace pngmaker {

extern "C" inline void appendPng(png_structp png, png_bytep data, png_size_t n) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}

// A PNG of the given type, rows of samples (one value per channel, in the
// colour type's order), written by libpng itself.
inline std::string makePng(int w, int h, int colourType, int depth, const std::vector<unsigned>& samples,
                    bool interlaced = false, const std::vector<png_color>& palette = {}) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendPng, nullptr);
    png_set_IHDR(png, info, w, h, depth, colourType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_write_info(png, info);
    if (depth < 8) png_set_packing(png);
    if (depth == 16) png_set_swap(png);  // our rows below are little-endian
    const int channels = static_cast<int>(samples.size()) / (w * h);
    const int bytesPer = depth == 16 ? 2 : 1;
    std::vector<std::vector<png_byte>> rows(h, std::vector<png_byte>(static_cast<std::size_t>(w) * channels * bytesPer));
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * channels; ++i) {
            const unsigned v = samples[static_cast<std::size_t>(y) * w * channels + i];
            if (bytesPer == 2) {
                rows[y][2 * i] = static_cast<png_byte>(v & 0xFF);
                rows[y][2 * i + 1] = static_cast<png_byte>(v >> 8);
            } else {
                rows[y][i] = static_cast<png_byte>(v);
            }
        }
    std::vector<png_bytep> pointers;
    for (auto& r : rows) pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

}  // namespace pngmaker

using pngmaker::makePng;
