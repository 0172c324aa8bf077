// dctimage's engine: a request (request.h) and a picture in; the figures,
// the texts and the files out. Both front ends only translate: the command
// line reads the files named and writes the results to disk and standard
// output, the lab's server answers from memory; the same request gives the
// same bytes. The engine checks every request it is given, in one place.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "figures.h"
#include "frame.h"
#include "jpegfile.h"
#include "stored.h"
#include "files.h"
#include "parallel.h"
#include "picture.h"
#include "request.h"
#include "tables.h"

// A picture's unquantised sums in one colour mode (none: grey), as --sweep
// makes them once for all its qualities (frame.h). The lab keeps them per
// picture and mode, so that a new quality only quantises, rebuilds and
// counts.
std::shared_ptr<const FrameSums> frameSumsOf(const Picture& picture, std::optional<Sampling> colour, int threads,
                                             Progress* progress = nullptr);

// One quantisation's results from the sums: the measures and the rebuilt
// picture, which the figures and the views of one slider step share.
struct QuantisedStep {
    std::optional<Sampling> colour;
    std::array<Block, 2> steps{};
    FrameStats stats;
    Picture rebuilt;
    std::uint64_t bytes() const { return rebuilt.pixels.size() + rebuilt.rgb.size(); }
    // Its components' measures: grey, or Y, Cb, Cr.
    std::vector<const Stats*> components() const {
        std::vector<const Stats*> all;
        for (const Stats& s : stats.components) all.push_back(&s);
        return all;
    }
};

// A file of several scans as one run coded it, kept so that the lab's
// slider of scans needs no coding again: the settings it was coded with,
// each component's coefficients (no rebuilt plane), and the run's figures.
// Its text and its picture after each scan are a full run's bytes.
struct ScannedStep {
    std::array<Block, 2> steps{};
    std::optional<Sampling> colour;
    bool optimize = false;
    std::vector<ScanPlan> scans;
    std::optional<Restart> restart;
    FrameCoded coded;
    RunFigures figures;
    std::uint64_t bytes() const;
};

// A JPEG picture's file as the walk of a stored block read it, kept so
// that the next block's walk reads only that block's rows (the lab's
// clicks): libjpeg's word on the file, and the walk's index.
struct StoredKept {
    std::optional<JpegFault> verdict;
    StoredFileIndex index;
    std::uint64_t bytes() const { return sizeof(*this) + index.bytes(); }
};

// Where a front end keeps the sums of its pictures: the sums of this
// picture in that mode, made (by frameSumsOf) or kept; and the last
// coding made from them in each mode, so that the next request of the
// same step is answered without quantising again (none kept: nullptr).
class SumsCache {
public:
    virtual ~SumsCache() = default;
    virtual std::shared_ptr<const FrameSums> sums(const Picture& picture, std::optional<Sampling> colour,
                                                   Progress* progress) = 0;
    virtual std::shared_ptr<const QuantisedStep> lastCoding(std::optional<Sampling>) { return nullptr; }
    virtual void keepCoding(std::shared_ptr<const QuantisedStep>) {}
    // The rebuilt picture of the last coding in that mode, when nothing
    // but the cache holds that coding (which is then no longer kept): its
    // memory, already the process's, for the next coding to write into in
    // place of a fresh buffer (none: an empty picture).
    virtual Picture takeRebuilt(std::optional<Sampling>) { return {}; }
    // The last file of several scans coded for the picture (none: nullptr).
    virtual std::shared_ptr<const ScannedStep> lastScanned() { return nullptr; }
    virtual void keepScanned(std::shared_ptr<const ScannedStep>) {}
    // The picture's file as a stored block's walk read it, when bytes are
    // that file (none: nullptr).
    virtual std::shared_ptr<const StoredKept> lastStored(const std::string&) { return nullptr; }
    virtual void keepStored(const std::string&, std::shared_ptr<const StoredKept>) {}
};

// What a front end lends a run: where its progress goes (and whether the
// run is to stop), the sums it keeps (none: every run makes what it
// needs), and its limit on the work of one run, in blocks coded or
// summed, every pass counted (0: none; the command line has none, a
// user's own long sweep is theirs).
struct EngineContext {
    ProgressSink* progress = nullptr;
    SumsCache* sums = nullptr;
    std::uint64_t workLimit = 0;
};

// The files of --planes PREFIX.
std::array<std::string, 3> planeFiles(const std::string& prefix);

// Whether s ends with tail, ignoring the case of s (tail in lower case).
bool endsWith(const std::string& s, const std::string& tail);

// How many of the request's outputs are named "-" (standard output).
int picturesOnStdout(const Request& r);

// One run of a request. Made before the Outputs it fills and destroyed
// after them: a file still being made reads from the run's buffers.
class EngineRun {
public:
    // Checks the request; throws Failure (status 2) with the command
    // line's message for a request that cannot be run.
    explicit EngineRun(const Request& r, const EngineContext& context = {});
    ~EngineRun();
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    // The steps of the request: -q (with --standard, the standard's
    // tables), or the files of --steps and --chroma-steps, read once.
    // Throws Failure (status 1) for a steps file that cannot be read.
    const Quantisation& quantisation();

    // Codes picture (read as the request's colour mode asks; none for a
    // run of --basis alone) and hands every file asked for to files; for
    // --inspect, fileBytes are the JPEG file's. The picture and the bytes
    // must outlive the run. Throws Failure.
    void start(const Picture* picture, const std::string* fileBytes, Outputs& files);
    // What the run prints (summary, JSON, walk, block or sweep); it may
    // wait for a file being made (the .jpg a viewer decodes).
    std::string text();
    // Empty, or what is not sound in what the run read (a damaged JPEG file
    // inspected): the text describes it as far as it goes, the command line
    // then says this and exits 1.
    const std::string& problem() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};
