// The frame's coding, sums and measures (frame.h): one MCU row a task, the
// components' block rows of that row through the plane pipeline (codec.h),
// and in colour the picture's rows rebuilt from them and compared at once
// (colour.h). The measures of each component are integers (and maxima),
// added in any order to the same totals, and its DC chain is counted in
// the scan's order, so that the numbers do not depend on the threads.
#include "frame.h"

#include <algorithm>
#include <mutex>

#include "lanes.h"
#include "parallel.h"

Grid Frame::mcus() const {
    if (grey()) return components[0].grid;
    return {components[0].scan.mcusX, components[0].scan.mcusY};
}

void Frame::setRestart(const Restart& r) {
    const int interval = r.count == 0 ? 0 : restartMcus(r, mcus().blocksX);
    for (FrameComponent& c : components) c.scan.restart = interval;
}

std::size_t Frame::blocks() const {
    std::size_t n = 0;
    for (const FrameComponent& c : components) n += c.grid.blocks();
    return n;
}

std::size_t Frame::blocksPerMcuRow() const {
    std::size_t n = 0;
    for (const FrameComponent& c : components)
        n += static_cast<std::size_t>(c.grid.blocksX) * static_cast<std::size_t>(c.scan.v);
    return n;
}

namespace {

// The frame's shape around its planes (colour; allocated or made).
Frame frameAround(const Picture& picture, std::optional<Sampling> colour, Planes planes) {
    Frame f = frameShape(picture.width, picture.height, colour);
    f.planes = std::move(planes);
    return f;
}

// sum (a[i] - b[i])^2 and max |a[i] - b[i]| over n samples, added to e.
// The squares are summed in 32-bit lanes over 65 536 samples at a time
// (65 536 x 255^2 < 2^32), then into the 64-bit total, so that the loop
// runs in vector lanes: integers, the same totals in any order.
DCTIMAGE_CLONES void addSampleError(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, FrameError& e) {
    constexpr std::size_t part = 65536;
    int largest = e.largest;
    for (std::size_t start = 0; start < n; start += part) {
        const std::size_t end = std::min(n, start + part);
        std::uint32_t squared = 0;
        for (std::size_t i = start; i < end; ++i) {
            const int d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
            squared += static_cast<std::uint32_t>(d * d);
            largest = std::max(largest, d);
        }
        e.squared += squared;
    }
    e.largest = largest;
}

// The same of R, G, B samples against a grey original's one sample thrice.
void addSampleErrorAgainstGrey(const std::uint8_t* rgb, const std::uint8_t* grey, std::size_t pixels, FrameError& e) {
    for (std::size_t x = 0; x < pixels; ++x)
        for (std::size_t c = 0; c < 3; ++c) {
            const int d = std::abs(int{rgb[3 * x + c]} - int{grey[x]});
            e.squared += static_cast<std::uint64_t>(d * d);
            e.largest = std::max(e.largest, d);
        }
}

// The error over the samples of pixels [begin, end).
FrameError errorOf(const Picture& original, const Picture& rebuilt, std::size_t begin, std::size_t end) {
    FrameError e;
    if (rebuilt.rgb.empty())  // grey against grey
        addSampleError(&rebuilt.pixels[begin], &original.pixels[begin], end - begin, e);
    else if (original.rgb.empty())
        addSampleErrorAgainstGrey(&rebuilt.rgb[3 * begin], &original.pixels[begin], end - begin, e);
    else
        addSampleError(&rebuilt.rgb[3 * begin], &original.rgb[3 * begin], 3 * (end - begin), e);
    return e;
}

}  // namespace

void addRowError(const Picture& original, int y, const std::uint8_t* samples, bool colour, FrameError& e) {
    // errorOf's sums over row y's samples.
    const std::size_t w = static_cast<std::size_t>(original.width), first = static_cast<std::size_t>(y) * w;
    if (!colour)
        addSampleError(samples, &original.pixels[first], w, e);
    else if (original.rgb.empty())
        addSampleErrorAgainstGrey(samples, &original.pixels[first], w, e);
    else
        addSampleError(samples, &original.rgb[3 * first], 3 * w, e);
}

