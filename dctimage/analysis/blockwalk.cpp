// One block's walk through the coding (blockwalk.h): gathered from the
// coded plane, nothing recomputed but the block's own inverse DCT.
#include "blockwalk.h"

BlockWalk walkOf(const WalkedPlane& p, int bx, int by) {
    BlockWalk w;
    w.bx = bx;
    w.by = by;
    w.name = p.name;
    w.planeWidth = p.plane.width;
    w.planeHeight = p.plane.height;
    w.blocks = p.coded.grid.blocks();
    w.mcus = static_cast<std::size_t>(p.component.mcusX) * p.component.mcusY;
    w.lumaPerMcu = p.lumaPerMcu;
    w.tables = p.component.tables;
    w.steps = p.quant;
    const std::size_t b = static_cast<std::size_t>(by) * p.coded.grid.blocksX + bx;
    w.place = scanPlaceOf(p.coded, p.quant, p.component, bx, by);
    w.pixels = blockAt(p.plane, bx, by);
    const std::int16_t* q = &p.coded.coeffs[b * 64];
    for (int k = 0; k < 64; ++k) w.coeffs[k] = q[k];
    for (int i = 0; i < 64; ++i) w.zigzagged[i] = w.coeffs[zigzag[i]];
    w.shift = dcShift(p.quant[0]);
    w.dc = codedDc(p.coded, b, p.quant);
    w.previous = w.place.previousDc;
    w.diff = w.dc - w.previous;
    w.symbols = blockSymbols(q, w.diff, p.component.tables);
    for (const Symbol& s : w.symbols) w.bits += s.bits();
    DCTquant2pix(w.coeffs, w.rebuilt, p.quant);
    for (int k = 0; k < 64; ++k) w.error[k] = w.rebuilt[k] - w.pixels[k];
    return w;
}
