// The engine (engine.h): the request checked, the steps resolved, and one
// run skeleton for grey and colour pictures, its files handed to the
// front end's Outputs.
#include "engine.h"
#include "parts.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>

#include "blockwalk.h"
#include "codec.h"
#include "failure.h"
#include "exercises.h"
#include "figures.h"
#include "inspectreport.h"
#include "jpegfile.h"
#include "jpegmarkers.h"
#include "picturefile.h"
#include "report.h"
#include "scans.h"
#include "scanscript.h"
#include "stored.h"
#include "storedscans.h"
#include "text.h"
#include "tables.h"
#include "words.h"

using namespace engineparts;

namespace {

// The block rows done so far, in any order: how many from the top are all done.
class RowsDone {
public:
    explicit RowsDone(std::size_t rows) : done_(rows, false) {}
    std::size_t done(std::size_t row) {
        std::lock_guard<std::mutex> guard(lock_);
        done_[row] = true;
        while (prefix_ < done_.size() && done_[prefix_]) ++prefix_;
        return prefix_;
    }

private:
    std::mutex lock_;
    std::vector<bool> done_;
    std::size_t prefix_ = 0;
};

// A run's frame, grey or colour (frame.h): made for one picture and mode,
// its results allocated with allocate() and filled with code(); a sweep's
// sums made once with makeSums(), or those the front end keeps.
class FrameCoding {
public:
    FrameCoding(const Request& o, const Picture& picture, const Quantisation& q, const JpegMode& mode)
        : o_(o), picture_(picture), q_(q), mode_(mode), shape_(frameShape(picture.width, picture.height, o.colour)) {
        // A sequential file's restart intervals reset its DC predictions
        // (a file of several scans has its own per scan).
        if (o.restart && mode.scans.empty()) shape_.setRestart(*o.restart);
    }
    // The block grid of component k's plane (grey: 0 only).
    Grid planeGrid(int k) const { return component(k).grid; }
    // All the planes' blocks: the units of one pass.
    std::size_t blocks() const { return shape_.blocks(); }
    // Block (bx, by) of component k's plane as the coder is given it, for
    // --block (nothing coded).
    Block blockPixels(int k, int bx, int by) const {
        return blockAt(frameOf(picture_, o_.colour, o_.threads).plane(k, picture_), bx, by);
    }
    // The scans of the .jpg (0: one sequential scan).
    std::size_t scanCount() const { return mode_.scans.size(); }
    // Without keepRebuilt, the rebuilt picture is not kept: its rows go to
    // code()'s rebuiltRows as they are made. The planes are kept for
    // --planes alone.
    void allocate(bool keepRebuilt = true) {
        coded_.emplace(frameCodedFor(picture_, o_.colour, asks(o_, OutputKind::plane), keepRebuilt));
        if (o_.restart && mode_.scans.empty()) coded_->frame.setRestart(*o_.restart);
    }
    // The .jpg made while the picture is coded (and decoded, its rows handed
    // to rows when they are not kept).
    JpegStream stream(bool decode, DecodedRows rows = {}) const {
        return JpegStream(picture_.width, picture_.height, jpegPartsOf(shape_, q_.steps), decode, mode_, std::move(rows));
    }
    // The rows in which code() hands its results over (MCU rows), and the
    // bytes of the rebuilt picture's file body that each row completes.
    std::size_t rows() const { return static_cast<std::size_t>(shape_.mcus().blocksY); }
    std::size_t rowBytes() const {
        return static_cast<std::size_t>(picture_.width) * (shape_.grey() ? 1 : 3) * 8 *
               static_cast<std::size_t>(shape_.rowsInMcu(0));
    }
    // Codes the picture; as each MCU row is done, hands its components'
    // block rows to jpeg (when not null), then calls done(row), from the
    // coding threads.
    void code(Progress& progress, JpegStream* jpeg, const std::function<void(std::size_t)>& done,
              const RebuiltRows& rebuiltRows = {}) {
        FrameCoded& coded = *coded_;
        codeFrameInto(coded, picture_, q_.steps, o_.threads, &progress, [&](std::size_t m) {
            if (jpeg != nullptr)
                for (std::size_t k = 0; k < coded.coded.size(); ++k) {
                    const Grid& g = coded.coded[k].grid;
                    const std::size_t v = static_cast<std::size_t>(coded.frame.rowsInMcu(static_cast<int>(k)));
                    for (std::size_t by = m * v; by < std::min(m * v + v, static_cast<std::size_t>(g.blocksY)); ++by)
                        jpeg->rowDone(static_cast<int>(k), by, &coded.coded[k].coeffs[by * static_cast<std::size_t>(g.blocksX) * 64]);
                }
            done(m);
        }, rebuiltRows);
    }
    std::string encodeJpeg() const { return ::encodeJpeg(*coded_, q_.steps, mode_); }
    // The results, once coded.
    const Picture& rebuilt() const { return coded_->rebuilt(); }
    Picture errorPicture(int gain) const { return ::errorPicture(picture_, coded_->rebuilt(), gain); }
    const Picture& plane(int k) const { return coded_->frame.plane(k, picture_); }
    const FrameCoded& coded() const { return *coded_; }
    // How many picture pixels a sample of plane k covers, across and down.
    std::pair<int, int> subsampling(int k) const { return {component(k).sx, component(k).sy}; }
    RunFigures figures() const {
        FrameStats stats;
        for (const Coded& c : coded_->coded) stats.components.push_back(c.stats);
        stats.error = coded_->error;
        RunFigures f = figuresOf(o_.input, picture_, q_, shape_, stats, o_.optimize);
        if (o_.restart) {
            f.restartAsked = *o_.restart;
            if (mode_.scans.empty()) f.restart = sequentialRestart(f, scanFrame(), component(0).scan.restart);
        }
        return f;
    }
    // The bits of each MCU, raster order (those of its blocks of every
    // component together), and their grid: mcusX across, each mcuW x
    // mcuH pixels.
    std::vector<std::uint64_t> mcuBitsAll(int& mcusX, int& mcuW, int& mcuH) const {
        const FrameCoded& c = *coded_;
        const auto tables = tablesMadeFor(components());
        std::vector<std::uint64_t> bits;
        for (std::size_t k = 0; k < c.coded.size(); ++k) {
            const FrameComponent& fc = c.frame.components[k];
            const std::vector<std::uint64_t> more =
                mcuBits(c.coded[k], q_.steps[static_cast<std::size_t>(fc.table)], fc.scan,
                        o_.optimize ? &tablesOfComponent(tables, static_cast<int>(k)) : nullptr);
            if (bits.empty()) bits.assign(more.size(), 0);
            for (std::size_t m = 0; m < bits.size(); ++m) bits[m] += more[m];
        }
        mcusX = shape_.mcus().blocksX;
        mcuW = 8 * component(0).scan.h;
        mcuH = 8 * component(0).scan.v;
        return bits;
    }
    // Plane k for a block's walk, with its sums when the cache keeps them
    // (the walk then quantises them; else it transforms its two blocks).
    WalkedPlane walked(int k, SumsCache* cache) {
        const FrameComponent& c = component(k);
        const Block& steps = q_.steps[static_cast<std::size_t>(c.table)];
        const std::string name = shape_.grey() ? "" : componentNames[k];
        const int luma = component(0).scan.h * component(0).scan.v;
        if (cache != nullptr) {
            kept_ = cache->sums(picture_, o_.colour, nullptr);
            return {kept_->frame.plane(k, picture_), c.grid, steps, c.scan, name, luma, &kept_->sums[static_cast<std::size_t>(k)]};
        }
        if (!planes_) planes_ = frameOf(picture_, o_.colour, o_.threads);
        return {planes_->plane(k, picture_), c.grid, steps, c.scan, name, luma};
    }
    // Once coded: the measures of its components (grey, or Y, Cb, Cr),
    // and the coefficients as a file's scans take them.
    std::vector<const Stats*> components() const {
        std::vector<const Stats*> all;
        for (const Coded& c : coded_->coded) all.push_back(&c.stats);
        return all;
    }
    ScannedFrame scanFrame() const {
        ScannedFrame f = scannedFrameOf(*coded_, q_.steps);
        if (o_.restart) f.restart = *o_.restart;
        return f;
    }
    // A sweep: the sums made once (or those the front end keeps, when it
    // lends a cache), then one quality's figures from them.
    void makeSums(Progress& progress, SumsCache* cache) {
        if (cache != nullptr)
            kept_ = cache->sums(picture_, o_.colour, &progress);
        else
            own_ = frameSums(picture_, o_.colour, o_.threads, &progress);
    }
    // The figures of each quantisation from the sums, read once for all.
    std::vector<RunFigures> figuresFromSumsEach(const std::vector<Quantisation>& at, Progress& progress) const {
        const FrameSums& sums = kept_ ? *kept_ : *own_;
        std::vector<std::array<Block, 2>> quants;
        for (const Quantisation& q : at) quants.push_back(q.steps);
        const std::vector<FrameStats> stats = frameStatsFromSums(picture_, sums, quants, o_.threads, &progress);
        std::vector<RunFigures> out;
        for (std::size_t k = 0; k < at.size(); ++k)
            out.push_back(figuresOf(o_.input, picture_, at[k], shape_, stats[k], o_.optimize));
        return out;
    }

private:
    const FrameComponent& component(int k) const { return shape_.components[static_cast<std::size_t>(k)]; }

