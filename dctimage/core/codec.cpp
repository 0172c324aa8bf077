// The block pipeline on whole pictures (codec.h): block rows coded on
// threads through blockfast, their measures added in row order, the DC
// chain counted in the scan's order.
#include "codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "entropy.h"
#include "fastcodec.h"
#include "ieeemath.h"
#include "lanes.h"
#include "parallel.h"

Grid gridOfSize(int w, int h) { return {(w + 7) / 8, (h + 7) / 8}; }

Grid gridOf(const Picture& picture) { return gridOfSize(picture.width, picture.height); }

Grid mcuGridOf(int w, int h, int hmax, int vmax) {
    return {(w + 8 * hmax - 1) / (8 * hmax), (h + 8 * vmax - 1) / (8 * vmax)};
}

namespace {

// The block's pixels as doubles; coordinates past the edge repeat the last
// column and row.
void gather(const Picture& picture, int bx, int by, double p[64]) {
    if (bx * 8 + 8 <= picture.width && by * 8 + 8 <= picture.height) {
        const std::uint8_t* row = &picture.pixels[static_cast<std::size_t>(by * 8) * picture.width + bx * 8];
        for (int y = 0; y < 8; ++y, row += picture.width)
            for (int x = 0; x < 8; ++x) p[y * 8 + x] = row[x];
        return;
    }
    for (int y = 0; y < 8; ++y) {
        const int py = std::min(by * 8 + y, picture.height - 1);
        const std::uint8_t* row = &picture.pixels[static_cast<std::size_t>(py) * picture.width];
        for (int x = 0; x < 8; ++x) p[y * 8 + x] = row[std::min(bx * 8 + x, picture.width - 1)];
    }
}

// |q| <= 2040 for 8-bit pixels and positive steps: the clamp only keeps
// the conversion defined.
std::int16_t clampedCoefficient(int q) { return static_cast<std::int16_t>(std::clamp(q, -32768, 32767)); }

// The rebuilt blocks of the last few DC-only blocks of a row (all AC
// terms 0, the common case at coarse steps), keyed by their DC: the
// inverse DCT of such a block depends on its DC and the steps alone, so
// the copy is the very result. Direct-mapped on the DC's low bits; one per
// row of blocks, all of the same steps.
struct DcOnlyBlocks {
    static constexpr int size = 64;
    std::array<int, size> dc;
    std::array<bool, size> filled{};
    std::array<Block, size> back;
};

// The flat values of the last few DC-only blocks of a row, keyed by
// their DC, as DcOnlyBlocks keeps their blocks.
struct FlatValues {
    static constexpr int size = 64;
    std::array<std::int32_t, size> dc;
    std::array<std::int16_t, size> value;
    std::array<bool, size> filled{};
};

// The error over the block's part inside the picture of its rebuilt
// pixels back (clamped already), sum e^2 and max |e| with e = rebuilt -
// original, added to stats; the part copied into rebuilt when not null.
DCTIMAGE_CLONES void blockError(const Picture& picture, int bx, int by, const std::uint8_t back[64], Picture* rebuilt,
                                int originRow, Stats& stats) {
    const int w = std::min(8, picture.width - bx * 8), h = std::min(8, picture.height - by * 8);
    const std::size_t stride = static_cast<std::size_t>(picture.width);
    // (At most 64 e^2 of 255^2 each: the block's sum fits 32 bits.)
    std::uint32_t squared = 0;
    int largest = 0;
    if (w == 8 && h == 8) {
        // A whole block: its 64 pixels in one loop of known length, in
        // vector lanes (the original's rows copied side by side first).
        std::uint8_t original[64];
        for (int y = 0; y < 8; ++y)
            std::copy_n(&picture.pixels[static_cast<std::size_t>(by * 8 + y) * stride + bx * 8], 8, &original[y * 8]);
        for (int k = 0; k < 64; ++k) {
            const int e = std::abs(int{back[k]} - int{original[k]});
            squared += static_cast<std::uint32_t>(e * e);
            largest = std::max(largest, e);
        }
    } else {  // a block at the right or bottom edge: its part inside the picture
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* original = &picture.pixels[static_cast<std::size_t>(by * 8 + y) * stride + bx * 8];
            for (int x = 0; x < w; ++x) {
                const int e = std::abs(int{back[y * 8 + x]} - int{original[x]});
                squared += static_cast<std::uint32_t>(e * e);
                largest = std::max(largest, e);
            }
        }
    }
    if (rebuilt != nullptr)
        for (int y = 0; y < h; ++y)
            std::copy_n(&back[y * 8], w, &rebuilt->pixels[static_cast<std::size_t>(by * 8 + y - originRow) * stride + bx * 8]);
    stats.squaredError += squared;
    stats.maxError = std::max(stats.maxError, largest);
}