namespace {

// A grey frame's error is its one plane's, counted as it is coded.
FrameError errorOfPlane(const Stats& s) { return {s.squaredError, s.maxError}; }

}  // namespace

Frame frameShape(int w, int h, std::optional<Sampling> colour) {
    Frame f;
    f.sampling = colour;
    f.width = w;
    f.height = h;
    if (!colour) {
        f.components.push_back({w, h, gridOfSize(w, h), Component{}, 0, 1, 1});
        return f;
    }
    const std::array<Component, 3> scan = componentsOf(w, h, *colour);
    const std::array<Grid, 3> grids = planeGridsOf(w, h, *colour);
    for (std::size_t k = 0; k < 3; ++k) {
        const auto [sx, sy] = planeSubsampling(static_cast<int>(k), *colour);
        f.components.push_back({k == 0 ? w : chromaWidth(w, *colour), k == 0 ? h : chromaHeight(h, *colour), grids[k],
                                scan[k], k == 0 ? 0 : 1, sx, sy});
    }
    return f;
}

Frame frameOf(const Picture& picture, std::optional<Sampling> colour, int threads) {
    return frameAround(picture, colour, colour ? planesOf(picture, *colour, threads) : Planes{});
}

FrameError pictureError(const Picture& original, const Picture& rebuilt, int threads) {
    const std::size_t parts = static_cast<std::size_t>(std::max(1, threads));
    std::vector<FrameError> part(parts);
    const std::size_t pixels = static_cast<std::size_t>(original.width) * original.height;
    parallelFor(parts, threads,
                [&](std::size_t k) { part[k] = errorOf(original, rebuilt, pixels * k / parts, pixels * (k + 1) / parts); });
    return totalError(part);
}

std::uint64_t FrameCoded::bits() const {
    std::uint64_t n = 0;
    for (const Coded& c : coded) n += c.stats.bits;
    return n;
}

namespace {

// The strips of a coding task where the frame keeps no planes: the MCU
// row's chroma rows as the coder is given them, each component's rebuilt
// rows and the picture's R, G, B rows, in the calling thread's own room.
// They are sized again for each task but not allocated again: the
// allocator would map and unmap their memory, whose fresh pages would
// each fault in again (a 4 096-pixel colour row of MCUs is 192 KiB). Their
// samples are what the thread's last task left there.
struct TaskStrips {
    Planes chroma;
    std::array<Picture, 3> rebuilt;
    Picture rgb;
};
TaskStrips& taskStrips() {
    thread_local TaskStrips room;
    return room;
}
// Strip p made w x h again in its own room.
Picture& sized(Picture& p, int w, int h, bool rgb) {
    p = rgb ? rgbPictureOf(w, h, std::move(p.rgb)) : greyPictureOf(w, h, std::move(p.pixels));
    return p;
}

}  // namespace

FrameCoded frameCodedFor(const Picture& picture, std::optional<Sampling> colour, bool keepPlanes, bool keepRebuilt) {
    FrameCoded c;
    // Without keepPlanes, the planes' sizes alone: each MCU row's chroma
    // rows are made in its task.
    c.frame = frameAround(picture, colour,
                          !colour       ? Planes{}
                          : keepPlanes ? allocatedPlanes(picture.width, picture.height, *colour)
                                       : planeShapes(picture.width, picture.height, *colour));
    for (int k = 0; k < static_cast<int>(c.frame.components.size()); ++k)
        c.coded.push_back(codedPlaneFor(c.frame.plane(k, picture), colour ? keepPlanes : keepRebuilt));
    if (colour) {
        c.rgb.width = picture.width;
        c.rgb.height = picture.height;
        c.rgb.colour = true;
        if (keepRebuilt) c.rgb = rgbPictureOf(picture.width, picture.height);
    }
    return c;
}

