/*
 * Turns a command line into one run: options are parsed into an Options, checked against each
 * other, then either a JPEG file is inspected or a picture is read and coded in grey or in colour.
 * Outputs are registered in an OutputSet, some as ready bytes, some as functions called later, and
 * commit runs the callback that writes the text. Coded results are held by run, because those
 * functions refer to them after the grey or colour step has returned. Errors travel as Failure up
 * to runDctimage, which prints the message and returns its status.
 */
#include "cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>

#include "codec.h"
#include "failure.h"
#include "inspect.h"
#include "jpegfile.h"
#include "output.h"
#include "parallel.h"
#include "picture.h"
#include "report.h"
#include "tables.h"

namespace {

// The next quality would give 15 * 2185 + 1 = 32776, past 32767, the largest signed 16-bit value.
// It bounds both -q and, without --standard, the upper end of --sweep.
constexpr int maxQuality = 2184;  // 15 * 2184 + 1 = 32761: the last steps that fit 16 bits

// An empty string, or -1 for table, means the option was not given, and the checks and the run
// test for exactly that. The two Given flags exist because quality and component have defaults:
// they tell a default from the same value typed by the user.
struct Options {
    int quality = 5;
    bool qualityGiven = false;
    std::string input, output, diff, block, steps, basis, jpeg, decoded, explain, sweep, plot;
    std::string colour, chromaSteps, planes, bitmap, component = "Y";
    bool componentGiven = false;
    bool json = false, plotLog = false, standard = false, inspect = false;
    int table = -1;  // --table N of --inspect
    int gain = 4;
    int threads = defaultThreads();
};

constexpr int standardDefault = 75;  // what cjpeg and most editors use when not told

// The files of --planes PREFIX.
std::array<std::string, 3> planeFiles(const std::string& prefix) {
    // The order is that of the coded planes: runColour pairs name c with plane c.
    return {prefix + "-Y.png", prefix + "-Cb.png", prefix + "-Cr.png"};
}

// Marked noreturn, so code after a call can count on the condition being false.
[[noreturn]] void usage(const std::string& message) { throw Failure(usageStatus, message); }

// "X,Y" (or "A:B") as two non-negative integers.
std::pair<int, int> pairOf(const std::string& text, char separator, const std::string& option) {
    // The first separator splits the text; a second one stays in the right-hand part and is
    // refused as a non-digit, so "1,2,3" fails.
    const auto at = text.find(separator);
    auto number = [&](const std::string& part) {
        // Nine digits at most: 999999999 still fits a 32-bit int, so std::stoi below cannot
        // overflow and throw. Signs and spaces are refused too, which is why callers need no test
        // for negative numbers.
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
            usage(option + " " + text + " : attendu deux entiers positifs separes par '" + separator + "'");
        return std::stoi(part);
    };
    // An empty part is refused, so this call is the way to raise the usage error. Without it npos
    // + 1 would wrap to 0 and both halves would be the whole text: "7" would pass as 7,7.
    if (at == std::string::npos) number("");
    return {number(text.substr(0, at)), number(text.substr(at + 1))};
}

// The part after the last slash, or the whole path when it has none; a path ending in a slash
// gives an empty name.
std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Compares without regard to case on the side of s alone, so tail has to be given in lower case:
// "A.PNG" ends with ".png", but nothing ends with ".PNG".
bool endsWith(const std::string& s, const std::string& tail) {
    // Keeps the unsigned difference of sizes below from wrapping around when s is the shorter.
    if (s.size() < tail.size()) return false;
    // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a
    // byte of an accented file name may be.
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

// Two outputs may not be one file: the second would replace the first.
// The input may be an output: it is read before anything is written.
void checkOutputsDiffer(const Options& o) {
    // Without --planes the three names stay empty and the loop skips them; planeFiles on an empty
    // prefix would instead give names such as "-Y.png" that nobody asked for.
    const std::array<std::string, 3> planes = o.planes.empty() ? std::array<std::string, 3>{} : planeFiles(o.planes);
    // One --planes prefix makes three files, hence three rows under the same option name.
    const std::pair<const char*, const std::string*> outputs[] = {
        {"-o", &o.output},         {"--diff", &o.diff},       {"--jpeg", &o.jpeg},      {"--basis", &o.basis},
        {"--plot", &o.plot},       {"--planes", &planes[0]},  {"--planes", &planes[1]}, {"--planes", &planes[2]},
        {"--bitmap", &o.bitmap},   {"--decoded", &o.decoded}};
    // Starting j after i compares each pair once and no output with itself.
    for (std::size_t i = 0; i < std::size(outputs); ++i)
        for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
            const std::string &a = *outputs[i].second, &b = *outputs[j].second;
            // Standard output is left out here: checkOptions has already refused more than one
            // output on "-" before it calls this.
            if (a.empty() || b.empty() || a == "-" || b == "-") continue;
            // Equal names are settled without asking sameFile; the second test is for one file
            // reached by two different names.
            if (a == b || sameFile(a, b))
                usage(std::string(outputs[i].first) + " " + a + " et " + outputs[j].first + " " + b +
                      " : le meme fichier, le second remplacerait le premier");
        }
}

// A picture file: PNG for a .png name, PGM P5 (PPM P6 in colour) for any other.
std::string encodeFor(const std::string& path, const Picture& p) {
    // An empty rgb marks a grey picture, so the same name gives PGM or PPM according to what the
    // picture holds.
    return endsWith(path, ".png") ? encodePng(p) : p.rgb.empty() ? encodePgm(p) : encodePpm(p);
}

// The steps of quality q: the suite's matrix for every component, or the
// standard's tables scaled.
std::array<Block, 2> stepsOf(int q, bool standard) {
    // Entry 0 holds the steps of Y (or of a grey picture), entry 1 those shared by Cb and Cr.
    if (standard) return {standardSteps(standardLuminance, q), standardSteps(standardChrominance, q)};
    Block b;
    genQuant(q, b);
    return {b, b};
}

// Built in layers, each replacing part of the one before: the steps of the quality, then a --steps
// file for both entries, then a --chroma-steps file for entry 1 alone. With both files Y takes the
// first and Cb and Cr the second; the order of the blocks is what makes this work.
Quantisation quantisationOf(const Options& o) {
    Quantisation q;
    q.standard = o.standard;
    // With --standard and no -q the quality is 75 and not the 5 that Options starts with; a -q 5
    // typed by the user is kept as 5.
    q.quality = o.standard && !o.qualityGiven ? standardDefault : o.quality;
    // Has to come while quality still holds a value: the --steps branch below empties it.
    q.steps = stepsOf(*q.quality, o.standard);
    if (!o.steps.empty()) {
        const auto steps = readStepsFile(o.steps);
        std::copy(steps.begin(), steps.end(), q.steps[0].begin());
        q.steps[1] = q.steps[0];
        q.stepsFile = o.steps;
        // Steps read from a file have no quality factor, so the optional is emptied instead of
        // keeping a number that did not make them.
        q.quality.reset();
    }
    if (!o.chromaSteps.empty()) {
        const auto steps = readStepsFile(o.chromaSteps);
        std::copy(steps.begin(), steps.end(), q.steps[1].begin());
        // q.steps[0] and the quality are untouched here: they still describe Y.
        q.chromaFile = o.chromaSteps;
    }
    return q;
}

// For a.png swept from 1 to 20 in grey: "Debit et distorsion : a.png, qualites 1 a 20".
std::string plotTitle(const Options& o, std::pair<int, int> sweep) {
    return "Debit et distorsion : " + baseName(o.input) + (o.colour.empty() ? "" : ", couleur " + o.colour) +
           (o.standard ? ", qualites de la norme " : ", qualites ") + std::to_string(sweep.first) + " a " +
           std::to_string(sweep.second);
}

// Tests upper bounds alone, as pairOf lets no negative number through. A grid of 3 blocks across
// takes x from 0 to 2; text is the option's value as typed, for the message.
void checkBlock(std::pair<int, int> b, const Grid& g, const std::string& option, const std::string& text) {
    if (b.first >= g.blocksX || b.second >= g.blocksY)
        usage(option + " " + text + " : hors de l'image, qui a " + std::to_string(g.blocksX) + " x " +
              std::to_string(g.blocksY) + " blocs (de 0,0 a " + std::to_string(g.blocksX - 1) + "," +
              std::to_string(g.blocksY - 1) + ")");
}

// Standard output, all of it; a failed write is a failure of the run.
void writeStandardOutput(const std::string& text) {
    // An error of 0 means that the whole text went out.
    const int error = writeAll(STDOUT_FILENO, text.data(), text.size());
    if (error != 0) throw Failure(failureStatus, "sortie standard : ecriture impossible (" + causeOf(error) + ")");
}

// The block rows done so far, in any order: how many from the top are all done.
class RowsDone {
public:
    explicit RowsDone(std::size_t rows) : done_(rows, false) {}
    // Marks a row and returns the length of the finished run from the top. With four rows ending
    // in the order 1, 0, 3, 2 the results are 0, 2, 2, 4: row 3 waits for row 2. Each row must be
    // below the count given to the constructor, since done_ is indexed unchecked.
    std::size_t done(std::size_t row) {
        std::lock_guard<std::mutex> guard(lock_);
        done_[row] = true;
        while (prefix_ < done_.size() && done_[prefix_]) ++prefix_;
        // prefix_ moves forward and not back, so all the calls together scan done_ once.
        return prefix_;
    }

private:
    // Guards both fields. Even calls for different rows need it: std::vector<bool> packs its
    // flags, so neighbouring rows share memory.
    std::mutex lock_;
    std::vector<bool> done_;
    std::size_t prefix_ = 0;
};

// The files of the run named "-": standard output.
int picturesOnStdout(const Options& o) {
    // Each comparison counts as 0 or 1. --bitmap is not in the sum because checkOptions refuses
    // "-" for it, and --planes because its names end in "-Y.png" and the like and so cannot be
    // "-".
    return (o.output == "-") + (o.diff == "-") + (o.basis == "-") + (o.jpeg == "-") + (o.plot == "-") +
           (o.decoded == "-");
}

// The checks of the command line that CLI11 does not make.
void checkOptions(const Options& o) {
    // The checks run from the top and the first one that fails throws, so a command line with
    // several conflicts is told of one. Their order therefore decides which message is seen.
    const int toStdout = picturesOnStdout(o);
    const bool stdoutPicture = toStdout > 0;
    if (toStdout > 1) usage("une seule sortie peut aller sur la sortie standard (-)");
    // These options produce text that belongs on standard output, where it would mix with the
    // picture's bytes. The plain summary is allowed, since run sends it to standard error in this
    // case.
    if (stdoutPicture && (o.json || !o.block.empty() || !o.explain.empty() || !o.sweep.empty()))
        usage("-o - (ou une autre sortie sur -) ne se combine pas avec --json, --block, --explain ou --sweep");
    if (!o.plot.empty() && o.sweep.empty()) usage("--plot demande --sweep A:B");
    if (o.plotLog && o.plot.empty()) usage("--plot-log demande --plot FICHIER");
    // Tests qualityGiven and not the value: quality has a default, so the number alone cannot tell
    // whether -q was used.
    if (!o.steps.empty() && o.qualityGiven) usage("--steps et -q s'excluent : les pas viennent de l'un ou de l'autre");
    if (!o.steps.empty() && !o.sweep.empty()) usage("--steps et --sweep s'excluent : le balayage fait varier -q");
    if (!o.steps.empty() && o.standard) usage("--steps et --standard s'excluent : les pas viennent de l'un ou de l'autre");
    // The three tests add up as 0 or 1 each; later code relies on at most one of them being set,
    // as when sweepText's result is appended to text.
    if ((!o.block.empty()) + (!o.explain.empty()) + (!o.sweep.empty()) > 1)
        usage("--block, --explain et --sweep s'excluent : un seul des trois a la fois");
    // The option's own check accepts 0 to 2184 because it does not know of --standard: -q 150
    // passes there and is refused here. Without -q there is nothing to test, as 75 is used.
    if (o.standard && o.qualityGiven && (o.quality < 1 || o.quality > 100))
        usage("-q " + std::to_string(o.quality) + " : avec --standard, la qualite va de 1 a 100");
    if (o.colour.empty()) {
        if (!o.chromaSteps.empty()) usage("--chroma-steps demande --colour 444, 422 ou 420");
        if (!o.planes.empty()) usage("--planes demande --colour 444, 422 ou 420");
        // An explicit --component Y is let through here, Y being also the default; the test on
        // componentGiven further down covers it.
        if (o.component != "Y" && !o.inspect)
            usage("--component " + o.component + " demande --colour 444, 422 ou 420 (ou --inspect)");
    } else if (isTableName(o.input)) {
        usage(o.input + " : un bloc .txt est en gris ; --colour demande une image (PNG, PPM, PGM)");
    }
    if (!o.chromaSteps.empty() && !o.sweep.empty())
        usage("--chroma-steps et --sweep s'excluent : le balayage fait varier -q");
    // Uses componentGiven so that even --component Y, the default, is refused when no block is
    // shown.
    if (o.componentGiven && o.block.empty() && o.explain.empty()) usage("--component demande --block ou --explain");
    // A table of -1 means not given; the option's check admits 0 to 15, so the sign is enough.
    if (o.table >= 0 && !o.inspect) usage("--table demande --inspect");
    if (!o.bitmap.empty() && o.bitmap == "-") usage("--bitmap - : la carte des bits va dans un fichier");
    if (!o.bitmap.empty() && (!o.block.empty() || !o.sweep.empty()))
        usage("--bitmap demande un codage : il ne se combine pas avec --block ni --sweep");
    if (!o.decoded.empty() && (!o.block.empty() || !o.sweep.empty()))
        usage("--decoded demande un codage : il ne se combine pas avec --block ni --sweep");
    if (o.inspect && (!o.output.empty() || !o.diff.empty() || !o.jpeg.empty() || !o.decoded.empty() ||
                      !o.basis.empty() || !o.plot.empty() ||
                      !o.planes.empty() || !o.block.empty() || !o.sweep.empty() || !o.colour.empty() ||
                      !o.steps.empty() || o.standard))
        usage("--inspect lit le fichier sans le coder : il ne se combine qu'avec --json, --table, --explain, "
              "--component et --bitmap");
    if (o.inspect && o.table >= 0 && !o.explain.empty()) usage("--table et --explain s'excluent");
    // Comes before the general test for a missing input, so --inspect gets a message of its own.
    if (o.inspect && o.input.empty()) usage("--inspect demande un fichier JPEG");
    checkOutputsDiffer(o);
    // With no picture the run has one possible job, drawing the basis functions; anything that
    // needs a picture is refused here, so that run can stop right after writing that file.
    if (o.input.empty()) {
        if (o.basis.empty()) usage("aucune image en entree (dctimage --help pour l'aide)");
        if (!o.output.empty() || !o.diff.empty() || !o.jpeg.empty() || !o.decoded.empty() || !o.block.empty() ||
            !o.explain.empty() ||
            !o.sweep.empty() || o.json || !o.planes.empty() || !o.bitmap.empty())
            usage("ces options demandent une image en entree");
    }
}

// --inspect: the file's markers read, nothing decoded or coded.
void runInspect(const Options& o, OutputSet& files, std::string& text) {
    const auto bytes = readFileBytes(o.input);
    // Not const: checkBits takes it below, and the bit map is then drawn from its mcuBits.
    JpegInspection j = inspectJpeg(bytes, o.input);
    if (!o.explain.empty()) {  // one block as stored
        const auto [bx, by] = pairOf(o.explain, ',', "--explain");
        // Components are numbered 0, 1, 2 for Y, Cb, Cr. The option's check admits these three
        // names alone, so the last case can be nothing but Cr.
        const StoredBlock w = storedBlock(j, bytes, o.component == "Y" ? 0 : o.component == "Cb" ? 1 : 2, bx, by);
        text = o.json ? storedBlockJson(w, o.input) : storedBlockText(w, o.input);
        // With --bitmap the function goes on to make the map as well, and returns after it with
        // the block's text kept.
        if (o.bitmap.empty()) return;
    }
    // --table needs the quantisation tables alone, so checkBits is passed over for it.
    if (o.table < 0) checkBits(j, bytes);
    if (!o.bitmap.empty()) {
        // Also protects the std::max_element below, whose result could not be read for an empty
        // vector.
        if (j.mcuBits.empty())
            throw Failure(failureStatus, o.input + " : --bitmap : seulement pour un fichier sequentiel code par "
                                                   "Huffman en une seule passe");
        files.add(o.bitmap, encodeFor(o.bitmap, bitsMap(j.mcuBits, j.mcusX, j.mcuW, j.mcuH, j.width, j.height)));
    }
    // The text is already that of the block; going on would replace it by the whole inspection.
    if (!o.explain.empty()) return;
    if (o.table < 0) {
        text = o.json ? inspectionJson(j, o.input) : inspectionText(j, o.input);
        // Left out with --json, where a plain line after the object would spoil the output.
        if (!o.bitmap.empty() && !o.json) text += bitmapLine(*std::max_element(j.mcuBits.begin(), j.mcuBits.end()));
        return;
    }
    for (const JpegQuantTable& t : j.tables)
        if (t.id == o.table) text = blockTableText(t.steps);  // the last definition counts, as for a decoder
    // Text comes in empty, and --table excludes --explain, so an empty text here means that no
    // table had this number.
    if (text.empty()) throw Failure(failureStatus, o.input + " : pas de table de quantification " + std::to_string(o.table));
}

// What a run shows: the sweep's range, the block of --block or --explain.
struct Asked {
    // An empty optional means that the option was not given. At most one of the three is set,
    // which checkOptions has made sure of.
    std::optional<std::pair<int, int>> block, explain, sweep;
};

// Turns the texts into numbers. Whether a block lies inside the picture is checked later by
// checkBlock, once the picture's size is known.
Asked askedOf(const Options& o) {
    Asked a;
    if (!o.block.empty()) a.block = pairOf(o.block, ',', "--block");
    if (!o.explain.empty()) a.explain = pairOf(o.explain, ',', "--explain");
    if (!o.sweep.empty()) {
        a.sweep = pairOf(o.sweep, ':', "--sweep");
        // The suite's qualities start at 0, the standard's at 1, and each scale has its own top.
        const int lo = o.standard ? 1 : 0, hi = o.standard ? 100 : maxQuality;
        // A equal to B is accepted and gives one line.
        if (a.sweep->first > a.sweep->second || a.sweep->first < lo || a.sweep->second > hi)
            usage("--sweep " + o.sweep + " : il faut " + std::to_string(lo) + " <= A <= B <= " + std::to_string(hi));
    }
    return a;
}

// The .jpg's bytes: libjpeg's, made alongside the coding when stream is
// set, or now from the coefficients by encode; a failure is named after the
// file.
std::string jpegBytes(const std::string& path, std::optional<JpegStream>& stream,
                      const std::function<std::string()>& encode) {
    // When the stream exists, encode is not called at all.
    try {
        return stream ? stream->finish() : encode();
    } catch (const Failure& f) {
        // The status is carried over, so that naming the file does not change the exit status.
        throw Failure(f.status, path + " : " + f.what());
    }
}

// The run's .jpg, written to --jpeg and decoded in memory as a viewer
// decodes it (libjpeg's defaults): by the stream as it is written when
// there is one, otherwise once it is made; --decoded writes that picture.
// Nothing to decode (an invalid future) without either option.
std::shared_future<Picture> addJpeg(const Options& o, OutputSet& files, std::optional<JpegStream>& stream,
                                    const std::function<std::string()>& encode) {
    // The empty future is the sign runText tests with valid() before it adds the figures of the
    // decoded picture.
    if (o.jpeg.empty() && o.decoded.empty()) return {};
    // The name used in error messages: with --decoded alone there is no .jpg file to name.
    const std::string& name = o.jpeg.empty() ? o.decoded : o.jpeg;
    // Shared ownership, because the deferred decoding below may run after this function has
    // returned and still needs the bytes.
    auto bytes = std::make_shared<const std::string>(jpegBytes(name, stream, encode));
    if (!o.jpeg.empty()) files.add(o.jpeg, *bytes);
    // Deferred means that the decoding runs at the first get(), in the thread that calls it. Being
    // shared, it can be asked for by both the --decoded file and the summary while the work is
    // done once.
    std::shared_future<Picture> decoded;
    // The stream is moved out of the caller's optional, which ends with runGrey or runColour,
    // before the future may be asked. This has to follow jpegBytes, which calls finish() on it;
    // the caller must not use the stream afterwards.
    if (stream)
        decoded = std::async(std::launch::deferred, [s = std::make_shared<JpegStream>(std::move(*stream))] {
                      return s->decoded();
                  }).share();
    else
        decoded = std::async(std::launch::deferred, [bytes] { return decodeViewedJpeg(*bytes); }).share();
    // The future and the path are captured by value because the function is called after this one
    // has returned.
    if (!o.decoded.empty())
        files.add(o.decoded, [decoded, path = o.decoded] { return encodeFor(path, decoded.get()); });
    return decoded;
}

// What a run that codes prints: the walk of --explain, or the summary (or
// its JSON).
std::string runText(const Options& o, const Asked& a, const WalkedPlane& walked, RunFigures figures,
                    const Quantisation& q, const Picture& picture, const std::shared_future<Picture>& decoded) {
    // get() runs the deferred decoding if nobody has asked for it yet, and rethrows its failure if
    // it had one. figures is a copy, so filling it in here leaves the caller's untouched.
    if (decoded.valid()) figures.decoded = decodedFiguresOf(picture, decoded.get(), o.threads);
    if (a.explain)
        return o.json ? explainJson(walked, a.explain->first, a.explain->second)
                      : explainText(walked, a.explain->first, a.explain->second);
    return o.json ? jsonObject(figures) : summaryText(figures, q);
}

// A sweep's lines (and its plot): figuresAt(q) for each quality of the
// range, with its steps.
std::string sweepText(const Options& o, std::pair<int, int> sweep, const Quantisation& q, OutputSet& files,
                      const std::function<RunFigures(const Quantisation&)>& figuresAt) {
    // Kept for the plot, which is drawn from the whole range once the loop is over.
    std::vector<RunFigures> points;
    // With --json each quality gives an object of its own, so there is no header line.
    std::string text = o.json ? "" : sweepHeader();
    // Both ends are included: 10:12 gives three points.
    for (int n = sweep.first; n <= sweep.second; ++n) {
        // A fresh copy at each turn; quality and steps must be changed together, or the figures
        // would be labelled with a quality that did not make them. Overwriting both entries of
        // steps loses nothing, since a sweep excludes --steps and --chroma-steps.
        Quantisation at = q;
        at.quality = n;
        at.steps = stepsOf(n, o.standard);
        points.push_back(figuresAt(at));
        text += o.json ? jsonObject(points.back()) : sweepLine(points.back());
    }
    if (!o.plot.empty()) files.add(o.plot, plotSvg(points, plotTitle(o, sweep), q.quality, o.plotLog));
    return text;
}

// A grey run: the picture coded as today's block programs would, with its
// files made while it is coded when there are threads to spare.
void runGrey(const Options& o, const Asked& a, const Picture& picture, const Quantisation& q,
             std::optional<Coded>& codedRun, OutputSet& files, std::string& text,
             std::function<std::string()>& later) {
    // A grey picture uses the first entry alone. This refers into q, which belongs to run, so
    // functions called later may still use it.
    const Block& quant = q.steps[0];
    const Grid grid = gridOf(picture);
    // Checked before any coding, so a block outside the picture costs no work.
    if (a.block) checkBlock(*a.block, grid, "--block", o.block);
    if (a.explain) checkBlock(*a.explain, grid, "--explain", o.explain);
    if (a.block) text = o.json ? blockJson(picture, a.block->first, a.block->second)
                               : blockTable(picture, a.block->first, a.block->second);

    // What does without the coding is a sweep with no file to make from the coded picture.
    // --decoded is not listed: it excludes --sweep, and without a sweep the last term is already
    // true.
    const bool wantsCoding =
        !o.output.empty() || !o.diff.empty() || !o.jpeg.empty() || !o.bitmap.empty() || a.explain || !a.sweep;
    // Progress in blocks: one pass for the coding, and for a sweep one for
    // the sums and one per quality.
    const auto& sweep = a.sweep;
    // For --sweep 10:12 alone: one pass for the sums and 12 - 10 + 1 = 3 for the qualities, 4 in
    // all; with -o as well, 5.
    const std::size_t passes = (wantsCoding ? 1 : 0) + (sweep ? 1 + sweep->second - sweep->first + 1 : 0);
    // The total is in blocks, so it must agree with the passes really made below. The first
    // argument is true when standard error is a terminal.
    Progress progress(::isatty(STDERR_FILENO) == 1, grid.blocks() * passes);
    if (wantsCoding) {
        // Built in place in an optional that run owns: the output functions and later refer to it
        // after this function has returned.
        Coded& coded = codedRun.emplace(codedFor(picture));
        // With threads to spare, the files are made while the picture is
        // transformed: libjpeg codes the JPEG file on a thread of its own,
        // and the rebuilt PGM is written as its rows are done. With one
        // thread, both come after.
        const bool alongside = o.threads > 1;
        // Stays empty when there is one thread or no .jpg is wanted; addJpeg then uses the encode
        // function it is given.
        std::optional<JpegStream> jpeg;
        const bool wantsJpeg = !o.jpeg.empty() || !o.decoded.empty();
        if (wantsJpeg && alongside) jpeg.emplace(picture.width, picture.height, grid, quant, true);
        // Any name that does not end in .png counts, "-" included.
        const bool pgm = !o.output.empty() && !endsWith(o.output, ".png");
        // Means something when pgm and alongside are both true, the same condition as that of each
        // use.
        std::size_t growing = 0;
        // The address of the pixels is handed over before they are computed, so the buffer must
        // not be moved or resized from here on; grow then tells how much of it is ready.
        if (pgm && alongside)
            growing = files.addGrowing(o.output, pgmHeader(coded.rebuilt), coded.rebuilt.pixels.data(),
                                       coded.rebuilt.pixels.size());
        RowsDone rowsDone(static_cast<std::size_t>(grid.blocksY));
        // Bytes in a full row of blocks. The last row may be cut short, hence the std::min below:
        // a 10 x 12 picture has 120 pixels, its rows count 80 each, and after two rows 160 is
        // brought back to 120.
        const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 8;
        // Rows may end in any order, while the file has to grow from the top: the JPEG stream is
        // given each row's number, and the PGM goes no further than the rows RowsDone reports as
        // complete.
        codeInto(coded, picture, quant, o.threads, &progress, [&](std::size_t row, const std::int16_t* coeffs) {
            if (jpeg) jpeg->rowDone(row, coeffs);
            if (pgm && alongside)
                files.grow(growing, std::min(coded.rebuilt.pixels.size(), rowsDone.done(row) * rowBytes));
        });
        // Comes after codeInto because both ways need the full set of coefficients: the stream is
        // finished here, and encode reads them from coded.
        const std::shared_future<Picture> decoded =
            addJpeg(o, files, jpeg, [&] { return encodeJpeg(coded, picture.width, picture.height, quant); });
        // Made while the files are written, side by side (OutputSet::commit).
        if (!o.output.empty() && !pgm)
            files.add(o.output, [&] { return encodePng(coded.rebuilt); });
        else if (pgm && !alongside)  // the rebuilt pixels as they are, after the header
            files.add(o.output, pgmHeader(coded.rebuilt), coded.rebuilt.pixels.data(), coded.rebuilt.pixels.size());
        // Called at commit, when this function is over: it may refer to o, picture and coded,
        // which outlive it, but not to a local variable.
        if (!o.diff.empty())
            files.add(o.diff, [&] { return encodeFor(o.diff, errorPicture(picture, coded.rebuilt, o.gain)); });
        RunFigures figures = figuresOf(o.input, picture, q, coded.stats);
        if (!o.bitmap.empty()) {
            // In grey each block is an MCU of its own, which is why the map is drawn with blocksX
            // units of 8 x 8 pixels.
            const std::vector<std::uint64_t> bits = mcuBits(coded, quant, Component{});
            figures.bitmapTop = *std::max_element(bits.begin(), bits.end());
            files.add(o.bitmap, encodeFor(o.bitmap, bitsMap(bits, grid.blocksX, 8, 8, picture.width, picture.height)));
        }
        // Once the .jpg is decoded: while the files are written.
        if (!a.block && !sweep)
            later = [&o, &a, &picture, &coded, &quant, &q, figures, decoded] {
                // figures and decoded are captured by value, being local here; the rest is
                // referred to and outlives the call. With --block or --sweep, later stays empty
                // and run prints the text already made.
                return runText(o, a, {picture, coded, quant, Component{}, ""}, figures, q, picture, decoded);
            };
    }
    if (sweep) {
        // Computed once and used for each quality of the range, so a quality costs a pass over the
        // sums and not a new coding.
        const Buffer<double> sums = pictureSums(picture, o.threads, &progress);
        // Appending works because --block excludes --sweep: text is still empty here.
        text += sweepText(o, *sweep, q, files, [&](const Quantisation& at) {
            return figuresOf(o.input, picture, at, statsFromSums(picture, sums, at.steps[0], o.threads, &progress));
        });
    }
    progress.finish();
}

// A colour run: Y, Cb and Cr coded one after the other, each on all
// threads, then the files made from them.
void runColour(const Options& o, const Asked& a, const Picture& picture, const Quantisation& q,
               std::optional<ColourCoded>& codedRun, OutputSet& files, std::string& text,
               std::function<std::string()>& later) {
    // Read without a test because the check of --colour accepts a name only if this same function
    // knows it.
    const Sampling sampling = *samplingFromName(o.colour);
    // The plane that --block and --explain show: 0 for Y, 1 for Cb, 2 for Cr.
    const int k = o.component == "Y" ? 0 : o.component == "Cb" ? 1 : 2;
    // The last term lets both a sweep and --block do without the coding, as a colour block is
    // shown from the planes before they are coded.
    const bool wantsCoding = !o.output.empty() || !o.diff.empty() || !o.jpeg.empty() || !o.planes.empty() ||
                             !o.bitmap.empty() || a.explain || (!a.sweep && !a.block);
    const auto& sweep = a.sweep;
    // Progress in blocks of the three planes: per coding pass, and for a
    // sweep one for the sums and one per quality.
    auto gridOfPlane = [&](int c) {
        // Cb and Cr are measured after subsampling, so their grid may be smaller than that of Y.
        const int w = c == 0 ? picture.width : chromaWidth(picture.width, sampling);
        const int h = c == 0 ? picture.height : chromaHeight(picture.height, sampling);
        // Rounded up so that a partial block counts: 17 samples give (17 + 7) / 8 = 3 blocks.
        return Grid{(w + 7) / 8, (h + 7) / 8};
    };
    // Cb and Cr have the same size, so one of them is counted twice: a 32 x 32 picture in 4:2:0
    // has 16 + 2 * 4 = 24 blocks.
    const std::size_t blocks = gridOfPlane(0).blocks() + 2 * gridOfPlane(1).blocks();
    const std::size_t passes = (wantsCoding ? 1 : 0) + (sweep ? 1 + sweep->second - sweep->first + 1 : 0);
    Progress progress(::isatty(STDERR_FILENO) == 1, blocks * passes);
    if (a.block || a.explain) {
        // The grid of the chosen component, not of Y: a block that exists in Y may lie outside a
        // subsampled Cb.
        const Grid grid = gridOfPlane(k);
        if (a.block) checkBlock(*a.block, grid, "--block", o.block);
        if (a.explain) checkBlock(*a.explain, grid, "--explain", o.explain);
    }
    if (a.block) {
        const Planes planes = planesOf(picture, sampling, o.threads);
        text = o.json ? blockJson(planes[k], a.block->first, a.block->second)
                      : blockTable(planes[k], a.block->first, a.block->second);
    }
    if (wantsCoding) {
        // As in grey: with threads to spare, libjpeg codes the file on a
        // thread of its own and the rebuilt PPM is written, while the MCU
        // rows are coded.
        ColourCoded& coded = codedRun.emplace(colourCodedFor(picture, sampling));
        const bool alongside = o.threads > 1;
        std::optional<JpegStream> jpeg;
        if ((!o.jpeg.empty() || !o.decoded.empty()) && alongside)
            jpeg.emplace(picture.width, picture.height, jpegPartsOf(coded, q.steps), true);
        // As in grey, a name without .png, "-" included, gets the raw format.
        const bool ppm = !o.output.empty() && !endsWith(o.output, ".png");
        std::size_t growing = 0;
        if (ppm && alongside)
            growing = files.addGrowing(o.output, ppmHeader(coded.rebuilt), coded.rebuilt.rgb.data(),
                                       coded.rebuilt.rgb.size());
        // Rows of Y blocks in one MCU row: 2 in 4:2:0, 1 in 4:2:2 and 4:4:4.
        const int v = coded.components[0].v;
        // Counted in MCU rows, not block rows, because that is the unit in which the coding below
        // reports.
        RowsDone rowsDone(static_cast<std::size_t>(coded.components[0].mcusY));
        // Three bytes a pixel and 8 * v lines: at 100 pixels wide in 4:2:0, 100 * 3 * 8 * 2 = 4800
        // bytes for each MCU row.
        const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 3 * 8 * static_cast<std::size_t>(v);
        codeColourInto(coded, picture, q.steps, o.threads, &progress, [&](std::size_t m) {
            if (jpeg) {
                const Grid& g = coded.coded[0].grid;
                // MCU row m covers Y block rows m * v to m * v + v - 1, and the last may go past
                // the grid. At a height of 20 in 4:2:0 there are 3 block rows: m = 1 would cover
                // rows 2 and 3, and std::min stops it after row 2.
                for (std::size_t by = m * v; by < std::min(m * v + v, static_cast<std::size_t>(g.blocksY)); ++by)
                    jpeg->rowDone(0, by, &coded.coded[0].coeffs[by * g.blocksX * 64]);
                // Cb and Cr have one block row for each MCU row, so m serves directly as the row.
                // This k hides the outer one, the component to show.
                for (int k = 1; k < 3; ++k)
                    jpeg->rowDone(k, m, &coded.coded[k].coeffs[m * coded.coded[k].grid.blocksX * 64]);
            }
            if (ppm && alongside)
                files.grow(growing, std::min(coded.rebuilt.rgb.size(), rowsDone.done(m) * rowBytes));
        });
        // As in grey, has to follow the coding; jpeg is moved from in this call and must not be
        // used after it.
        const std::shared_future<Picture> decoded =
            addJpeg(o, files, jpeg, [&] { return encodeColourJpeg(coded, q.steps); });
        if (!o.output.empty() && !ppm)
            files.add(o.output, [&] { return encodePng(coded.rebuilt); });
        else if (ppm && !alongside)  // the rebuilt samples as they are, after the header
            files.add(o.output, ppmHeader(coded.rebuilt), coded.rebuilt.rgb.data(), coded.rebuilt.rgb.size());
        if (!o.diff.empty())
            files.add(o.diff, [&] { return encodeFor(o.diff, colourErrorPicture(picture, coded.rebuilt, o.gain)); });
        if (!o.planes.empty()) {
            const auto names = planeFiles(o.planes);
            // c is captured by value because the loop is over when the function is called; coded
            // is a reference to what run holds.
            for (int c = 0; c < 3; ++c) files.add(names[c], [&coded, c] { return encodePng(coded.planes[c]); });
        }
        RunFigures figures =
            colourFiguresOf(o.input, picture, q, sampling, coded.planes,
                            {coded.coded[0].stats, coded.coded[1].stats, coded.coded[2].stats}, coded.error);
        if (!o.bitmap.empty()) {
            // The MCUs' bits: those of their Y, Cb and Cr blocks together.
            std::vector<std::uint64_t> bits = mcuBits(coded.coded[0], q.steps[0], coded.components[0]);
            // The three vectors are added index by index, which relies on each being laid out on
            // the same MCUs; Cb and Cr share the second entry of the steps.
            for (int c = 1; c < 3; ++c) {
                const std::vector<std::uint64_t> more = mcuBits(coded.coded[c], q.steps[1], coded.components[c]);
                for (std::size_t m = 0; m < bits.size(); ++m) bits[m] += more[m];
            }
            figures.bitmapTop = *std::max_element(bits.begin(), bits.end());
            // Y gives the MCU its size in pixels: 16 x 16 in 4:2:0, 16 x 8 in 4:2:2, 8 x 8 in
            // 4:4:4.
            const Component& y = coded.components[0];
            files.add(o.bitmap,
                      encodeFor(o.bitmap, bitsMap(bits, y.mcusX, 8 * y.h, 8 * y.v, picture.width, picture.height)));
        }
        // The component asked for, with its own plane, coefficients and steps. The last value is
        // the number of Y blocks in an MCU: 2 * 2 = 4 in 4:2:0.
        const WalkedPlane walked{coded.planes[k], coded.coded[k], q.steps[k == 0 ? 0 : 1], coded.components[k],
                                 o.component, lumaH(sampling) * lumaV(sampling)};
        // walked, figures and decoded are local, so the function takes them by value.
        if (!a.block && !sweep)
            later = [&o, &a, &picture, &q, walked, figures, decoded] {
                return runText(o, a, walked, figures, q, picture, decoded);
            };
    }
    if (sweep) {
        // Holds the planes as well as the sums, so the conversion to Y, Cb and Cr is not repeated
        // for each quality.
        const ColourSums sums = colourSums(picture, sampling, o.threads, &progress);
        text += sweepText(o, *sweep, q, files, [&](const Quantisation& at) {
            const ColourStats stats = colourStatsFromSums(picture, sums, at.steps, o.threads, &progress);
            return colourFiguresOf(o.input, picture, at, sampling, sums.planes, stats.components, stats.error);
        });
    }
    progress.finish();
}

// The order matters: options are checked before any file is read, outputs are registered while the
// picture is coded, and commit comes last. A failure on the way throws past the commit.
int run(const Options& o) {
    checkOptions(o);
    // Inspection has a path of its own, since it neither reads a picture nor needs the steps;
    // runInspect reads --explain itself, so askedOf is not needed.
    if (o.inspect) {
        OutputSet files(o.threads);
        std::string text;
        runInspect(o, files, text);
        files.commit([&] { writeStandardOutput(text); });
        return 0;
    }
    const Asked asked = askedOf(o);
    const bool stdoutPicture = picturesOnStdout(o) > 0;

    // Before the files: a file still being written when a failure unwinds
    // the run reads from it until the files are abandoned.
    std::optional<Coded> greyRun;
    // At most one of the two is filled, according to --colour.
    std::optional<ColourCoded> colourRun;
    // Locals are destroyed in reverse order of declaration, so files goes before the two coded
    // runs it may be reading from; moving it above them would break that.
    OutputSet files(o.threads);
    // Needs no picture, so it is made before the input is looked at and is the whole run when
    // there is no input.
    if (!o.basis.empty()) files.add(o.basis, encodeFor(o.basis, basisPicture()));
    if (o.input.empty()) {
        files.commit();
        return 0;
    }
    // Comes before the picture is read, so a bad steps file is reported without that work.
    const Quantisation quant = quantisationOf(o);
    const bool colour = !o.colour.empty();
    const Picture picture = readPictureFile(o.input, o.threads, colour);
    std::string text;
    std::function<std::string()> later;  // the text, once what it waits for is done
    if (colour)
        runColour(o, asked, picture, quant, colourRun, files, text, later);
    else
        runGrey(o, asked, picture, quant, greyRun, files, text, later);
    // Standard output is written before any file takes its name: a failed
    // write there changes no file.
    files.commit([&] {
        // Called inside the commit because it may have to wait for the decoded .jpg, which the
        // files may also need; otherwise text was complete before.
        if (later) text = later();
        if (stdoutPicture)  // the picture is standard output; the summary goes to standard error
            std::fputs(text.c_str(), stderr);
        else
            writeStandardOutput(text);
    });
    return 0;
}

void sayFailure(const std::string& message) {
    std::fprintf(stderr, "dctimage: %s\n", message.c_str());
}

// A whole number from lo to hi, as CLI11 checks an option's text before
// converting it; the message is the suite's.
CLI::Validator wholeNumber(int lo, int hi) {
    // The bounds and the range text are captured by value below, as the validator is used after
    // this function has returned.
    const std::string range = std::to_string(lo) + " a " + std::to_string(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& text) -> std::string {
            // The same limit of nine digits as in pairOf, so std::stoi cannot overflow. It is
            // tested first, and || stops there, so std::stoi does not see a text without digits.
            const bool digits = !text.empty() && text.size() <= 9 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || std::stoi(text) < lo || std::stoi(text) > hi)
                return "\"" + text + "\" n'est pas un entier de " + range;
            // To CLI11 an empty string means that the value is accepted; anything else is the
            // error message.
            return "";
        },
        "", "entier de " + range);
}