// finishBlock from the block's terms (rowTerms) quantised (quantiseTerms):
// the same coefficients (the terms not listed are 0), the same rebuilt
// pixels (sparseDCTquant2pix) and measures, for the cost of the listed
// terms and, when the block is not flat, of its 64 pixels. Its DC (clamped
// as stored) goes to dc. With the block's moments, a flat block's error
// comes from them; with flat, the block's flat value (or -1) goes there.
void finishTerms(const Picture& picture, int bx, int by, int count, const std::uint8_t* at, const std::int32_t* q,
                 const Block& quant, std::int16_t& dc, Picture* rebuilt, Stats& stats, FlatValues& flatValues,
                 int originRow, const BlockMoments* moments, std::int16_t* flat) {
    // The terms not 0, in their order: each written, the next over it
    // unless it is kept.
    std::uint8_t kept[64];
    std::int32_t value[64];
    int n = 0;
    for (int j = 0; j < count; ++j) {
        kept[n] = at[j];
        value[n] = q[j];
        n += q[j] != 0;
    }
    stats.nonzero += static_cast<std::uint64_t>(n);
    const std::int32_t q0 = n > 0 && kept[0] == 0 ? value[0] : 0;
    dc = clampedCoefficient(q0);
    const bool acZero = n == (q0 != 0 ? 1 : 0);
    std::uint8_t back[64];
    if (acZero) {
        const std::size_t slot = static_cast<std::size_t>(q0) % FlatValues::size;
        if (!flatValues.filled[slot] || flatValues.dc[slot] != q0) {
            sparseDCTquant2pix(n, kept, value, quant, back);
            flatValues.dc[slot] = q0;
            flatValues.value[slot] = back[0];
            flatValues.filled[slot] = true;
        }
        // A DC alone rebuilds one value (the inverse DCT's every term is
        // c(y, 0) c(x, 0) D w = D w, as cos 0 = 1): the block is flat.
        const int v = flatValues.value[slot];
        if (flat != nullptr) *flat = static_cast<std::int16_t>(v);
        ++stats.counts.ac[0x00];  // its AC terms: EOB alone
        if (moments != nullptr) {
            stats.squaredError += flatSquaredError(*moments, v);
            stats.maxError = std::max(stats.maxError, flatLargestError(*moments, v));
            if (rebuilt != nullptr) {
                // Its rows of v, eight bytes at a time where whole.
                const int w = std::min(8, picture.width - bx * 8), h = std::min(8, picture.height - by * 8);
                const std::size_t stride = static_cast<std::size_t>(picture.width);
                const std::uint64_t eight = 0x0101010101010101u * static_cast<std::uint64_t>(v);
                for (int y = 0; y < h; ++y) {
                    std::uint8_t* to = &rebuilt->pixels[static_cast<std::size_t>(by * 8 + y - originRow) * stride + bx * 8];
                    if (w == 8)
                        std::memcpy(to, &eight, 8);
                    else
                        std::fill_n(to, w, static_cast<std::uint8_t>(v));
                }
            }
            return;
        }
        std::fill_n(back, 64, static_cast<std::uint8_t>(v));
        blockError(picture, bx, by, back, rebuilt, originRow, stats);
        return;
    }
    if (flat != nullptr) *flat = -1;
    sparseDCTquant2pix(n, kept, value, quant, back);
    blockError(picture, bx, by, back, rebuilt, originRow, stats);
    // The AC symbols from the non-zero terms: their zig-zag places, their
    // values clamped as the coding stores them.
    std::int16_t coeffs[64];
    std::uint64_t nonzero = 0;
    for (int j = q0 != 0 ? 1 : 0; j < n; ++j) {
        coeffs[kept[j]] = clampedCoefficient(value[j]);
        nonzero |= std::uint64_t{1} << zigzagRank[kept[j]];
    }
    countAcTerms(nonzero, coeffs, stats.counts);
}