    const Request& o_;
    const Picture& picture_;
    const Quantisation& q_;
    const JpegMode& mode_;
    Frame shape_;                            // its components, without planes
    std::optional<FrameCoded> coded_;
    std::optional<FrameSums> own_;           // the sums made for this run
    std::shared_ptr<const FrameSums> kept_;  // or those the front end keeps
    std::optional<Frame> planes_;            // for a walk without kept sums
};

// The .jpg's bytes: libjpeg's, made alongside the coding when stream is
// set, or now from the coefficients; a failure is named after the file.
std::string jpegBytes(const std::string& path, std::optional<JpegStream>& stream, const FrameCoding& coding) {
    try {
        return stream ? stream->finish() : coding.encodeJpeg();
    } catch (const Failure& f) {
        throw Failure(f.status, said(Say::named, path, f.said));
    }
}

// The run's .jpg decoded as a viewer decodes it: its picture, kept where
// --decoded writes it or --damage compares it, and the figures of its error.
struct DecodedJpeg {
    std::shared_future<Picture> picture;       // valid when kept
    std::shared_future<DecodedFigures> figures;  // valid when the .jpg is made
};

// Whether the run keeps the decoded picture: otherwise its rows are
// compared with the picture read as they come (addRowError) and dropped.
bool keepsDecoded(const Request& o) { return asks(o, OutputKind::decoded) || o.damage; }

// A decoding's rows, each added to the error against the picture read
// (which outlives the run's files); the decoder's callback holds its errors,
// added under a lock: two decoders may hand rows on at once (integers, the
// same totals in any order).
struct RowErrors {
    std::mutex lock;
    FrameError error;
};
DecodedRows rowAdder(const std::shared_ptr<RowErrors>& errors, const Picture& original) {
    return [errors, &original](int y, const std::uint8_t* samples, bool colour) {
        FrameError row;
        addRowError(original, y, samples, colour, row);
        std::lock_guard<std::mutex> guard(errors->lock);
        errors->error.squared += row.squared;
        errors->error.largest = std::max(errors->error.largest, row.largest);
    };
}

// The run's .jpg, written to --jpeg and decoded in memory as a viewer
// decodes it (libjpeg's defaults): by the stream as it is written when
// there is one, otherwise once it is made; --decoded writes that picture.
// Nothing to decode (invalid futures) without either option. rows: the
// stream's row errors when it does not keep its picture.
DecodedJpeg addJpeg(const Request& o, Outputs& files, std::optional<JpegStream>& stream, const FrameCoding& coding,
                    const Picture& original, std::shared_ptr<RowErrors> rows,
                    std::shared_ptr<const std::string>& made, int orientation,
                    std::shared_ptr<std::vector<Said>>& damageSaid) {
    const OutputFile* jpeg = outputOf(o, OutputKind::jpeg);
    const OutputFile* decodedFile = outputOf(o, OutputKind::decoded);
    if (jpeg == nullptr && decodedFile == nullptr) return {};
    auto bytes = std::make_shared<const std::string>(jpegBytes((jpeg ? jpeg : decodedFile)->name, stream, coding));
    made = bytes;
    std::shared_future<Picture> decoded;
    const int threads = o.threads;
    if (o.damage) {
        // The file with its byte changed: what --jpeg writes and what the
        // decoder reads, past its warnings (the sound file's decoding, for
        // where the damage goes, is runText's).
        if (o.damage->offset >= bytes->size())
            usage(said(Say::damageOutside, std::to_string(o.damage->offset), std::to_string(o.damage->byte), groupedInt(bytes->size()), groupedInt(bytes->size() - 1)));
        auto damaged = std::make_shared<std::string>(*bytes);
        (*damaged)[o.damage->offset] = static_cast<char>(o.damage->byte);
        if (jpeg != nullptr) files.add(jpeg->name, *damaged);
        auto warnings = std::make_shared<std::vector<Said>>();
        damageSaid = warnings;
        decoded = std::async(std::launch::deferred, [damaged, warnings, offset = o.damage->offset] {
                      try {
                          return decodeDamagedJpeg(*damaged, *warnings);
                      } catch (const Failure& f) {  // said of the damaged copy, not of a file it makes
                          throw Failure(f.status, said(Say::named, said(Say::damagedCopy, groupedInt(offset)), f.said));
                      }
                  }).share();
        stream.reset();
    } else if (jpeg != nullptr) {
        files.add(jpeg->name, *bytes);
    }
    if (!keepsDecoded(o)) {
        // Only its error is wanted: the rows are compared as they come.
        std::shared_future<DecodedFigures> figures;
        if (stream)
            figures = std::async(std::launch::deferred, [s = std::make_shared<JpegStream>(std::move(*stream)), rows, &original] {
                          const Picture shape = s->decoded();
                          return decodedFiguresFrom(original, rows->error, shape.colour);
                      }).share();
        else
            figures = std::async(std::launch::deferred, [bytes, &original] {
                          const auto e = std::make_shared<RowErrors>();
                          const Picture shape = decodeViewedJpegRows(*bytes, rowAdder(e, original));
                          return decodedFiguresFrom(original, e->error, shape.colour);
                      }).share();
        return {{}, figures};
    }
    if (o.damage)
        ;  // decoded above, past its warnings
    else if (stream)
        decoded = std::async(std::launch::deferred, [s = std::make_shared<JpegStream>(std::move(*stream))] {
                      return s->decoded();
                  }).share();
    else
        decoded = std::async(std::launch::deferred, [bytes] { return decodeViewedJpeg(*bytes); }).share();
    if (decodedFile != nullptr)
        files.add(decodedFile->name, [&o, decoded, f = *decodedFile, turn = orientation] {
            return encodeViewed(o, f, decoded.get(), 1, 1, turn);
        });
    const std::shared_future<DecodedFigures> figures =
        std::async(std::launch::deferred, [decoded, &original, threads] {
            return decodedFiguresOf(original, decoded.get(), threads);
        }).share();
    return {decoded, figures};
}

// One quantisation's measures and rebuilt picture from the sums, the
// picture written into room's memory when it has the size.
std::shared_ptr<const QuantisedStep> codingFromSums(const Request& r, const Quantisation& quant, const Picture& picture,
                                                    const FrameSums& sums, Progress* progress, Picture room = {}) {
    auto c = std::make_shared<QuantisedStep>();
    c->colour = r.colour;
    c->steps = quant.steps;
    c->rebuilt = std::move(room);
    c->stats = frameStatsFromSums(picture, sums, {quant.steps}, r.threads, progress, &c->rebuilt)[0];
    return c;
}

// The last coding the cache kept when it is of these steps, or one made
// now from the sums (and kept); the sums asked of the cache then are left
// in *sums, when given, so that they are asked once (when they are not
// kept, asking makes them).
std::shared_ptr<const QuantisedStep> keptCoding(const Request& r, const Quantisation& quant, const Picture& picture,
                                             SumsCache& cache, Progress* progress,
                                             std::shared_ptr<const FrameSums>* sums = nullptr) {
    std::shared_ptr<const QuantisedStep> c = cache.lastCoding(r.colour);
    if (!c || c->steps != quant.steps) {
        const auto made = cache.sums(picture, r.colour, progress);
        if (sums != nullptr) *sums = made;
        const bool before = c != nullptr;
        c.reset();  // the cache's then its only holder, if no request has it
        c = codingFromSums(r, quant, picture, *made, progress, before ? cache.takeRebuilt(r.colour) : Picture{});
        cache.keepCoding(c);
    }
    return c;
}

// The walk of --explain, from the block alone; with --optimize its code
// words are those of the tables made for the whole picture's symbols (from
// the coding, or from the cache's).
std::string explainOf(const Request& o, FrameCoding& coding, SumsCache* cache, const Quantisation& q,
                      const Picture& picture, const std::string* jpeg = nullptr) {
    WalkedPlane plane = coding.walked(o.component, cache);
    std::vector<OptimalTables> tables;
    if (o.optimize) {
        Progress progress(nullptr, 0);
        // The kept coding's symbols are without restart markers, which
        // change the DC differences: with them, the coding's own.
        const auto kept = cache != nullptr && !o.restart ? keptCoding(o, q, picture, *cache, &progress) : nullptr;
        tables = tablesMadeFor(kept ? kept->components() : coding.components());
        plane.tables = &tablesOfComponent(tables, o.component);
    }
    BlockWalk w = walkOf(plane, o.explain->x, o.explain->y, o.keep, o.dctKeep);
    w.scans = coding.scanCount();
    if (jpeg != nullptr) locateInFile(w, o.component, *jpeg, outputOf(o, OutputKind::jpeg)->name);
    if (o.exercise && !o.json) return exercisesText(w);
    return o.json ? explainJson(w, o.exercise) : explainText(w);
}

// What a run that codes prints: the walk of --explain, or the summary (or
// its JSON).
std::string runText(const Request& o, FrameCoding& coding, RunFigures figures, const Quantisation& q,
                    const Picture& picture, const DecodedJpeg& decoded, SumsCache* cache,
                    const std::shared_ptr<const std::string>& jpeg,
                    const std::shared_ptr<std::vector<Said>>& damageSaid) {
    // The walked block located in the .jpg of --jpeg (a sequential file).
    if (o.explain) return explainOf(o, coding, cache, q, picture, asks(o, OutputKind::jpeg) ? jpeg.get() : nullptr);
    if (decoded.figures.valid()) figures.decoded = decoded.figures.get();
    if (o.damage && decoded.picture.valid()) {
        DamageFigures d;
        d.offset = o.damage->offset;
        d.was = static_cast<unsigned char>((*jpeg)[o.damage->offset]);
        d.now = o.damage->byte;
        if (damageSaid) d.warnings = wordsOf(*damageSaid);
        damagedBlocks(decodeViewedJpeg(*jpeg), decoded.picture.get(), d);
        figures.damage = d;
    }
    return o.json ? jsonObject(figures) : summaryText(figures, q);
}

// A sweep's lines (or one JSON array) and its plot: from the sums,
// sixteen qualities at a time, each block row's sums read once from memory
// for the sixteen (on a large picture, reading them is what a quality
// waits for).
std::string sweepText(const Request& o, const Quantisation& q, Outputs& files, FrameCoding& coding, Progress& progress,
                      SumsCache* cache) {
    coding.makeSums(progress, cache);
    std::vector<RunFigures> points;
    std::string text = o.json ? "" : sweepHeader();
    Json array = Json::array();
    constexpr int batch = 16;
    for (int first = o.sweep->from; first <= o.sweep->to; first += batch) {
        std::vector<Quantisation> at;
        for (int n = first; n <= std::min(o.sweep->to, first + batch - 1); ++n) {
            at.push_back(q);
            at.back().quality = n;
            at.back().steps = stepsOf(n, o.standard);
        }
        for (RunFigures& figures : coding.figuresFromSumsEach(at, progress)) {
            points.push_back(std::move(figures));
            if (o.json && o.sweepArray)
                array.push_back(figuresJson(points.back()));
            else
                text += o.json ? jsonObject(points.back()) : sweepLine(points.back());
        }
    }
    if (o.json && o.sweepArray) text = jsonText(array) + "\n";
    if (const OutputFile* plot = outputOf(o, OutputKind::plot))
        files.add(plot->name, plotSvg(points, plotTitle(o), q.quality, o.plotLog));
    return text;
}

// The coding of the .jpg a request asks for: its tables, and the scans of
// --scans FILE or of --progressive, checked against the frame's
// components.
JpegMode jpegModeOf(const Request& r, int components) {
    JpegMode m;
    m.optimize = r.optimize;
    if (r.restart) m.restart = *r.restart;
    if (!r.scansFile.empty())
        m.scans = parseScanScript(readFileBytes(r.scansFile), r.scansFile);
    else if (r.progressive)
        m.scans = defaultProgression(components);
    if (!m.scans.empty()) {
        if (const std::optional<Said> problem = scriptProblem(m.scans, components))
            usage(said(Say::named, r.scansFile.empty() ? "--progressive" : "--scans " + r.scansFile, *problem));
    }
    return m;
}

// The lab's picture of one scan (shots->scan, from 1) or its error picture.
void addScanShot(const Request& o, const OutputFile& shots, const Picture& picture, const Picture& p, Outputs& files) {
    if (!shots.error) return files.add(shots.name, encodeViewed(o, shots, p, 1, 1, picture.orientation));
    files.add(shots.name, encodeError(o, shots, picture, p, [&] { return errorPicture(picture, p, o.gain); }));
}

// The lab's scan that a file of so many scans does not have.
void checkShot(const OutputFile* shots, std::size_t scans) {
    if (shots != nullptr && static_cast<std::size_t>(shots->scan) > scans)
        usage(said(Say::scanOutside, std::to_string(shots->scan), scans));
}

// A file of several scans: each scan's figures (and with --scan-pictures
// the picture after each, PREFIXn.png); the run's bits become theirs.
// Each picture is encoded (and on the command line written) as it is
// made, so that a script of many scans holds one picture at a time.
ScannedFile addScans(const Request& o, const JpegMode& mode, const FrameCoding& coding, const Picture& picture,
                     Outputs& files, RunFigures& figures, const Progress& progress) {
    const OutputFile* shots = outputOf(o, OutputKind::scans);
    checkShot(shots, mode.scans.size());
    ScanShot shot;
    if (shots != nullptr && shots->scan > 0)  // the lab's: one of them, or its error picture
        shot = [&](std::size_t s, const Picture& p) {
            if (s + 1 == static_cast<std::size_t>(shots->scan)) addScanShot(o, *shots, picture, p, files);
        };
    else if (shots != nullptr)
        shot = [&](std::size_t s, const Picture& p) {
            OutputFile f = *shots;
            f.name = shots->name + std::to_string(s + 1) + ".png";
            files.addWritten(f.name, encodeViewed(o, f, p, 1, 1, picture.orientation));
        };
    ScannedFile scanned = scannedFileOf(mode.scans, o.optimize, coding.scanFrame(), picture, o.threads, shot, &progress);
    figures.scans = scanned.scans;
    figures.progressive = isProgressive(mode.scans);
    figures.optimised.reset();  // each scan has its own tables (or the typical ones)
    figures.stats.bits = 0;
    for (std::size_t k = 0; k < scanned.componentBits.size(); ++k) {
        figures.stats.bits += scanned.componentBits[k];
        if (k < figures.components.size()) figures.components[k].bits = scanned.componentBits[k];
    }
    return scanned;
}

// Whether a file of several scans answers the request as kept
// (ScannedStep): its summary (text or JSON) alone, or one scan's picture
// or error picture (the lab's scan slider), in any view.
bool fromScanned(const Request& r) {
    if (!r.progressive && r.scansFile.empty()) return false;
    if (r.block || r.explain || r.sweep || r.inspect || r.damage || r.pixel) return false;
    if (r.outputs.empty()) return true;  // a kept run of the same restart intervals (sameScannedRun)
    const OutputFile& f = r.outputs[0];
    return r.outputs.size() == 1 && f.kind == OutputKind::scans && f.scan > 0 && f.png;
}

bool sameScannedRun(const ScannedStep& kept, const Request& r, const Quantisation& q, const JpegMode& mode) {
    return kept.steps == q.steps && kept.colour == r.colour && kept.optimize == r.optimize && kept.scans == mode.scans &&
           kept.restart == r.restart;
}

// Its answer from the kept run: the summary of its figures, and the
// picture after the scan asked for.
void answerFromScanned(const Request& r, const Quantisation& q, const Picture& picture, const ScannedStep& kept,
                       Outputs& files, std::string& text, int threads) {
    const OutputFile* shots = outputOf(r, OutputKind::scans);
    checkShot(shots, kept.scans.size());
    if (shots != nullptr) {
        const ScannedFrame frame = scannedFrameOf(kept.coded, q.steps);
        const Picture after = pictureAfterScan(kept.scans, static_cast<std::size_t>(shots->scan - 1), frame, threads);
        addScanShot(r, *shots, picture, after, files);
    }
    text = r.json ? jsonObject(kept.figures) : summaryText(kept.figures, q);
}

// What the lab keeps of a run of several scans: the coefficients (their
// rebuilt planes and picture dropped) and the figures.
std::shared_ptr<const ScannedStep> scannedStepOf(const Request& r, const Quantisation& q, const JpegMode& mode,
                                                 const FrameCoded& coded, const RunFigures& figures) {
    auto kept = std::make_shared<ScannedStep>();
    kept->steps = q.steps;
    kept->colour = r.colour;
    kept->optimize = r.optimize;
    kept->scans = mode.scans;
    kept->restart = r.restart;
    kept->coded.frame = frameShape(coded.frame.width, coded.frame.height, coded.frame.sampling);
    for (const Coded& c : coded.coded) {
        Coded only;
        only.rebuilt.width = c.rebuilt.width;  // the plane's size, its samples not kept
        only.rebuilt.height = c.rebuilt.height;
        only.grid = c.grid;
        only.coeffs = c.coeffs;
        only.stats = c.stats;
        kept->coded.coded.push_back(std::move(only));
    }
    kept->coded.error = coded.error;
    kept->figures = figures;
    return kept;
}

// A run on a picture, grey or colour: the block asked for, the coding and
// its files (made while the picture is coded when there are threads to
// spare), and the sweep.
void runCoding(const Request& o, const Picture& picture, const Quantisation& q, const JpegMode& mode, FrameCoding& coding,
               Outputs& files, const EngineContext& context, std::string& text, std::function<std::string()>& later) {
    if (o.block) checkBlock(*o.block, coding.planeGrid(o.component), "--block");
    if (o.explain) checkBlock(*o.explain, coding.planeGrid(o.component), "--explain");
    if (o.block) {
        const Block pixels = coding.blockPixels(o.component, o.block->x, o.block->y);
        text = o.json ? blockJson(o.block->x, o.block->y, pixels) : blockTableText(pixels);
    }
    const OutputFile* rebuilt = outputOf(o, OutputKind::rebuilt);
    const OutputFile* diff = outputOf(o, OutputKind::error);
    const OutputFile* bitmap = outputOf(o, OutputKind::bitmap);
    const bool wantsJpeg = asks(o, OutputKind::jpeg) || asks(o, OutputKind::decoded);
    // The original alone (the lab's) asks for nothing to be coded.
    const bool onlyOriginal = std::all_of(o.outputs.begin(), o.outputs.end(), [](const OutputFile& f) {
        return f.kind == OutputKind::original || f.kind == OutputKind::basis;
    }) && asks(o, OutputKind::original) && !o.json && !o.block && !o.explain && !o.sweep;
    const bool wantsCoding = rebuilt != nullptr || diff != nullptr || asks(o, OutputKind::jpeg) ||
                             asks(o, OutputKind::plane) || bitmap != nullptr ||
                             (!o.sweep && !o.block && !o.explain && !onlyOriginal) ||
                             (o.explain && o.optimize && (context.sums == nullptr || o.restart));  // its tables need every block
    if (o.explain && !wantsCoding) text = explainOf(o, coding, context.sums, q, picture);
    // Progress in blocks: one pass for the coding, and for a sweep one for
    // the sums and one per quality. The work limit counts a pass for each
    // scan of a file of several too (each rebuilds the picture as it stands
    // after it).
    const std::size_t passes = (wantsCoding ? 1 : 0) + (o.sweep ? 1 + o.sweep->to - o.sweep->from + 1 : 0);
    const std::uint64_t work = static_cast<std::uint64_t>(coding.blocks()) * passes;
    const std::uint64_t scanWork = wantsCoding ? static_cast<std::uint64_t>(coding.blocks()) * mode.scans.size() : 0;
    if (context.workLimit != 0 && work + scanWork > context.workLimit)
        usage(said(Say::tooMuchWork, groupedInt(passes + (scanWork != 0 ? mode.scans.size() : 0)), groupedInt(coding.blocks()),
                   groupedInt(context.workLimit)));
    Progress progress(context.progress, coding.blocks() * passes);
    if (wantsCoding) {
        // A PGM (PPM) of the rebuilt picture that nothing else reads (no
        // --diff) is placed in its file as its rows are made, never held
        // whole, where the front end can (a regular file); and a picture
        // that no file asks for is not kept.
        const bool pnm = rebuilt != nullptr && !rebuilt->png && !viewed(o);
        Picture size;
        size.width = picture.width;
        size.height = picture.height;
        const std::string head = o.colour ? ppmHeader(size) : pgmHeader(size);
        const std::size_t samples = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) *
                                    (o.colour ? 3 : 1);
        const std::optional<std::size_t> placed =
            pnm && diff == nullptr ? files.addPlaced(rebuilt->name, head, samples) : std::nullopt;
        coding.allocate((rebuilt != nullptr && !placed) || diff != nullptr);
        // With threads to spare, the files are made while the picture is
        // transformed: libjpeg codes the JPEG file on a thread of its own,
        // and the rebuilt PGM (PPM) is written as its rows are done. With
        // one thread, both come after.
        const bool alongside = o.threads > 1;
        std::optional<JpegStream> jpeg;
        auto rowErrors = std::make_shared<RowErrors>();
        if (wantsJpeg && alongside)
            jpeg.emplace(coding.stream(true, keepsDecoded(o) ? DecodedRows{} : rowAdder(rowErrors, picture)));
        // A view of the rebuilt picture is made once it is done.
        const Picture& back = coding.rebuilt();
        const Pixels& body = back.rgb.empty() ? back.pixels : back.rgb;
        std::size_t growing = 0;
        if (pnm && alongside && !placed) growing = files.addGrowing(rebuilt->name, head, body.data(), body.size());
        RowsDone rowsDone(coding.rows());
        const std::size_t rowBytes = coding.rowBytes();
        const std::size_t lineBytes = samples / static_cast<std::size_t>(std::max(1, picture.height));
        coding.code(
            progress, jpeg ? &*jpeg : nullptr,
            [&](std::size_t row) {
                if (pnm && alongside && !placed) files.grow(growing, std::min(body.size(), rowsDone.done(row) * rowBytes));
            },
            placed ? RebuiltRows([&](int top, int bottom, const std::uint8_t* rows) {
                files.place(*placed, static_cast<std::size_t>(top) * lineBytes, rows,
                            static_cast<std::size_t>(bottom - top) * lineBytes);
            })
                   : RebuiltRows{});
        std::shared_ptr<const std::string> jpegFile;
        std::shared_ptr<std::vector<Said>> damageSaid;
        const DecodedJpeg decoded =
            addJpeg(o, files, jpeg, coding, picture, rowErrors, jpegFile, picture.orientation, damageSaid);
        // Made while the files are written, side by side (OutputSet::commit).
        if (rebuilt != nullptr && !pnm)
            files.add(rebuilt->name, [&o, &back, f = *rebuilt, turn = picture.orientation] {
                return encodeViewed(o, f, back, 1, 1, turn);
            });
        else if (pnm && !alongside && !placed)  // the rebuilt samples as they are, after the header
            files.add(rebuilt->name, head, body.data(), body.size());
        if (diff != nullptr)
            files.add(diff->name, [&coding, &o, &picture, f = *diff] {
                return encodeError(o, f, picture, coding.rebuilt(), [&] { return coding.errorPicture(o.gain); });
            });
        for (const OutputFile& f : o.outputs)
            if (f.kind == OutputKind::plane)
                files.add(f.name, [&coding, &o, f] {
                    const auto [sx, sy] = coding.subsampling(f.plane);
                    return encodePlaneViewed(o, f, coding.plane(f.plane), sx, sy);
                });
        RunFigures figures = coding.figures();
        std::optional<ScannedFile> scanned;
        if (!mode.scans.empty()) scanned = addScans(o, mode, coding, picture, files, figures, progress);
        if (bitmap != nullptr) {
            int mcusX = 0, mcuW = 8, mcuH = 8;
            std::vector<std::uint64_t> bits = coding.mcuBitsAll(mcusX, mcuW, mcuH);
            if (scanned) bits = scanned->mcuBits;
            figures.bitmapTop = *std::max_element(bits.begin(), bits.end());
            files.add(bitmap->name,
                      encodeViewed(o, *bitmap, bitsMap(bits, mcusX, mcuW, mcuH, picture.width, picture.height)));
        }
        // A file of several scans the lab's slider will ask for again.
        if (context.sums != nullptr && fromScanned(o))
            context.sums->keepScanned(scannedStepOf(o, q, mode, coding.coded(), figures));
        // Once the .jpg is decoded: while the files are written.
        if (!o.block && !o.sweep)
            later = [&o, &coding, &q, &picture, figures, decoded, cache = context.sums, jpegFile, damageSaid] {
                return runText(o, coding, figures, q, picture, decoded, cache, jpegFile, damageSaid);
            };
    }
    if (o.sweep) text += sweepText(o, q, files, coding, progress, context.sums);
    progress.finish();
}

