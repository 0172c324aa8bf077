// A run's figures (figures.h) from the coder's exact counts.
#include "figures.h"

#include <algorithm>

// Divides by the picture's pixels, not its samples, so in colour the bits of all three components
// count against one W x H.
double RunFigures::bitsPerPixel() const {
    return static_cast<double>(stats.bits) / (static_cast<double>(width) * static_cast<double>(height));
}

std::uint64_t RunFigures::bytes() const {
    // Rounds up to whole bytes: 17 bits give (17 + 7) / 8 = 3. Restart figures already hold a byte
    // count.
    if (scans.empty()) return restart ? restart->bytes.bytes : (stats.bits + 7) / 8;
    std::uint64_t n = 0;
    // Each scan is padded on its own: two scans of 9 bits take 2 + 2 = 4 bytes, though 18 bits
    // together would fit in 3.
    for (const ScanFigures& s : scans) n += s.restart ? s.restart->bytes.bytes : (s.bits + 7) / 8;
    return n;
}

std::uint64_t RunFigures::rawBits() const {
    // The sides are widened before multiplying so that a large picture does not overflow int.
    // Colour counts three full-size samples a pixel, whatever the subsampling.
    return 8 * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * (sampling.empty() ? 1 : 3);
}

double RunFigures::ratio() const { return static_cast<double>(rawBits()) / static_cast<double>(stats.bits); }

namespace {

int largestStep(const Block& b) { return *std::max_element(b.begin(), b.end()); }

}  // namespace

std::vector<OptimalTables> tablesMadeFor(const std::vector<const Stats*>& components) {
    std::vector<OptimalTables> tables{optimalTables(components[0]->counts)};
    if (components.size() == 3) {  // Cb and Cr share the chrominance tables
        // Added up in a copy, since the components' own counts are const and are still needed for
        // their separate bit totals.
        SymbolCounts chroma = components[1]->counts;
        chroma.add(components[2]->counts);
        tables.push_back(optimalTables(chroma));
    }
    return tables;
}

const OptimalTables& tablesOfComponent(const std::vector<OptimalTables>& tables, int k) {
    // In colour, k = 0 takes set 0 and k = 1 or 2 set 1; a lone set serves every k. The result
    // refers into tables, which must outlive it.
    return tables[k == 0 || tables.size() == 1 ? 0 : 1];
}

namespace {

// Prices the symbol counts already gathered with other code lengths, so the coefficients need not
// be walked again.
std::uint64_t bitsWith(const Stats& stats, const OptimalTables& t) {
    return stats.counts.bitsWith(t.dc.codes(), t.ac.codes());
}

}  // namespace

RunFigures figuresOf(const std::string& file, const Picture& picture, const Quantisation& quant, const Frame& frame,
                     const FrameStats& stats, bool optimise) {
    RunFigures f;
    f.file = file;
    f.width = picture.width;
    f.height = picture.height;
    f.quality = quant.quality;
    f.standard = quant.standard;
    f.colour = picture.colour;
    f.orientation = picture.orientation;
    const bool grey = frame.grey();
    // A grey run's totals are its one component's, its symbols with them.
    if (grey) f.stats = stats.components[0];
    // Only bits is cleared: the loop below adds it for grey as well, whereas nonzero is added in
    // colour only and keeps its copied value for grey.
    f.stats.bits = 0;
    std::vector<const Stats*> components;
    for (const Stats& s : stats.components) components.push_back(&s);
    // Set before the loop, which tests f.optimised to choose how each component's bits are
    // counted.
    if (optimise) f.optimised = OptimisedFigures{0, tablesMadeFor(components)};
    if (!grey) f.sampling = samplingName(*frame.sampling);
    const char* names[3] = {"Y", "Cb", "Cr"};
    for (std::size_t k = 0; k < stats.components.size(); ++k) {
        const Stats& s = stats.components[k];
        const FrameComponent& fc = frame.components[k];
        // Steps above 255 do not fit baseline JPEG's 8-bit quantisation tables; one such component
        // marks the whole run.
        f.extended = f.extended || largestStep(quant.steps[static_cast<std::size_t>(fc.table)]) > 255;
        const std::uint64_t bits = f.optimised ? bitsWith(s, tablesOfComponent(f.optimised->tables, static_cast<int>(k))) : s.bits;
        if (f.optimised) f.optimised->typicalBits += s.bits;
        f.blocks += fc.grid.blocks();
        f.stats.bits += bits;
        if (grey) continue;
        // The component's own size, so a subsampled chrominance plane is averaged over its fewer
        // samples.
        const std::uint64_t samples = static_cast<std::uint64_t>(fc.width) * static_cast<std::uint64_t>(fc.height);
        ComponentFigures c;
        c.name = names[k];
        c.width = fc.width;
        c.height = fc.height;
        c.blocks = fc.grid.blocks();
        c.nonzero = s.nonzero;
        c.bits = bits;
        c.psnr = psnrOf(s.squaredError, samples);
        f.components.push_back(c);
        f.samples += samples;
        f.stats.nonzero += s.nonzero;
    }
    // Taken from the frame's measure, not summed over components: in colour the error is over R,
    // G, B, not over the Y, Cb, Cr planes.
    f.stats.squaredError = stats.error.squared;
    f.stats.maxError = stats.error.largest;
    f.psnr = psnrOf(stats.error.squared, samplesOf(picture, !grey));
    return f;
}