void codeFrameInto(FrameCoded& c, const Picture& picture, const std::array<Block, 2>& steps, int threads,
                   Progress* progress, const std::function<void(std::size_t)>& rowDone, const RebuiltRows& rebuiltRows) {
    Frame& f = c.frame;
    const std::size_t components = f.components.size();
    const int mcuRows = f.mcus().blocksY, v = f.rowsInMcu(0);
    // Each component's measures, its rows' added as they are done (under
    // the lock: integers and maxima, the same totals in any order), not
    // kept a row each (2 KiB of symbol counts a row).
    std::vector<Stats> totals(components);
    std::mutex adding;
    std::vector<FrameError> errors(f.grey() ? 0 : static_cast<std::size_t>(mcuRows));
    // One MCU row per task, all of it: in colour the planes' rows first,
    // then each component's block rows m v_k .. m v_k + v_k - 1, then (in
    // colour) the picture's rows 8 v m .. 8 v m + 8 v - 1 rebuilt from
    // them and their error.
    parallelFor(
        static_cast<std::size_t>(mcuRows), threads,
        [&](std::size_t m) {
            const int mr = static_cast<int>(m);
            // The MCU row's chroma rows, 8 m .. 8 m + 7: in the planes, or,
            // where they are not kept, in the task's strips.
            TaskStrips& own = taskStrips();
            const bool planesKept = f.grey() || !f.planes.cb.pixels.empty();
            if (!f.grey()) {
                const int first = std::min(8 * mr, f.planes.cb.height), last = std::min(8 * mr + 8, f.planes.cb.height);
                if (planesKept) {
                    fillPlaneRows(picture, *f.sampling, f.planes, first, last);
                } else {
                    sized(own.chroma.cb, f.planes.cb.width, last - first, false);
                    sized(own.chroma.cr, f.planes.cr.width, last - first, false);
                    fillPlaneRows(picture, *f.sampling, own.chroma, first, last, first);
                }
            }
            // Each component's block rows; their rebuilt rows, where its
            // plane is not kept, in the task's strip: 8 v_k rows from 8 m v_k.
            const std::uint8_t* rebuiltRowsOf[3] = {};
            for (std::size_t k = 0; k < components; ++k) {
                const FrameComponent& fc = f.components[k];
                const int vk = fc.scan.v;
                Picture& kept = c.coded[k].rebuilt;
                Picture* into = nullptr;
                if (kept.pixels.empty()) {
                    into = &sized(own.rebuilt[k], fc.width, 8 * vk, false);
                    rebuiltRowsOf[k] = into->pixels.data();
                } else {
                    rebuiltRowsOf[k] = &kept.pixels[static_cast<std::size_t>(8 * mr * vk) * static_cast<std::size_t>(kept.width)];
                }
                // A chroma plane not kept: its one block row, the task's own.
                const bool apart = k > 0 && !planesKept;
                const Picture& source = !apart ? f.plane(static_cast<int>(k), picture) : k == 1 ? own.chroma.cb : own.chroma.cr;
                for (int by = mr * vk; by < std::min(mr * vk + vk, fc.grid.blocksY); ++by) {
                    const Stats row = codeRow(c.coded[k], source, steps[static_cast<std::size_t>(fc.table)], by, into,
                                              8 * mr * vk, apart ? by - mr * vk : -1);
                    const std::lock_guard<std::mutex> guard(adding);
                    addStats(totals[k], row);
                }
            }
            if (!f.grey()) {
                // The picture's rows, in place, or in the task's strip.
                const int top = std::min(8 * v * mr, picture.height), bottom = std::min(8 * v * (mr + 1), picture.height);
                const bool kept = !c.rgb.rgb.empty();
                Picture& out = kept ? c.rgb : sized(own.rgb, picture.width, bottom - top, true);
                errors[m] = rowsErrorKept(picture, rebuiltRowsOf[0], rebuiltRowsOf[1], rebuiltRowsOf[2],
                                          c.coded[1].rebuilt.width, *f.sampling, top, bottom, &out, nullptr, kept ? 0 : top);
                if (!kept && rebuiltRows) rebuiltRows(top, bottom, out.rgb.data());
            } else if (c.coded[0].rebuilt.pixels.empty() && rebuiltRows) {
                rebuiltRows(8 * mr, std::min(8 * mr + 8, picture.height), rebuiltRowsOf[0]);
            }
            if (rowDone) rowDone(m);
        },
        progress, f.blocksPerMcuRow());
    for (std::size_t k = 0; k < components; ++k)
        finishCoded(c.coded[k], {totals[k]}, steps[static_cast<std::size_t>(f.components[k].table)], f.components[k].scan);
    c.error = f.grey() ? errorOfPlane(c.coded[0].stats) : totalError(errors);
}

