// One block's walk through the coding (blockwalk.h): the block and the
// one before it in the scan quantised as the coder quantises them, the
// block's symbols and its inverse DCT.
#include "blockwalk.h"

#include <cmath>

#include "failure.h"
#include "fastcodec.h"
#include "storedscans.h"

namespace {

// The block's quantised coefficients, and its DCT before quantisation
// when dct is not null.
void coefficientsAt(const WalkedPlane& p, int bx, int by, std::int16_t coeffs[64], double* dct = nullptr) {
    const std::size_t b = static_cast<std::size_t>(by) * static_cast<std::size_t>(p.grid.blocksX) + bx;
    double own[64];
    if (p.sums == nullptr) blockSums(p.plane, bx, by, own);
    const double* sums = p.sums != nullptr ? &(*p.sums)[b * 64] : own;
    quantisedOf(sums, p.quant, coeffs);
    if (dct != nullptr) scaledSums(sums, dct);
}

// The block from its first n DCT terms in zig-zag order (the others 0):
// p(y, x) = floor(0.25 sum_u sum_v C(u) C(v) F(v, u) cos((2x+1)u pi/16)
// cos((2y+1)v pi/16) + 0.5), with the block codec's own cosines and
// weights, summed in doubles (exact to far below a half: 64 terms give
// back the pixels the forward transform was made from). 64 x 64 products.
Block rebuiltFromTerms(const std::array<double, 64>& dct, int n) {
    std::array<double, 64> kept{};
    for (int i = 0; i < n && i < 64; ++i) kept[static_cast<std::size_t>(zigzag[i])] = dct[static_cast<std::size_t>(zigzag[i])];
    const CosTable& c = cosTable();
    Block out{};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u)
                    sum += inverseWeight(u, v) * kept[static_cast<std::size_t>(v * 8 + u)] * c.c[x][u] * c.c[y][v];
            out[static_cast<std::size_t>(y * 8 + x)] = static_cast<std::int32_t>(std::floor(0.25 * sum + 0.5));
        }
    return out;
}

}  // namespace

BlockWalk walkOf(const WalkedPlane& p, int bx, int by, std::optional<int> keep, std::optional<int> dctKeep) {
    BlockWalk w;
    w.bx = bx;
    w.by = by;
    w.name = p.name;
    w.planeWidth = p.plane.width;
    w.planeHeight = p.plane.height;
    w.blocks = p.grid.blocks();
    w.mcus = static_cast<std::size_t>(p.component.mcusX) * p.component.mcusY;
    w.lumaPerMcu = p.lumaPerMcu;
    w.tables = p.component.tables;
    w.steps = p.quant;
    w.place = scanPlaceOf(p.grid, p.component, bx, by);
    w.pixels = blockAt(p.plane, bx, by);
    std::int16_t q[64];
    coefficientsAt(p, bx, by, q, w.dct.data());
    for (int k = 0; k < 64; ++k) w.coeffs[k] = q[k];
    for (int i = 0; i < 64; ++i) w.zigzagged[i] = w.coeffs[zigzag[i]];
    w.shift = dcShift(p.quant[0]);
    w.dc = q[0] - w.shift;
    if (w.place.previousX >= 0) {
        std::int16_t before[64];
        coefficientsAt(p, w.place.previousX, w.place.previousY, before);
        w.previous = before[0] - w.shift;
    }
    w.diff = w.dc - w.previous;
    w.optimised = p.tables != nullptr;
    w.symbols = p.tables != nullptr ? blockSymbolsWith(q, w.diff, p.tables->dc.codes(), p.tables->ac.codes())
                                    : blockSymbols(q, w.diff, p.component.tables);
    for (const Symbol& s : w.symbols) w.bits += s.bits();
    DCTquant2pix(w.coeffs, w.rebuilt, p.quant);
    for (int k = 0; k < 64; ++k) w.error[k] = w.rebuilt[k] - w.pixels[k];
    if (keep) {
        w.keep = keep;
        Block first{};  // the first *keep of the zig-zag, the rest 0
        for (int i = 0; i < *keep && i < 64; ++i) first[zigzag[i]] = w.coeffs[zigzag[i]];
        DCTquant2pix(first, w.kept, p.quant);
        for (int k = 0; k < 64; ++k) w.keptError[k] = w.kept[k] - w.pixels[k];
    }
    if (dctKeep) {
        w.dctKeep = dctKeep;
        w.dctKept = rebuiltFromTerms(w.dct, *dctKeep);
        for (int k = 0; k < 64; ++k) w.dctKeptError[k] = w.dctKept[k] - w.pixels[k];
    }
    return w;
}

void locateInFile(BlockWalk& w, int component, const std::string& bytes, const std::string& name) {
    const JpegInspection j = inspectJpeg(bytes, name);
    const StoredWalk walk = walkStoredScans(j, bytes, component, w.bx, w.by);
    if (j.scans.size() > 1) {
        w.file = BlockWalk::InFile{};
        w.file->segments = j.segments;
        for (const StoredScanPart& part : walk.block)
            if (part.fileBitTo > part.fileBitFrom) w.file->scans.push_back({part.scan, part.fileBitFrom, part.fileBitTo, part.bits});
        if (!w.file->scans.empty()) {
            w.file->from = w.file->scans.front().from;
            w.file->to = w.file->scans.back().to;
        }
        for (const JpegScan& s : j.scans) {
            w.file->stuffedAt.insert(w.file->stuffedAt.end(), s.stuffedAt.begin(), s.stuffedAt.end());
            w.file->restartAt.insert(w.file->restartAt.end(), s.restartAt.begin(), s.restartAt.end());
        }
        return;
    }
    if (walk.block.size() != 1 || walk.block[0].bits != static_cast<std::uint64_t>(w.bits))
        throw Failure(failureStatus, said(Say::named, name, said(Say::blockNotInFile, w.bx, w.by)));
    w.file = BlockWalk::InFile{walk.block[0].fileBitFrom, walk.block[0].fileBitTo, j.segments, {}, {}, {}};
    for (const JpegScan& s : j.scans) {
        w.file->stuffedAt.insert(w.file->stuffedAt.end(), s.stuffedAt.begin(), s.stuffedAt.end());
        w.file->restartAt.insert(w.file->restartAt.end(), s.restartAt.begin(), s.restartAt.end());
    }
}