// Quantises one block's sums, stores the coefficients and rebuilds the
// block, clamped to 0..255; adds the block's measures (without the DC bits)
// to stats; the block's rows go to rebuilt's rows 8 by - originRow on.
// rebuilt may be null when only the measures are wanted.
DCTIMAGE_CLONES void finishBlock(const Picture& picture, int bx, int by, const double sums[64], const Block& quant,
                                 const QuantSteps& steps, std::int16_t coeffs[64], Picture* rebuilt, int originRow,
                                 Stats& stats, DcOnlyBlocks& dcOnly) {
    Block q;
    quantiseSums(sums, steps, q);
    int nonzero = 0;  // counted in a local, without branches, so that the loop runs in vector lanes
    for (int k = 0; k < 64; ++k) {
        coeffs[k] = clampedCoefficient(q[k]);
        nonzero += q[k] != 0;
    }
    stats.nonzero += static_cast<std::uint64_t>(nonzero);
    const bool acZero = nonzero == (q[0] != 0 ? 1 : 0);
    std::uint8_t back[64];
    if (acZero) {
        const std::size_t slot = static_cast<std::size_t>(q[0]) % DcOnlyBlocks::size;
        if (!dcOnly.filled[slot] || dcOnly.dc[slot] != q[0]) {
            fastDCTquant2pix(q, dcOnly.back[slot], quant);
            dcOnly.dc[slot] = q[0];
            dcOnly.filled[slot] = true;
        }
        for (int k = 0; k < 64; ++k) back[k] = static_cast<std::uint8_t>(std::clamp(dcOnly.back[slot][k], 0, 255));
    } else {
        // The inverse from the terms not 0 alone (clamped as it rebuilds),
        // listed u-major as it adds them: at = v 8 + u; each written, the
        // next over it unless it is kept.
        std::uint8_t at[64];
        std::int32_t value[64];
        int n = 0;
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v) {
                const int k = v * 8 + u;
                at[n] = static_cast<std::uint8_t>(k);
                value[n] = q[k];
                n += q[k] != 0;
            }
        sparseDCTquant2pix(n, at, value, quant, back);
    }
    blockError(picture, bx, by, back, rebuilt, originRow, stats);
    // A DC-only block's AC terms are its EOB alone.
    if (acZero)
        ++stats.counts.ac[0x00];
    else
        countAc(coeffs, stats.counts);
}

}  // namespace

void addStats(Stats& total, const Stats& part) {
    total.nonzero += part.nonzero;
    total.squaredError += part.squaredError;
    total.maxError = std::max(total.maxError, part.maxError);
    total.counts.add(part.counts);
}

namespace {

// The DC chain: each block's DC difference from the previous one's, in
// coding order (from 0 again at each restart interval's first MCU), and
// the completion blocks (a DC difference of 0 and EOB); the only
// sequential part of the coding. Then the totals' bits: their symbols with
// the component's typical tables.
void countDcChain(const std::vector<std::int16_t>& dcs, const Grid& g, int shift, const Component& c, Stats& total) {
    SymbolCounts& counts = total.counts;
    int previous = 0;
    const std::size_t interval = static_cast<std::size_t>(c.restart), perMcu = static_cast<std::size_t>(c.h * c.v);
    if (c.h == 1 && c.v == 1 && (c.mcusX == 0 || c.mcusX == g.blocksX) && (c.mcusY == 0 || c.mcusY == g.blocksY)) {
        // Raster order, one block an MCU: the common case, without the MCU walk.
        for (std::size_t b = 0; b < dcs.size(); ++b) {
            if (interval != 0 && b % interval == 0) previous = 0;
            const int coded = dcs[b] - shift;
            countDc(coded - previous, counts);
            previous = coded;
        }
    } else {
        std::size_t rank = 0;  // the block's place in the scan: MCU rank / (h v)
        forEachInScan(g, c, [&](int bx, int by) {
            if (interval != 0 && rank % perMcu == 0 && rank / perMcu % interval == 0) previous = 0;
            ++rank;
            if (bx >= g.blocksX || by >= g.blocksY) {
                ++counts.dc[0];
                ++counts.ac[0x00];
                return;
            }
            const int coded = dcs[static_cast<std::size_t>(by) * g.blocksX + bx] - shift;
            countDc(coded - previous, counts);
            previous = coded;
        });
    }
    total.bits = counts.bitsWith(dcCodes(c.tables), acCodes(c.tables));
}

}  // namespace

