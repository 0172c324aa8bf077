// A view of a picture: a region of it, reduced by an integer factor, as the
// lab's panes show it and as --crop and --scale write it. Each pixel of the
// view is the rounded mean of the S x S pixels it stands for (halves up:
// (2 sum + n) / (2 n) in integers), n being the pixels of the block that
// lie in the region (fewer at its right and bottom edges). R, G and B are
// averaged each on its own, and so is the grey. Exact; one pass over the
// region.
#pragma once

#include "picture.h"

struct Region {
    int x = 0, y = 0, w = 0, h = 0;
};

// The view of region r of p, ceil(w / scale) x ceil(h / scale) pixels, on
// `threads` threads; r lies in p and scale >= 1 (the caller checks).
Picture viewOf(const Picture& p, const Region& r, int scale, int threads = 1);

// The same view of the error picture, 128 + gain (rebuilt - original)
// clamped to 0..255 per sample (grey, or each of R, G, B), made without
// the whole error picture: what viewOf(errorPicture(...)) or
// viewOf(errorPicture(...)) gives, pixel for pixel.
Picture errorViewOf(const Picture& original, const Picture& rebuilt, const Region& r, int scale, int gain,
                    int threads = 1);

// The share of region r (in the picture's pixels) of a plane subsampled
// by sx across and sy down (2 for the chroma of 4:2:2 across, of 4:2:0
// both ways): from floor(x / sx) to ceil((x + w) / sx), and the same down,
// within the plane of pw x ph samples.
Region planeRegion(const Region& r, int sx, int sy, int pw, int ph);
