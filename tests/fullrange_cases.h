// Quality factors and pixel blocks at and around the 32-bit limits, shared by
// the full-range tests of the block transforms and of their fast path.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "blockcodec.h"

namespace fullrange {

constexpr auto i32max = std::numeric_limits<std::int32_t>::max();
constexpr auto i32min = std::numeric_limits<std::int32_t>::min();

inline const std::vector<std::int32_t> qualities = {
    i32min, i32min + 1, -143165577, -143165576, -2, -1, 0, 1, 17, 143165576, 143165577,
    i32max - 1, i32max};

inline std::vector<Block> extremeBlocks() {
    std::vector<Block> blocks;
    Block b;
    for (std::int32_t v : {i32min, i32min + 1, -1, 0, i32max - 1, i32max}) {
        b.fill(v);
        blocks.push_back(b);
    }
    for (int k = 0; k < 64; ++k) b[k] = ((k / 8 + k % 8) % 2) ? i32max : i32min;  // checkerboard
    blocks.push_back(b);
    for (int k = 0; k < 64; ++k) b[k] = (k % 8 < 4) ? i32min : i32max;  // vertical edge
    blocks.push_back(b);
    b.fill(0);
    b[27] = i32max;  // one extreme pixel
    blocks.push_back(b);
    return blocks;
}

}  // namespace fullrange

using fullrange::i32max;
using fullrange::i32min;