// Whether the cached sums answer the request: the summary (its text or
// its JSON, and nothing else) of -q, --standard, --steps, --chroma-steps
// and --colour, or the rebuilt or error PNG alone (in any view), or one of
// the planes the coder receives (kept with the sums; they do not depend
// on the steps).
bool fromSums(const Request& r) {
    if (r.block || r.explain || r.sweep || r.inspect || r.progressive || !r.scansFile.empty()) return false;
    if (r.outputs.empty()) return !r.restart;  // the markers change the size, not the pictures
    const OutputFile& f = r.outputs[0];
    const bool plane = f.kind == OutputKind::plane && r.colour;
    return r.outputs.size() == 1 && (f.kind == OutputKind::rebuilt || f.kind == OutputKind::error || plane) && f.png &&
           !r.json;
}

// Its answer from the sums: the very bytes a full run gives (the JSON, or
// the file of -o or --diff), from the last coding the cache kept when it
// is of these steps.
void answerFromSums(const Request& r, const Quantisation& quant, const Picture& picture, SumsCache& cache,
                    Outputs& files, std::string& text, Progress* progress) {
    std::shared_ptr<const FrameSums> sums;
    if (!r.outputs.empty() && r.outputs[0].kind == OutputKind::plane) {
        const OutputFile& f = r.outputs[0];
        sums = cache.sums(picture, r.colour, progress);
        const auto [sx, sy] = planeSubsampling(f.plane, *r.colour);
        files.add(f.name, encodePlaneViewed(r, f, sums->frame.plane(f.plane, picture), sx, sy));
        return;
    }
    const std::shared_ptr<const QuantisedStep> c = keptCoding(r, quant, picture, cache, progress, &sums);
    if (r.outputs.empty()) {
        const RunFigures figures = figuresOf(r.input, picture, quant, frameShape(picture.width, picture.height, r.colour),
                                             c->stats, r.optimize);
        text = r.json ? jsonObject(figures) : summaryText(figures, quant);
        return;
    }
    const OutputFile& f = r.outputs[0];
    if (f.kind == OutputKind::rebuilt)
        files.add(f.name, encodeViewed(r, f, c->rebuilt, 1, 1, picture.orientation));
    else
        files.add(f.name, encodeError(r, f, picture, c->rebuilt, [&] {
                      return errorPicture(picture, c->rebuilt, r.gain);
                  }));
}

}  // namespace