// The help screen in French, without CLI11's English words: each option's
// value is named by its type name, and what excludes what is said in the
// descriptions.
class FrenchFormatter : public CLI::Formatter {
public:
    FrenchFormatter() { column_width(28); }
    // A flag takes no value and has a type size of 0, so nothing is printed after its name.
    std::string make_option_opts(const CLI::Option* opt) const override {
        return opt->get_type_size() == 0 ? "" : " " + opt->get_type_name();
    }
    std::string make_usage(const CLI::App*, std::string name) const override {
        return "Usage : " + name + " [OPTIONS] [image]\n";
    }
    std::string make_positionals(const CLI::App* app) const override {
        // The filter keeps the positional arguments, here the input picture; the options are
        // printed in groups of their own.
        const auto opts = app->get_options([](const CLI::Option* opt) { return opt->get_positional(); });
        return opts.empty() ? "" : make_group("Argument", true, opts);
    }
};

// CLI11's parse errors, said in French. The option is the start of
// CLI11's own message, before its first ':'.
std::string frenchFailure(const CLI::App* app, const CLI::Error& e) {
    const std::string what = e.what();
    const auto colon = what.find(':');
    // rfind from position 0 asks whether the text starts with "-". A message such as "--gain: ..."
    // gives the option "--gain"; one with no option in front gives an empty string and falls
    // through to the general message.
    const std::string option = what.rfind("-", 0) == 0 && colon != std::string::npos ? what.substr(0, colon) : "";
    std::string message;
    // The type of the error picks the sentence. Those that name an option also need one to have
    // been found, else the last branch quotes CLI11's own text.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        std::string extras;
        for (const std::string& a : app->remaining(false)) extras += (extras.empty() ? "" : " ") + a;
        message = "argument inattendu : " + extras + " (dctimage --help pour l'aide)";
    } else if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr && !option.empty()) {
        // The rest of the text keeps the space that followed the colon, which is why none is added
        // here.
        message = option + " :" + what.substr(colon + 1);
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && !option.empty()) {
        message = option + " : valeur manquante";
    } else {
        message = "ligne de commande invalide (" + what + ")";
    }
    // The message may repeat what the user typed, so it goes through printable before it reaches
    // the terminal.
    return "dctimage: " + printable(message) + "\n";
}

}  // namespace