void blockSums(const Picture& plane, int bx, int by, double sums[64]) {
    double p[64];
    gather(plane, bx, by, p);
    forwardSums(p, sums);
}

void quantisedOf(const double sums[64], const Block& quant, std::int16_t coeffs[64]) {
    Block q;
    quantiseSums(sums, quant, q);
    for (int k = 0; k < 64; ++k) coeffs[k] = clampedCoefficient(q[k]);
}

int restartMcus(const Restart& r, int mcusPerRow) {
    const long long n = r.mcus ? r.count : static_cast<long long>(r.count) * mcusPerRow;
    return static_cast<int>(std::min<long long>(n, maxRestart));
}

Block blockAt(const Picture& picture, int bx, int by) {
    double p[64];
    gather(picture, bx, by, p);
    Block b;
    for (int k = 0; k < 64; ++k) b[k] = static_cast<std::int32_t>(p[k]);
    return b;
}

FrameError totalError(const std::vector<FrameError>& parts) {
    FrameError total;
    for (const FrameError& e : parts) {
        total.squared += e.squared;
        total.largest = std::max(total.largest, e.largest);
    }
    return total;
}

double psnrOf(std::uint64_t squared, std::uint64_t samples) {
    if (squared == 0) return -1;
    // samples < 2^53: exact as a double, as the product of the sizes is.
    const double mse = static_cast<double>(squared) / static_cast<double>(samples);
    return 10.0 * decimalLog(255.0 * 255.0 / mse);
}

std::uint64_t samplesOf(const Picture& picture, bool rgb) {
    return (rgb ? 3u : 1u) * static_cast<std::uint64_t>(picture.width) * static_cast<std::uint64_t>(picture.height);
}

Coded codedPlaneFor(const Picture& picture, bool keepRebuilt) {
    Coded c;
    c.grid = gridOf(picture);
    c.coeffs.resize(c.grid.blocks() * 64);
    c.rebuilt.width = picture.width;
    c.rebuilt.height = picture.height;
    if (keepRebuilt) c.rebuilt.pixels.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    return c;
}

Stats codeRow(Coded& c, const Picture& picture, const Block& quant, int by, Picture* strip, int originRow, int sourceBy) {
    const int from = sourceBy >= 0 ? sourceBy : by;  // the block row read in picture
    double p[64], sums[64];
    Stats row;  // local: neighbouring rows' measures share cache lines
    DcOnlyBlocks dcOnly;
    const QuantSteps steps = quantSteps(quant);
    for (int bx = 0; bx < c.grid.blocksX; ++bx) {
        gather(picture, bx, from, p);
        forwardSums(p, sums);
        const std::size_t b = static_cast<std::size_t>(by) * c.grid.blocksX + bx;
        finishBlock(picture, bx, from, sums, quant, steps, &c.coeffs[b * 64], strip != nullptr ? strip : &c.rebuilt,
                    strip == nullptr ? 0 : sourceBy >= 0 ? 0 : originRow, row, dcOnly);
    }
    return row;
}

void finishCoded(Coded& c, const std::vector<Stats>& rows, const Block& quant, const Component& component) {
    c.stats = Stats{};
    for (const Stats& s : rows) addStats(c.stats, s);
    std::vector<std::int16_t> dcs(c.grid.blocks());
    for (std::size_t b = 0; b < dcs.size(); ++b) dcs[b] = c.coeffs[b * 64];
    countDcChain(dcs, c.grid, dcShift(quant[0]), component, c.stats);
}

