// The pieces the engine's files share (parts.h).
#include "parts.h"

#include <algorithm>
#include <cstdint>

#include "failure.h"
#include "picturefile.h"
#include "tables.h"
#include "text.h"
#include "view.h"
#include "words.h"

namespace engineparts {

const char* const componentNames[4] = {"Y", "Cb", "Cr", "K"};

[[noreturn]] void usage(const std::string& message) { throw Failure(usageStatus, message); }
[[noreturn]] void usage(Said message) { throw Failure(usageStatus, std::move(message)); }

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first output of that kind, if any.
const OutputFile* outputOf(const Request& r, OutputKind kind) {
    for (const OutputFile& f : r.outputs)
        if (f.kind == kind) return &f;
    return nullptr;
}

bool asks(const Request& r, OutputKind kind) { return outputOf(r, kind) != nullptr; }

// A picture as the output asks: PNG, or PGM P5 (PPM P6 in colour).
// The whole picture of a run's rebuilt, error, decoded or scan output
// carries the input's EXIF orientation (a PNG's eXIf chunk), so that a
// viewer turns it as it turned the input; a view never does (the lab's
// page turns its panes itself), nor a plane, a bits map or the basis.
std::string encodeOutput(const OutputFile& f, const Picture& p, PngPacking packing, int orientation) {
    const bool turns = f.kind == OutputKind::rebuilt || f.kind == OutputKind::error || f.kind == OutputKind::decoded ||
                       f.kind == OutputKind::scans;
    return f.png ? encodePng(p, packing, turns ? orientation : 1) : p.rgb.empty() ? encodePgm(p) : encodePpm(p);
}

bool viewed(const Request& o) { return o.crop.has_value() || o.scale != 1; }

// Whether the view of r at this scale is the whole picture of w x h.
bool whole(const Region& r, int scale, int w, int h) { return scale == 1 && r.x == 0 && r.y == 0 && r.w == w && r.h == h; }

// A picture output of the run, through --crop and --scale: the region of
// p (subsampled by sx, sy when it is a chroma plane), reduced. A view is
// what the lab's panes show at each step: its PNG is stored, not
// compressed (for a pane of 450 x 330 pixels, 1 ms instead of 8).
std::string encodeViewed(const Request& o, const OutputFile& f, const Picture& p, int sx, int sy, int orientation) {
    if (!viewed(o)) return encodeOutput(f, p, PngPacking::compressed, orientation);
    const Region r = !o.crop ? Region{0, 0, p.width, p.height} : planeRegion(*o.crop, sx, sy, p.width, p.height);
    if (whole(r, o.scale, p.width, p.height)) return encodeOutput(f, p);
    return encodeOutput(f, viewOf(p, r, o.scale, o.threads), PngPacking::stored);
}

std::string encodePlaneViewed(const Request& o, const OutputFile& f, const Picture& plane, int sx, int sy) {
    if (plane.rgb.empty()) return encodeViewed(o, f, plane, sx, sy);
    Picture grey;
    grey.width = plane.width;
    grey.height = plane.height;
    grey.pixels = plane.pixels;
    return encodeViewed(o, f, grey, sx, sy);
}

// The error picture of the run as the output asks: its view made from the
// rebuilt and original pictures (without the whole error picture) under
// --crop or --scale, the whole picture of errorOf otherwise.
std::string encodeError(const Request& o, const OutputFile& f, const Picture& original, const Picture& rebuilt,
                        const std::function<Picture()>& errorOf) {
    if (!viewed(o)) return encodeOutput(f, errorOf(), PngPacking::compressed, original.orientation);
    const Region r = o.crop.value_or(Region{0, 0, rebuilt.width, rebuilt.height});
    if (whole(r, o.scale, rebuilt.width, rebuilt.height)) return encodeOutput(f, errorOf());
    return encodeOutput(f, errorViewOf(original, rebuilt, r, o.scale, o.gain, o.threads), PngPacking::stored);
}

// The region of --crop lies in the picture of w x h pixels. Its ends are
// added in 64 bits: each of X, Y, W, H may be as large as an int.
void checkCrop(const Request& o, int w, int h) {
    auto end = [](int from, int size) { return static_cast<std::int64_t>(from) + size; };
    if (o.crop && (end(o.crop->x, o.crop->w) > w || end(o.crop->y, o.crop->h) > h))
        usage(said(Say::outsidePixels, "--crop",
                   std::to_string(o.crop->x) + "," + std::to_string(o.crop->y) + "," + std::to_string(o.crop->w) + "," +
                       std::to_string(o.crop->h),
                   w, h));
}

// The steps of quality q: the suite's matrix for every component, or the
// standard's tables scaled.
std::array<Block, 2> stepsOf(int q, bool standard) {
    if (standard) return {standardSteps(standardLuminance, q), standardSteps(standardChrominance, q)};
    Block b;
    genQuant(q, b);
    return {b, b};
}

Quantisation quantisationOf(const Request& o) {
    Quantisation q;
    q.standard = o.standard;
    q.quality = o.quality.value_or(o.standard ? standardDefault : suiteDefault);
    q.steps = stepsOf(*q.quality, o.standard);
    if (!o.stepsFile.empty()) {
        const auto steps = o.stepsText ? readStepsText(*o.stepsText, o.stepsFile) : readStepsFile(o.stepsFile);
        std::copy(steps.begin(), steps.end(), q.steps[0].begin());
        q.steps[1] = q.steps[0];
        q.stepsFile = o.stepsFile;
        q.quality.reset();
    }
    if (!o.chromaStepsFile.empty()) {
        const auto steps = o.chromaStepsText ? readStepsText(*o.chromaStepsText, o.chromaStepsFile)
                                             : readStepsFile(o.chromaStepsFile);
        std::copy(steps.begin(), steps.end(), q.steps[1].begin());
        q.chromaFile = o.chromaStepsFile;
    }
    return q;
}

std::string plotTitle(const Request& o) {
    return wordsOf(said(o.standard ? Say::plotTitleStandard : Say::plotTitle, baseName(o.input),
                        o.colour ? said(Say::plotColour, samplingName(*o.colour)) : saidText(""), o.sweep->from, o.sweep->to));
}

std::string blockText(BlockAt b) { return std::to_string(b.x) + "," + std::to_string(b.y); }

void checkBlock(BlockAt b, const Grid& g, const std::string& option) {
    if (b.x >= g.blocksX || b.y >= g.blocksY)
        usage(said(Say::outsideBlocks, option, blockText(b), g.blocksX, g.blocksY, g.blocksX - 1, g.blocksY - 1));
}

}  // namespace engineparts