// Returns the exit status: 0, usageStatus for a command line that does not parse, or the status
// carried by the Failure. o is declared before app because app keeps references to its fields and
// fills them while parsing.
int runDctimage(int argc, const char* const* argv) {
    Options o;
    CLI::App app{"dctimage : la compression par blocs de dctblock sur une image entiere.\n"
                 "Lit une image PNG, PGM (P5/P2), PPM (P6/P3) ou une table .txt de 8x8 pixels,\n"
                 "la code par blocs de 8x8 (DCT, quantification, DCT inverse), en gris ou en\n"
                 "couleur, et en donne l'image reconstruite, l'erreur, la taille codee en JPEG\n"
                 "et le PSNR.",
                 "dctimage"};
    app.formatter(std::make_shared<FrenchFormatter>());
    // Used by app.exit below, which asks this function for the text of a parse error.
    app.failure_message(frenchFailure);
    app.footer("Manuel : man dctimage. Etat de sortie : 0, 1 en cas d'echec, 2 pour une erreur d'usage.");
    app.set_help_flag("-h,--help", "affiche cette aide");
    app.set_version_flag("--version", "dctimage (dctdemo) 1.0", "affiche la version");
    app.add_option("image", o.input, "image en entree (PNG, PGM, PPM, ou .txt de 64 pixels)")->type_name("FICHIER");
    // The check knows this option alone and so takes the wider range; checkOptions narrows it for
    // --standard. The function given to each runs when a value is parsed, which is how a typed -q
    // 5 is told from the default.
    app.add_option("-q,--quality", o.quality,
                   "facteur de qualite, 0 a 2184 (defaut 5) ; avec --standard 1 a 100 (defaut 75) ; exclut --steps")
        ->type_name("N")
        ->check(wholeNumber(0, maxQuality))
        ->each([&o](const std::string&) { o.qualityGiven = true; });
    app.add_option("-o", o.output, "image reconstruite (.png, sinon PGM ; - : sortie standard)")->type_name("FICHIER");
    app.add_option("--diff", o.diff, "image d'erreur 128 + gain x (reconstruite - originale), bornee a 0..255")
        ->type_name("FICHIER");
    app.add_option("--gain", o.gain, "gain de l'image d'erreur, 1 a 255 (defaut 4)")
        ->type_name("N")
        ->check(wholeNumber(1, 255));
    app.add_option("--jpeg", o.jpeg, "fichier JPEG de ces coefficients")->type_name("FICHIER");
    app.add_option("--decoded", o.decoded,
                   "l'image que montre une visionneuse : le .jpg de ces coefficients decode par libjpeg")
        ->type_name("FICHIER");
    app.add_option("--block", o.block, "affiche le bloc X,Y au format de table.txt (JSON avec --json)")
        ->type_name("X,Y");
    app.add_option("--explain", o.explain, "explique le codage du bloc X,Y")->type_name("X,Y");
    app.add_option("--sweep", o.sweep, "une ligne par qualite de A a B ; exclut --block, --explain, --steps")
        ->type_name("A:B");
    app.add_option("--steps", o.steps, "les 64 pas de quantification d'un fichier (1 a 32767)")->type_name("FICHIER");
    app.add_flag("--standard", o.standard,
                 "les tables de la norme JPEG (K.1, K.2) a l'echelle de la qualite -q des appareils, 1 a 100");
    // The check uses samplingFromName itself, so a name that passes here is sure to be known to
    // runColour.
    app.add_option("--colour", o.colour, "code en couleur : Y, Cb, Cr, la chrominance sous-echantillonnee")
        ->type_name("444|422|420")
        ->check(CLI::Validator(
            [](std::string& v) { return samplingFromName(v) ? std::string() : "\"" + v + "\" : attendu 444, 422 ou 420"; },
            "", "echantillonnage"));
    app.add_option("--chroma-steps", o.chromaSteps, "les pas de Cb et Cr d'un fichier (defaut : ceux de Y)")
        ->type_name("FICHIER");
    app.add_option("--planes", o.planes, "les plans Y, Cb, Cr codes : PREFIXE-Y.png, PREFIXE-Cb.png, PREFIXE-Cr.png")
        ->type_name("PREFIXE");
    // Restricting the value to three exact names is what lets the code that picks a component
    // treat anything but Y and Cb as Cr.
    app.add_option("--component", o.component, "la composante de --block et --explain (defaut Y)")
        ->type_name("Y|Cb|Cr")
        ->check(CLI::Validator(
            [](std::string& v) { return v == "Y" || v == "Cb" || v == "Cr" ? std::string() : "\"" + v + "\" : attendu Y, Cb ou Cr"; },
            "", "composante"))
        ->each([&o](const std::string&) { o.componentGiven = true; });
    app.add_option("--plot", o.plot, "courbe debit-distorsion du balayage en SVG")->type_name("FICHIER");
    app.add_flag("--plot-log", o.plotLog, "la courbe avec les bits par pixel en echelle logarithmique");
    app.add_option("--basis", o.basis, "image des 64 fonctions de base de la DCT 8x8")->type_name("FICHIER");
    app.add_option("--bitmap", o.bitmap, "carte des bits : chaque MCU eclaire selon ce qu'il coute")
        ->type_name("FICHIER");
    app.add_flag("--json", o.json, "resultats en JSON (une ligne par qualite avec --sweep)");
    app.add_flag("--inspect", o.inspect,
                 "ce que contient un fichier JPEG : segments, trame, tables et leur qualite, passes");
    // A table number takes four bits in a JPEG file, hence 0 to 15; the -1 that means not given
    // cannot be typed.
    app.add_option("--table", o.table, "avec --inspect : la table de quantification N au format de --steps")
        ->type_name("N")
        ->check(wholeNumber(0, 15));
    // With 1 the files are made after the coding instead of alongside it; the value also goes to
    // the OutputSet.
    app.add_option("-j,--threads", o.threads, "nombre de fils d'execution, 1 a 1024 (defaut : tous les coeurs)")
        ->type_name("N")
        ->check(wholeNumber(1, 1024));

    try {
        try {
            // Two try blocks are nested because the inner handlers write to standard output
            // themselves: a Failure thrown there is not seen by their neighbours, but is caught by
            // the outer block.
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp&) {
            // In CLI11 the requests for help and for the version are parse errors too, so their
            // handlers have to stand before the general one, which would report them as usage
            // errors.
            writeStandardOutput(app.help());
            return 0;
        } catch (const CLI::CallForVersion& e) {
            writeStandardOutput(std::string(e.what()) + "\n");
            return 0;
        } catch (const CLI::ParseError& e) {
            // app.exit writes to the two streams it is given. Only the error text is kept, and its
            // return value is dropped in favour of usageStatus.
            std::ostringstream ignored, said;
            app.exit(e, ignored, said);
            std::fputs(said.str().c_str(), stderr);
            return usageStatus;
        }
        return run(o);
    } catch (const Failure& f) {
        sayFailure(f.what());
        // usageStatus for errors raised by checkOptions and the like, which parse correctly but do
        // not go together; the status of the failed step for others.
        return f.status;
    } catch (const std::bad_alloc&) {
        // std::bad_alloc is not a Failure and carries no message for the user, so it gets its own
        // sentence and the status of a failed run.
        sayFailure("memoire insuffisante");
        return failureStatus;
    }
}