Buffer<double> planeSums(const Picture& picture, int threads, Progress* progress) {
    const Grid g = gridOf(picture);
    Buffer<double> sums(g.blocks() * 64);
    parallelFor(
        static_cast<std::size_t>(g.blocksY), threads,
        [&](std::size_t by) {
            double p[64];
            for (int bx = 0; bx < g.blocksX; ++bx) {
                gather(picture, bx, static_cast<int>(by), p);
                forwardSums(p, &sums[(by * g.blocksX + bx) * 64]);
            }
        },
        progress, static_cast<std::size_t>(g.blocksX));
    return sums;
}

std::vector<BlockMoments> blockMoments(const Picture& plane, int threads) {
    const Grid g = gridOf(plane);
    std::vector<BlockMoments> all(g.blocks());
    const std::size_t stride = static_cast<std::size_t>(plane.width);
    parallelFor(static_cast<std::size_t>(g.blocksY), threads, [&](std::size_t by) {
        for (int bx = 0; bx < g.blocksX; ++bx) {
            BlockMoments& m = all[by * static_cast<std::size_t>(g.blocksX) + static_cast<std::size_t>(bx)];
            const int w = std::min(8, plane.width - bx * 8), h = std::min(8, plane.height - static_cast<int>(by) * 8);
            for (int y = 0; y < h; ++y) {
                const std::uint8_t* row = &plane.pixels[(by * 8 + static_cast<std::size_t>(y)) * stride + static_cast<std::size_t>(bx) * 8];
                for (int x = 0; x < w; ++x) {
                    m.sum += row[x];
                    m.squares += std::uint32_t{row[x]} * row[x];
                    m.least = std::min(m.least, row[x]);
                    m.greatest = std::max(m.greatest, row[x]);
                }
            }
            m.n = static_cast<std::uint8_t>(w * h);
        }
    });
    return all;
}

std::uint64_t flatSquaredError(const BlockMoments& m, int c) {
    // sum (c - p)^2 = n c^2 - 2 c sum + squares, in 64 bits: never negative.
    return static_cast<std::uint64_t>(std::int64_t{m.n} * c * c - 2 * std::int64_t{c} * m.sum + m.squares);
}

int flatLargestError(const BlockMoments& m, int c) { return std::max(std::abs(c - m.least), std::abs(c - m.greatest)); }

std::vector<std::array<double, 64>> batchFloors(const std::vector<QuantSteps>& batch) {
    // floors[t][k] = min(limit_t[k], floors[t + 1][k]), from the last.
    std::vector<std::array<double, 64>> floors(batch.size());
    for (std::size_t t = batch.size(); t-- > 0;)
        for (std::size_t k = 0; k < 64; ++k)
            floors[t][k] = t + 1 < batch.size() ? std::min(batch[t].limit[k], floors[t + 1][k]) : batch[t].limit[k];
    return floors;
}

namespace {

std::array<std::vector<RowTerms>, 3>& threadTermSets() {
    thread_local std::array<std::vector<RowTerms>, 3> sets;
    return sets;
}

}  // namespace

std::vector<RowTerms>& threadTerms(std::size_t set) { return threadTermSets()[set]; }

void releaseThreadTerms() { threadTermSets() = {}; }

void rowTerms(const Buffer<double>& sums, const Grid& grid, int by, const double floor[64], RowTerms& terms) {
    const std::size_t blocks = static_cast<std::size_t>(grid.blocksX);
    terms.first.resize(blocks + 1);
    terms.at.resize(blocks * 64);
    terms.x.resize(blocks * 64);
    std::uint32_t n = 0;
    for (std::size_t bx = 0; bx < blocks; ++bx) {
        terms.first[bx] = n;
        double x[64];
        scaledSums(&sums[(static_cast<std::size_t>(by) * blocks + bx) * 64], x);
        // Every term written, the next one over it unless it is kept: no
        // branch on each term.
        for (int u = 0; u < 8; ++u)
            for (int v = 0; v < 8; ++v) {
                const int k = v * 8 + u;
                terms.at[n] = static_cast<std::uint8_t>(k);
                terms.x[n] = x[k];
                n += std::fabs(x[k]) < floor[k] ? 0 : 1;
            }
    }
    terms.first[blocks] = n;
}