FrameCoded codeFrame(const Picture& picture, std::optional<Sampling> colour, const std::array<Block, 2>& steps,
                     int threads, Progress* progress, bool keepPlanes) {
    FrameCoded c = frameCodedFor(picture, colour, keepPlanes);
    codeFrameInto(c, picture, steps, threads, progress, {});
    return c;
}

namespace {

// Channel k of the picture (its grey for a grey picture) as a plane.
Picture channelOf(const Picture& picture, std::size_t k) {
    Picture channel = greyPictureOf(picture.width, picture.height);
    if (picture.rgb.empty()) {
        channel.pixels = picture.pixels;
    } else {
        for (std::size_t i = 0; i < channel.pixels.size(); ++i) channel.pixels[i] = picture.rgb[3 * i + k];
    }
    return channel;
}

void addMoments(const Picture& channel, std::size_t k, int threads, std::vector<RgbMoments>& all) {
    const std::vector<BlockMoments> m = blockMoments(channel, threads);
    for (std::size_t b = 0; b < all.size(); ++b) all[b].channels[k] = m[b];
}

}  // namespace

FrameSums frameSums(const Picture& picture, std::optional<Sampling> colour, int threads, Progress* progress) {
    FrameSums c;
    c.frame = frameOf(picture, colour, threads);
    for (int k = 0; k < static_cast<int>(c.frame.components.size()); ++k) {
        const Picture& plane = c.frame.plane(k, picture);
        c.sums.push_back(planeSums(plane, threads, progress));
        c.moments.push_back(blockMoments(plane, threads));
    }
    if (colour) {
        c.rgb.resize(gridOf(picture).blocks());
        for (std::size_t k = 0; k < 3; ++k) {
            Picture channel = channelOf(picture, k);
            addMoments(channel, k, threads, c.rgb);
            if (!picture.rgb.empty()) c.channels[k] = std::move(channel.pixels);
        }
    }
    return c;
}

std::uint64_t FrameSums::bytes() const {
    std::uint64_t n = rgb.size() * sizeof(RgbMoments) + channels[0].size() + channels[1].size() + channels[2].size();
    for (std::size_t k = 0; k < sums.size(); ++k)
        n += sums[k].size() * sizeof(double) + moments[k].size() * sizeof(BlockMoments);
    if (!frame.grey())
        for (int k = 0; k < 3; ++k) n += frame.planes[k].pixels.size();
    return n;
}