struct EngineRun::State {
    Request request;
    EngineContext context;
    std::optional<Quantisation> quant;
    JpegMode mode;  // before the coding, which refers to it
    std::unique_ptr<FrameCoding> coding;
    std::string text;
    std::function<std::string()> later;  // the text, once what it waits for is done
    std::string problem;                 // what is not sound in what was read
};

EngineRun::EngineRun(const Request& r, const EngineContext& context)
    : state_(new State{r, context, {}, {}, {}, {}, {}, {}}) {
    checkRequest(state_->request);
}

EngineRun::~EngineRun() = default;

const Quantisation& EngineRun::quantisation() {
    State& s = *state_;
    if (!s.quant) s.quant = s.request.inspect || s.request.input.empty() ? Quantisation{} : quantisationOf(s.request);
    return *s.quant;
}

void EngineRun::start(const Picture* picture, const std::string* fileBytes, Outputs& files) {
    State& s = *state_;
    const Request& r = s.request;
    if (r.inspect) {
        Progress progress(s.context.progress, 0);
        runInspect(r, *fileBytes, files, s.text, progress, s.problem, s.context.sums);
        return;
    }
    const Quantisation& q = quantisation();
    if (const OutputFile* basis = outputOf(r, OutputKind::basis)) files.add(basis->name, encodeOutput(*basis, basisPicture()));
    if (picture == nullptr) return;
    checkCrop(r, picture->width, picture->height);
    if (r.pixel) {
        const int x = r.pixel->x, y = r.pixel->y;
        if (x < 0 || y < 0 || x >= picture->width || y >= picture->height)
            usage(said(Say::outsidePixels, "--pixel", std::to_string(x) + "," + std::to_string(y), picture->width, picture->height));
        const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(picture->width) + x;
        const unsigned v = picture->pixels[i];
        const PixelConversion p = picture->rgb.empty()
                                      ? conversionOf(v, v, v)
                                      : conversionOf(picture->rgb[3 * i], picture->rgb[3 * i + 1], picture->rgb[3 * i + 2]);
        s.text = r.json ? pixelJson(x, y, p) : pixelText(x, y, p);
        return;
    }
    if (const OutputFile* original = outputOf(r, OutputKind::original))
        files.add(original->name, encodeViewed(r, *original, *picture));
    if (s.context.sums != nullptr && fromSums(r)) {
        Progress progress(s.context.progress, 0);
        answerFromSums(r, q, *picture, *s.context.sums, files, s.text, &progress);
        return;
    }
    s.mode = jpegModeOf(r, r.colour ? 3 : 1);
    s.mode.orientation = picture->orientation;  // the .jpg says it too
    if (s.context.sums != nullptr && fromScanned(r)) {
        const std::shared_ptr<const ScannedStep> kept = s.context.sums->lastScanned();
        if (kept && sameScannedRun(*kept, r, q, s.mode))
            return answerFromScanned(r, q, *picture, *kept, files, s.text, r.threads);
    }
    s.coding = std::make_unique<FrameCoding>(r, *picture, q, s.mode);
    runCoding(r, *picture, q, s.mode, *s.coding, files, s.context, s.text, s.later);
}

std::string EngineRun::text() {
    State& s = *state_;
    if (s.later) {
        s.text = s.later();
        s.later = nullptr;
    }
    return s.text;
}

std::uint64_t ScannedStep::bytes() const {
    std::uint64_t n = 0;
    for (const Coded& c : coded.coded) n += c.coeffs.size() * sizeof(std::int16_t);
    return n;
}

std::shared_ptr<const FrameSums> frameSumsOf(const Picture& picture, std::optional<Sampling> colour, int threads,
                                             Progress* progress) {
    return std::make_shared<const FrameSums>(frameSums(picture, colour, threads, progress));
}

const std::string& EngineRun::problem() const {
    return state_->problem;
}
