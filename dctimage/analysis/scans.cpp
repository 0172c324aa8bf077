// Each scan of a file of several scans (scans.h).
#include "scans.h"

#include "codec.h"

ScannedFile scannedFileOf(const std::vector<ScanPlan>& script, bool optimize, const ScannedFrame& frame,
                          const Picture& original, int threads, std::vector<Picture>* pictures) {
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
    for (std::size_t s = 0; s < script.size(); ++s) {
        ScanFigures f;
        f.plan = script[s];
        const ScanCounts counts = countScan(script[s], frame.components);
        const ScanTables tables = scanTables(counts, typical);
        f.bits = scanBits(counts, tables);
        addScanBits(script[s], frame.components, tables, out.mcuBits, out.componentBits);
        // The picture once this scan has arrived.
        const auto known = knownAfter(script, s + 1, static_cast<int>(n));
        std::vector<Picture> planes;
        for (std::size_t k = 0; k < n; ++k)
            planes.push_back(planeAfter(frame.components[k], frame.steps[k], known[k], threads));
        Picture shown;
        if (frame.sampling) {
            shown = pictureFromPlanes(planes[0], planes[1], planes[2], *frame.sampling, threads);
            f.psnr = rgbPsnr(rgbError(original, shown, threads), original);
        } else {
            shown = std::move(planes[0]);
            f.psnr = rgbPsnr(rgbError(original, shown, threads), original, true);
        }
        if (pictures != nullptr) pictures->push_back(std::move(shown));
        out.scans.push_back(f);
    }
    return out;
}
