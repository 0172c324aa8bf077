// dctimage's engine: a request (what the command line's options, or the
// lab's query, ask for) and a picture in; the figures, the texts and the
// files out. Both front ends only translate: the command line reads the
// files named and writes the results to disk and standard output, the
// lab's server answers from memory; the same request gives the same bytes.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "colour.h"
#include "output.h"
#include "parallel.h"
#include "picture.h"
#include "report.h"

constexpr int maxQuality = 2184;  // 15 * 2184 + 1 = 32761: the last steps that fit 16 bits
constexpr int standardDefault = 75;  // what cjpeg and most editors use when not told

// What to compute, by the command line's option names. Every output is a
// name: a file for the command line, a name in memory for the lab; a name
// ending in .png is a PNG, any other a PGM (PPM in colour).
struct Request {
    int quality = 5;
    bool qualityGiven = false;
    std::string input;  // the picture's name, as the summary and JSON give it
    std::string output, diff, block, steps, basis, jpeg, decoded, explain, sweep, plot;
    std::string colour, chromaSteps, planes, bitmap, component = "Y";
    bool componentGiven = false;
    bool json = false, plotLog = false, standard = false, inspect = false;
    int table = -1;  // --table N of --inspect
    int gain = 4;
    int threads = defaultThreads();
};

// The checks that do not need the picture; throws Failure (status 2) with
// the command line's message.
void checkRequest(const Request& r);

// The steps of a request: -q (with --standard, the standard's tables),
// or the files of --steps and --chroma-steps.
Quantisation quantisationOf(const Request& r);

// "X,Y" (or "A:B", with separator ':') as two whole numbers; option names
// the text in the message of the usage error otherwise.
std::pair<int, int> pairOf(const std::string& text, char separator, const std::string& option);

// Why text is not a whole number from lo to hi (the command line's words),
// or empty when it is one.
std::string wholeNumberProblem(const std::string& text, int lo, int hi);

// How many of the request's outputs are named "-" (standard output).
int picturesOnStdout(const Request& r);

// The files of --planes PREFIX.
std::array<std::string, 3> planeFiles(const std::string& prefix);

// Whether s ends with tail, ignoring the case of s (tail in lower case).
bool endsWith(const std::string& s, const std::string& tail);

// A picture as the file of that name holds it: PNG for a .png name, PGM P5
// (PPM P6 in colour) for any other.
std::string encodeFor(const std::string& path, const Picture& p);

// One run of a request. Made before the Outputs it fills and destroyed
// after them: a file still being made reads from the run's buffers.
class EngineRun {
public:
    EngineRun();
    ~EngineRun();
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    // Codes picture (read as the request's colour mode asks; none for a
    // run of --basis alone) with quant, and hands every file asked for to
    // files; for --inspect, fileBytes are the JPEG file's. The request,
    // the picture and the bytes must outlive the run. Throws Failure.
    void start(const Request& r, const Quantisation& quant, const Picture* picture, const std::string* fileBytes,
               Outputs& files);
    // What the run prints (summary, JSON, walk, block or sweep); it may
    // wait for a file being made (the .jpg a viewer decodes).
    std::string text();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A picture's unquantised sums in one colour mode (empty colour: grey), as
// --sweep makes them once for all its qualities. The lab keeps them per
// picture and mode, so that a new quality only quantises, rebuilds and
// counts.
struct CodingSums {
    std::string colour;
    Buffer<double> grey;
    std::optional<ColourSums> planes;
    std::uint64_t bytes() const;
};
std::shared_ptr<const CodingSums> codingSumsOf(const Picture& picture, const std::string& colour, int threads);

// Whether the request is one the sums answer: the summary's JSON (and
// nothing else) of -q, --standard and --colour, or the rebuilt PNG alone
// of a grey run.
bool fromSums(const Request& r);
// Its answer from the sums: the very bytes EngineRun gives (the JSON, or
// the file of -o).
std::string answerFromSums(const Request& r, const Quantisation& quant, const Picture& picture, const CodingSums& sums);