DecodedFigures decodedFiguresOf(const Picture& original, const Picture& decoded, int threads) {
    return decodedFiguresFrom(original, pictureError(original, decoded, threads), !decoded.rgb.empty());
}

DecodedFigures decodedFiguresFrom(const Picture& original, const FrameError& error, bool colour) {
    DecodedFigures d;
    d.error = error;
    d.psnr = psnrOf(d.error.squared, samplesOf(original, colour));
    return d;
}

void damagedBlocks(const Picture& sound, const Picture& damaged, DamageFigures& d) {
    // Block (bx, by) differs when any sample of its pixels does: grey, or
    // the three of R, G, B.
    const int bw = (sound.width + 7) / 8, bh = (sound.height + 7) / 8;
    const std::size_t channels = sound.rgb.empty() ? 1 : 3;
    const Pixels& a = sound.rgb.empty() ? sound.pixels : sound.rgb;
    const Pixels& b = damaged.rgb.empty() ? damaged.pixels : damaged.rgb;
    d.blocks = static_cast<std::size_t>(bw) * static_cast<std::size_t>(bh);
    d.changed = 0;
    // Guards the comparison below, which indexes b with offsets computed for a. On a mismatch
    // changed is 0 and the first and last positions keep their values.
    if (a.size() != b.size()) return;
    for (int by = 0; by < bh; ++by)
        for (int bx = 0; bx < bw; ++bx) {
            bool differs = false;
            // Stops at the first differing row; the bound cuts off the bottom blocks when the
            // height is not a multiple of 8.
            for (int y = by * 8; y < std::min(sound.height, by * 8 + 8) && !differs; ++y) {
                const std::size_t row = (static_cast<std::size_t>(y) * static_cast<std::size_t>(sound.width) +
                                         static_cast<std::size_t>(bx) * 8) * channels;
                // The last column may be narrower: with width 20 and bx = 2, min(8, 20 - 16) = 4
                // pixels, or 12 samples in colour.
                const std::size_t n = static_cast<std::size_t>(std::min(8, sound.width - bx * 8)) * channels;
                differs = !std::equal(a.begin() + static_cast<std::ptrdiff_t>(row), a.begin() + static_cast<std::ptrdiff_t>(row + n),
                                      b.begin() + static_cast<std::ptrdiff_t>(row));
            }
            if (!differs) continue;
            // The count is tested before it is incremented, so first is set once, while last is
            // overwritten at each differing block and ends on the final one in raster order.
            if (d.changed++ == 0) d.firstX = bx, d.firstY = by;
            d.lastX = bx, d.lastY = by;
        }
}

RestartFigures sequentialRestart(const RunFigures& f, const ScannedFrame& frame, int interval) {
    ScanPlan scan;
    for (std::size_t k = 0; k < frame.components.size(); ++k) scan.components.push_back(static_cast<int>(k));
    ScanTables tables;
    // Grey fills set 0 alone; colour also fills set 1 for chrominance, the same order as
    // tablesMadeFor gives.
    for (std::size_t c = 0; c < (frame.components.size() == 1 ? 1u : 2u); ++c) {
        const Tables cls = c == 0 ? Tables::luminance : Tables::chrominance;
        tables.dc[c] = f.optimised ? f.optimised->tables[c].dc.codes() : dcCodes(cls);
        tables.ac[c] = f.optimised ? f.optimised->tables[c].ac.codes() : acCodes(cls);
    }
    return {interval, scanRestartBytes(scan, frame.components, tables, interval)};
}