namespace {

// Each pair's steps for the tables the frame's components use, and the
// batch's floors for each such table (batchFloors).
struct BatchSteps {
    std::vector<std::array<QuantSteps, 2>> steps;
    std::array<std::vector<std::array<double, 64>>, 2> floors;
};
BatchSteps batchStepsOf(const Frame& f, const std::vector<std::array<Block, 2>>& quants) {
    BatchSteps b;
    std::array<bool, 2> used{};
    for (const FrameComponent& c : f.components) used[static_cast<std::size_t>(c.table)] = true;
    b.steps.resize(quants.size());
    for (std::size_t table = 0; table < 2; ++table) {
        if (!used[table]) continue;
        std::vector<QuantSteps> each;
        for (std::size_t t = 0; t < quants.size(); ++t) {
            b.steps[t][table] = quantSteps(quants[t][table]);
            each.push_back(b.steps[t][table]);
        }
        b.floors[table] = batchFloors(each);
    }
    return b;
}

// A colour frame's picture rows [top, bottom) (MCU row mr) from its
// components' rebuilt strips and their blocks' flat values: their error
// over R, G, B (rowsErrorApart, or rowsErrorKept writing the rebuilt
// picture's rows).
FrameError colourRowsError(const Picture& picture, const FrameSums& sums, const std::vector<Picture>& strip,
                           const std::vector<std::vector<std::int16_t>>& flat, int mr, int top, int bottom, bool apart,
                           const std::array<const std::uint8_t*, 3>& channels, Picture* rebuiltPicture) {
    const Frame& f = sums.frame;
    const FlatStrip flatStrip{flat[0].data(), f.components[0].grid.blocksX, mr * f.rowsInMcu(0), flat[1].data(),
                              flat[2].data(), sums.rgb.data()};
    const FlatStrip* known = sums.rgb.empty() ? nullptr : &flatStrip;
    if (apart)
        return rowsErrorApart(picture, strip[0].pixels.data(), strip[1].pixels.data(), strip[2].pixels.data(),
                              strip[1].width, *f.sampling, top, bottom, channels, known);
    return rowsErrorKept(picture, strip[0].pixels.data(), strip[1].pixels.data(), strip[2].pixels.data(), strip[1].width,
                         *f.sampling, top, bottom, rebuiltPicture, known);
}

}  // namespace