void narrowTerms(RowTerms& terms, const double floor[64]) {
    const std::size_t blocks = terms.first.size() - 1;
    std::uint32_t n = 0;
    for (std::size_t bx = 0; bx < blocks; ++bx) {
        const std::uint32_t from = terms.first[bx], to = terms.first[bx + 1];
        terms.first[bx] = n;
        for (std::uint32_t j = from; j < to; ++j) {
            terms.at[n] = terms.at[j];
            terms.x[n] = terms.x[j];
            n += std::fabs(terms.x[j]) < floor[terms.at[j]] ? 0 : 1;
        }
    }
    terms.first[blocks] = n;
}

void narrowForNext(std::vector<RowTerms>& terms, const std::vector<std::array<double, 64>>& floors, std::size_t t) {
    if (t + 1 >= floors.size() || floors[t + 1] == floors[t]) return;
    for (RowTerms& row : terms) narrowTerms(row, floors[t + 1].data());
}

Stats rowFromTerms(const Picture& plane, RowTerms& terms, const Block& quant, const QuantSteps& steps, int by,
                   std::int16_t* dcs, Picture* rebuilt, int originRow, const BlockMoments* moments, std::int16_t* flat) {
    const Grid g = gridOf(plane);
    Stats row;
    FlatValues flatValues;
    const std::uint32_t all = terms.first[static_cast<std::size_t>(g.blocksX)];
    std::vector<std::int32_t>& q = terms.q;
    q.resize(all);
    quantiseTerms(static_cast<int>(all), terms.at.data(), terms.x.data(), steps, q.data());
    for (int bx = 0; bx < g.blocksX; ++bx) {
        const std::size_t b = static_cast<std::size_t>(by) * g.blocksX + bx;
        const std::uint32_t first = terms.first[static_cast<std::size_t>(bx)];
        finishTerms(plane, bx, by, static_cast<int>(terms.first[static_cast<std::size_t>(bx) + 1] - first),
                    &terms.at[first], &q[first], quant, dcs[b], rebuilt, row, flatValues, originRow,
                    moments != nullptr ? &moments[b] : nullptr, flat != nullptr ? &flat[bx] : nullptr);
    }
    return row;
}

Stats totalOf(const std::vector<Stats>& rows, const std::vector<std::int16_t>& dcs, const Grid& g, const Block& quant,
              const Component& component) {
    Stats total;
    for (const Stats& s : rows) addStats(total, s);
    countDcChain(dcs, g, dcShift(quant[0]), component, total);
    return total;
}

std::vector<std::uint64_t> mcuBits(const Coded& coded, const Block& quant, const Component& component,
                                   const OptimalTables* tables) {
    const int perMcu = component.h * component.v;
    std::vector<std::uint64_t> bits;
    const int shift = dcShift(quant[0]);
    std::array<HuffCode, 256> dcOwn, acOwn;
    if (tables != nullptr) {
        dcOwn = tables->dc.codes();
        acOwn = tables->ac.codes();
    }
    const std::array<HuffCode, 256>& dcTable = tables != nullptr ? dcOwn : dcCodes(component.tables);
    const std::array<HuffCode, 256>& acTable = tables != nullptr ? acOwn : acCodes(component.tables);
    const std::uint64_t completion = static_cast<std::uint64_t>(dcTable[0].length + acTable[0x00].length);
    int previous = 0;
    std::size_t rank = 0;
    const std::size_t interval = static_cast<std::size_t>(component.restart);
    forEachInScan(coded.grid, component, [&](int bx, int by) {
        if (rank++ % static_cast<std::size_t>(perMcu) == 0) {
            bits.push_back(0);
            if (interval != 0 && (bits.size() - 1) % interval == 0) previous = 0;  // a restart interval begins
        }
        if (bx >= coded.grid.blocksX || by >= coded.grid.blocksY) {
            bits.back() += completion;
            return;
        }
        const std::int16_t* q = &coded.coeffs[(static_cast<std::size_t>(by) * coded.grid.blocksX + bx) * 64];
        const int dc = q[0] - shift;
        const int size = sizeOf(dc - previous);
        bits.back() += static_cast<std::uint64_t>(dcTable[static_cast<std::size_t>(size)].length + size) + acBitsWith(q, acTable);
        previous = dc;
    });
    return bits;
}

