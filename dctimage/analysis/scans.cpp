// Each scan of a file of several scans (scans.h).
#include "scans.h"

#include <algorithm>

#include "codec.h"

ScannedFile scannedFileOf(const std::vector<ScanPlan>& script, bool optimize, const ScannedFrame& frame,
                          const Picture& original, int threads, const ScanShot& shot, const Progress* progress) {
    ScannedFile out;
    const std::size_t n = frame.components.size();
    out.componentBits.assign(n, 0);
    const Component& layout = frame.components[0].layout;
    const Grid& grid = frame.components[0].coded->grid;
    out.mcuBits.assign(layout.mcusX == 0 ? grid.blocks()
                                         : static_cast<std::size_t>(layout.mcusX) * static_cast<std::size_t>(layout.mcusY),
                       0);
    // libjpeg makes tables for every progressive scan; a sequential script
    // has them only with --optimize.
    const bool typical = !isProgressive(script) && !optimize;
    // Each component's plane as the scans so far show it: before any, all
    // its coefficients unknown (made here for those the first scan does
    // not bring).
    std::vector<Picture> planes(n);
    const auto none = knownAfter(script, 0, static_cast<int>(n));
    for (std::size_t k = 0; k < n; ++k)
        if (script.empty() || std::find(script[0].components.begin(), script[0].components.end(), static_cast<int>(k)) ==
                                  script[0].components.end())
            planes[k] = planeAfter(frame.components[k], frame.steps[k], none[k], threads);
    for (std::size_t s = 0; s < script.size(); ++s) {
        if (progress != nullptr && progress->stopped()) throw Stopped();
        ScanFigures f;
        f.plan = script[s];
        const int interval = scanRestart(script[s], frame.components, frame.restart);
        const ScanCounts counts = countScan(script[s], frame.components, interval);
        const ScanTables tables = scanTables(counts, typical);
        f.bits = scanBits(counts, tables);
        addScanBits(script[s], frame.components, tables, out.mcuBits, out.componentBits, interval);
        if (interval != 0) f.restart = RestartFigures{interval, scanRestartBytes(script[s], frame.components, tables, interval)};
        // The picture once this scan has arrived: the planes of the
        // components it brings made anew, the others as they were.
        const auto known = knownAfter(script, s + 1, static_cast<int>(n));
        for (int k : script[s].components)
            planes[static_cast<std::size_t>(k)] =
                planeAfter(frame.components[static_cast<std::size_t>(k)], frame.steps[static_cast<std::size_t>(k)],
                           known[static_cast<std::size_t>(k)], threads);
        if (frame.sampling && !shot) {
            f.psnr = psnrOf(rgbErrorOfPlanes(original, planes[0], planes[1], planes[2], *frame.sampling, threads).squared,
                            samplesOf(original, true));
        } else if (frame.sampling) {
            const Picture after = pictureFromPlanes(planes[0], planes[1], planes[2], *frame.sampling, threads);
            f.psnr = psnrOf(pictureError(original, after, threads).squared, samplesOf(original, true));
            shot(s, after);
        } else {
            f.psnr = psnrOf(pictureError(original, planes[0], threads).squared, samplesOf(original));
            if (shot) shot(s, planes[0]);
        }
        out.scans.push_back(f);
    }
    return out;
}

ScannedFrame scannedFrameOf(const FrameCoded& coded, const std::array<Block, 2>& steps) {
    ScannedFrame f;
    for (std::size_t k = 0; k < coded.coded.size(); ++k) {
        const FrameComponent& c = coded.frame.components[k];
        const Block& table = steps[static_cast<std::size_t>(c.table)];
        f.components.push_back({&coded.coded[k], dcShift(table[0]), c.table, c.scan});
        f.steps.push_back(table);
    }
    f.sampling = coded.frame.sampling;
    return f;
}

Picture pictureAfterScan(const std::vector<ScanPlan>& script, std::size_t s, const ScannedFrame& frame, int threads) {
    const std::size_t n = frame.components.size();
    std::vector<Picture> planes(n);
    for (std::size_t k = 0; k < n; ++k) {
        // As scannedFileOf leaves plane k after scan s: made when its last
        // scan up to s arrived (before any, with nothing known).
        std::size_t count = 0;
        for (std::size_t t = 0; t <= s && t < script.size(); ++t)
            if (std::find(script[t].components.begin(), script[t].components.end(), static_cast<int>(k)) !=
                script[t].components.end())
                count = t + 1;
        planes[k] = planeAfter(frame.components[k], frame.steps[k],
                               knownAfter(script, count, static_cast<int>(n))[k], threads);
    }
    if (frame.sampling) return pictureFromPlanes(planes[0], planes[1], planes[2], *frame.sampling, threads);
    return planes[0];
}