std::vector<FrameStats> frameStatsFromSums(const Picture& picture, const FrameSums& sums,
                                           const std::vector<std::array<Block, 2>>& quants, int threads,
                                           Progress* progress, Picture* rebuiltPicture) {
    // As the coding does it, one MCU row per task, for each pair of
    // tables: its components' block rows from the sums, and in colour
    // rebuilt into strips of the task's own (the rebuilt planes are never
    // whole), then the picture's rows from them and their error. The row's
    // sums and pixels, read once from memory, serve every pair (a sweep of
    // a large picture waits for memory, not arithmetic). A grey frame's
    // rebuilt plane is the picture's, written in place when asked for.
    const Frame& f = sums.frame;
    const bool grey = f.grey();
    const std::size_t components = f.components.size(), n = quants.size();
    const int mcuRows = f.mcus().blocksY, v = f.rowsInMcu(0);
    // For each pair: each component's rows' measures, each block's DC.
    std::vector<std::vector<std::vector<Stats>>> rows(n, std::vector<std::vector<Stats>>(components));
    std::vector<std::vector<std::vector<std::int16_t>>> dcs(n, std::vector<std::vector<std::int16_t>>(components));
    for (std::size_t t = 0; t < n; ++t)
        for (std::size_t k = 0; k < components; ++k) {
            rows[t][k].resize(static_cast<std::size_t>(f.components[k].grid.blocksY));
            dcs[t][k].resize(f.components[k].grid.blocks());
        }
    // The rebuilt picture, in the memory *rebuiltPicture holds when it is
    // of this size (every sample is written below).
    if (rebuiltPicture != nullptr) {
        Pixels room = std::move(grey ? rebuiltPicture->pixels : rebuiltPicture->rgb);
        *rebuiltPicture = grey ? greyPictureOf(picture.width, picture.height, std::move(room))
                               : rgbPictureOf(picture.width, picture.height, std::move(room));
    }
    std::vector<std::vector<FrameError>> errors(grey ? 0 : n, std::vector<FrameError>(static_cast<std::size_t>(mcuRows)));
    // The original's R, G, B apart (a grey picture's grey three times).
    std::array<const std::uint8_t*, 3> channels{};
    for (std::size_t k = 0; k < 3; ++k)
        channels[k] = picture.rgb.empty() ? picture.pixels.data() : sums.channels[k].data();
    const bool apart = rebuiltPicture == nullptr && (picture.rgb.empty() || !sums.channels[0].empty());
    const BatchSteps batch = batchStepsOf(f, quants);
    const auto& steps = batch.steps;
    const auto& floors = batch.floors;
    auto moments = [&](std::size_t k) {
        const auto& m = sums.moments[k];
        return m.empty() ? nullptr : m.data();
    };
    const ThreadTermsReleased released;
    parallelFor(
        static_cast<std::size_t>(mcuRows), threads,
        [&](std::size_t m) {
            const int mr = static_cast<int>(m);
            const int top = std::min(8 * v * mr, picture.height), bottom = std::min(8 * v * (mr + 1), picture.height);
            // In colour: each component's rebuilt rows, and each block's
            // flat value (or -1).
            std::vector<Picture> strip(grey ? 0 : components);
            std::vector<std::vector<std::int16_t>> flat(grey ? 0 : components);
            for (std::size_t k = 0; k < strip.size(); ++k)
                strip[k] = greyPictureOf(f.planes[static_cast<int>(k)].width, 8 * f.components[k].scan.v);
            // The terms of the task's block rows, once for every pair, in
            // the thread's own room (threadTerms).
            for (std::size_t k = 0; k < components; ++k) {
                const FrameComponent& c = f.components[k];
                const int first = mr * c.scan.v, last = std::min(first + c.scan.v, c.grid.blocksY);
                std::vector<RowTerms>& terms = threadTerms(k);
                terms.resize(static_cast<std::size_t>(std::max(0, last - first)));
                for (int by = first; by < last; ++by)
                    rowTerms(sums.sums[k], c.grid, by, floors[static_cast<std::size_t>(c.table)][0].data(),
                             terms[static_cast<std::size_t>(by - first)]);
            }
            for (std::size_t t = 0; t < n; ++t) {
                for (std::size_t k = 0; k < components; ++k) {
                    const FrameComponent& c = f.components[k];
                    const std::size_t table = static_cast<std::size_t>(c.table);
                    const int first = mr * c.scan.v, last = std::min(first + c.scan.v, c.grid.blocksY);
                    const std::size_t across = static_cast<std::size_t>(c.grid.blocksX);
                    if (!grey) flat[k].assign(across * static_cast<std::size_t>(c.scan.v), -1);
                    const Picture& plane = f.plane(static_cast<int>(k), picture);
                    for (int by = first; by < last; ++by) {
                        const std::size_t r = static_cast<std::size_t>(by - first);
                        rows[t][k][static_cast<std::size_t>(by)] = rowFromTerms(
                            plane, threadTerms(k)[r], quants[t][table], steps[t][table], by, dcs[t][k].data(),
                            grey ? rebuiltPicture : &strip[k], grey ? 0 : 8 * first, moments(k),
                            grey ? nullptr : &flat[k][r * across]);
                    }
                }
                if (!grey)
                    errors[t][m] = colourRowsError(picture, sums, strip, flat, mr, top, bottom, apart, channels, rebuiltPicture);
                for (std::size_t k = 0; k < components; ++k)
                    narrowForNext(threadTerms(k), floors[static_cast<std::size_t>(f.components[k].table)], t);
            }
        },
        progress, f.blocksPerMcuRow() * n);
    // Each pair's and component's totals, the DC chains among them, side by side.
    std::vector<FrameStats> out(n);
    for (FrameStats& s : out) s.components.resize(components);
    parallelFor(components * n, threads, [&](std::size_t i) {
        const std::size_t t = i / components, k = i % components;
        const FrameComponent& c = f.components[k];
        out[t].components[k] = totalOf(rows[t][k], dcs[t][k], c.grid, quants[t][static_cast<std::size_t>(c.table)], c.scan);
    });
    for (std::size_t t = 0; t < n; ++t)
        out[t].error = grey ? errorOfPlane(out[t].components[0]) : totalError(errors[t]);
    return out;
}