Picture bitsMap(const std::vector<std::uint64_t>& bits, int mcusX, int mcuW, int mcuH, int w, int h) {
    const std::uint64_t top = bits.empty() ? 0 : *std::max_element(bits.begin(), bits.end());
    Picture p;
    p.width = w;
    p.height = h;
    p.pixels.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint64_t b = bits[static_cast<std::size_t>(y / mcuH) * mcusX + x / mcuW];
            p.pixels[static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>(
                top == 0 ? 0 : std::floor(255 * std::sqrt(static_cast<double>(b) / static_cast<double>(top)) + 0.5));
        }
    return p;
}

ScanPlace scanPlaceOf(const Grid& grid, const Component& component, int bx, int by) {
    const std::size_t h = static_cast<std::size_t>(component.h), v = static_cast<std::size_t>(component.v);
    const std::size_t mcusX = component.mcusX > 0 ? static_cast<std::size_t>(component.mcusX)
                                                  : (static_cast<std::size_t>(grid.blocksX) + h - 1) / h;
    const std::size_t x = static_cast<std::size_t>(bx), y = static_cast<std::size_t>(by);
    ScanPlace place;
    place.mcu = (y / v) * mcusX + x / h;
    place.inMcu = static_cast<int>((y % v) * h + x % h);
    place.rank = place.mcu * h * v + static_cast<std::size_t>(place.inMcu);
    if (component.restart > 0 && place.inMcu == 0 && place.mcu % static_cast<std::size_t>(component.restart) == 0) {
        place.restarted = place.mcu > 0;
        return place;  // predicted from 0, as the first block is
    }
    // Back through the scan to the last real block: each MCU's first block
    // is real, so this takes at most h v steps.
    for (std::size_t r = place.rank; r-- > 0;) {
        const std::size_t m = r / (h * v), in = r % (h * v);
        const std::size_t px = (m % mcusX) * h + in % h, py = (m / mcusX) * v + in / h;
        if (px < static_cast<std::size_t>(grid.blocksX) && py < static_cast<std::size_t>(grid.blocksY)) {
            place.previousX = static_cast<int>(px);
            place.previousY = static_cast<int>(py);
            break;
        }
    }
    return place;
}

Picture errorPicture(const Picture& original, const Picture& rebuilt, int gain) {
    Picture e = rebuilt;
    if (!rebuilt.rgb.empty()) {
        for (std::size_t i = 0; i < e.rgb.size(); ++i) {
            const int was = original.rgb.empty() ? original.pixels[i / 3] : original.rgb[i];
            e.rgb[i] = static_cast<std::uint8_t>(std::clamp(128 + gain * (int{rebuilt.rgb[i]} - was), 0, 255));
        }
        return e;
    }
    for (std::size_t i = 0; i < e.pixels.size(); ++i)
        e.pixels[i] = static_cast<std::uint8_t>(
            std::clamp(128 + gain * (int{rebuilt.pixels[i]} - int{original.pixels[i]}), 0, 255));
    e.colour = false;
    return e;
}

Picture basisPicture() {
    constexpr int tile = 8 * basisZoom;
    Picture p;
    p.width = p.height = 1 + 8 * tile + 7 * basisGap + 1;
    p.pixels.assign(static_cast<std::size_t>(p.width) * p.height, 255);
    auto set = [&p](int x, int y, std::uint8_t grey) { p.pixels[static_cast<std::size_t>(y) * p.width + x] = grey; };
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            // The frame: the pixel rows and columns just outside the tile.
            const int x0 = u * (tile + basisGap), y0 = v * (tile + basisGap), x1 = x0 + tile + 1, y1 = y0 + tile + 1;
            for (int k = x0; k <= x1; ++k) set(k, y0, 0), set(k, y1, 0);
            for (int k = y0; k <= y1; ++k) set(x0, k, 0), set(x1, k, 0);
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    const double c = dctCos(x, u) * dctCos(y, v);
                    const auto grey = static_cast<std::uint8_t>(std::floor(128 + 112 * c + 0.5));
                    const int left = x0 + 1 + x * basisZoom, top = y0 + 1 + y * basisZoom;
                    for (int dy = 0; dy < basisZoom; ++dy)
                        for (int dx = 0; dx < basisZoom; ++dx) set(left + dx, top + dy, grey);
                }
        }
    return p;
}
