#include "engine.h"

#include <unistd.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>

#include "codec.h"
#include "failure.h"
#include "inspect.h"
#include "jpegfile.h"
#include "parallel.h"
#include "picture.h"
#include "report.h"
#include "tables.h"

// The files of --planes PREFIX.
std::array<std::string, 3> planeFiles(const std::string& prefix) {
    return {prefix + "-Y.png", prefix + "-Cb.png", prefix + "-Cr.png"};
}

namespace {

[[noreturn]] void usage(const std::string& message) { throw Failure(usageStatus, message); }

}  // namespace

// "X,Y" (or "A:B") as two non-negative integers.
std::pair<int, int> pairOf(const std::string& text, char separator, const std::string& option) {
    const auto at = text.find(separator);
    auto number = [&](const std::string& part) {
        if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
            usage(option + " " + text + " : attendu deux entiers positifs separes par '" + separator + "'");
        return std::stoi(part);
    };
    if (at == std::string::npos) number("");
    return {number(text.substr(0, at)), number(text.substr(at + 1))};
}

namespace {

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool endsWith(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

// A picture file: PNG for a .png name, PGM P5 (PPM P6 in colour) for any other.
std::string encodeFor(const std::string& path, const Picture& p) {
    return endsWith(path, ".png") ? encodePng(p) : p.rgb.empty() ? encodePgm(p) : encodePpm(p);
}

namespace {

// The steps of quality q: the suite's matrix for every component, or the
// standard's tables scaled.
std::array<Block, 2> stepsOf(int q, bool standard) {
    if (standard) return {standardSteps(standardLuminance, q), standardSteps(standardChrominance, q)};
    Block b;
    genQuant(q, b);
    return {b, b};
}

}  // namespace

Quantisation quantisationOf(const Request& o) {
    Quantisation q;
    q.standard = o.standard;
    q.quality = o.standard && !o.qualityGiven ? standardDefault : o.quality;
    q.steps = stepsOf(*q.quality, o.standard);
    if (!o.steps.empty()) {
        const auto steps = readStepsFile(o.steps);
        std::copy(steps.begin(), steps.end(), q.steps[0].begin());
        q.steps[1] = q.steps[0];
        q.stepsFile = o.steps;
        q.quality.reset();
    }
    if (!o.chromaSteps.empty()) {
        const auto steps = readStepsFile(o.chromaSteps);
        std::copy(steps.begin(), steps.end(), q.steps[1].begin());
        q.chromaFile = o.chromaSteps;
    }
    return q;
}

namespace {

std::string plotTitle(const Request& o, std::pair<int, int> sweep) {
    return "Debit et distorsion : " + baseName(o.input) + (o.colour.empty() ? "" : ", couleur " + o.colour) +
           (o.standard ? ", qualites de la norme " : ", qualites ") + std::to_string(sweep.first) + " a " +
           std::to_string(sweep.second);
}

void checkBlock(std::pair<int, int> b, const Grid& g, const std::string& option, const std::string& text) {
    if (b.first >= g.blocksX || b.second >= g.blocksY)
        usage(option + " " + text + " : hors de l'image, qui a " + std::to_string(g.blocksX) + " x " +
              std::to_string(g.blocksY) + " blocs (de 0,0 a " + std::to_string(g.blocksX - 1) + "," +
              std::to_string(g.blocksY - 1) + ")");
}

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

}  // namespace

// The files of the run named "-": standard output.
int picturesOnStdout(const Request& o) {
    return (o.output == "-") + (o.diff == "-") + (o.basis == "-") + (o.jpeg == "-") + (o.plot == "-") +
           (o.decoded == "-");
}

namespace {

// The checks of the command line that CLI11 does not make.
void checkRequestIn(const Request& o) {
    const int toStdout = picturesOnStdout(o);
    const bool stdoutPicture = toStdout > 0;
    if (toStdout > 1) usage("une seule sortie peut aller sur la sortie standard (-)");
    if (stdoutPicture && (o.json || !o.block.empty() || !o.explain.empty() || !o.sweep.empty()))
        usage("-o - (ou une autre sortie sur -) ne se combine pas avec --json, --block, --explain ou --sweep");
    if (!o.plot.empty() && o.sweep.empty()) usage("--plot demande --sweep A:B");
    if (o.plotLog && o.plot.empty()) usage("--plot-log demande --plot FICHIER");
    if (!o.steps.empty() && o.qualityGiven) usage("--steps et -q s'excluent : les pas viennent de l'un ou de l'autre");
    if (!o.steps.empty() && !o.sweep.empty()) usage("--steps et --sweep s'excluent : le balayage fait varier -q");
    if (!o.steps.empty() && o.standard) usage("--steps et --standard s'excluent : les pas viennent de l'un ou de l'autre");
    if ((!o.block.empty()) + (!o.explain.empty()) + (!o.sweep.empty()) > 1)
        usage("--block, --explain et --sweep s'excluent : un seul des trois a la fois");
    if (o.standard && o.qualityGiven && (o.quality < 1 || o.quality > 100))
        usage("-q " + std::to_string(o.quality) + " : avec --standard, la qualite va de 1 a 100");
    if (o.colour.empty()) {
        if (!o.chromaSteps.empty()) usage("--chroma-steps demande --colour 444, 422 ou 420");
        if (!o.planes.empty()) usage("--planes demande --colour 444, 422 ou 420");
        if (o.component != "Y" && !o.inspect)
            usage("--component " + o.component + " demande --colour 444, 422 ou 420 (ou --inspect)");
    } else if (isTableName(o.input)) {
        usage(o.input + " : un bloc .txt est en gris ; --colour demande une image (PNG, PPM, PGM)");
    }
    if (!o.chromaSteps.empty() && !o.sweep.empty())
        usage("--chroma-steps et --sweep s'excluent : le balayage fait varier -q");
    if (o.componentGiven && o.block.empty() && o.explain.empty()) usage("--component demande --block ou --explain");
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
    if (o.inspect && o.input.empty()) usage("--inspect demande un fichier JPEG");
    if (o.input.empty()) {
        if (o.basis.empty()) usage("aucune image en entree (dctimage --help pour l'aide)");
        if (!o.output.empty() || !o.diff.empty() || !o.jpeg.empty() || !o.decoded.empty() || !o.block.empty() ||
            !o.explain.empty() ||
            !o.sweep.empty() || o.json || !o.planes.empty() || !o.bitmap.empty())
            usage("ces options demandent une image en entree");
    }
}

// --inspect: the file's markers read, nothing decoded or coded.
void runInspect(const Request& o, const std::string& bytes, Outputs& files, std::string& text) {
    JpegInspection j = inspectJpeg(bytes, o.input);
    if (!o.explain.empty()) {  // one block as stored
        const auto [bx, by] = pairOf(o.explain, ',', "--explain");
        const StoredBlock w = storedBlock(j, bytes, o.component == "Y" ? 0 : o.component == "Cb" ? 1 : 2, bx, by);
        text = o.json ? storedBlockJson(w, o.input) : storedBlockText(w, o.input);
        if (o.bitmap.empty()) return;
    }
    if (o.table < 0) checkBits(j, bytes);
    if (!o.bitmap.empty()) {
        if (j.mcuBits.empty())
            throw Failure(failureStatus, o.input + " : --bitmap : seulement pour un fichier sequentiel code par "
                                                   "Huffman en une seule passe");
        files.add(o.bitmap, encodeFor(o.bitmap, bitsMap(j.mcuBits, j.mcusX, j.mcuW, j.mcuH, j.width, j.height)));
    }
    if (!o.explain.empty()) return;
    if (o.table < 0) {
        text = o.json ? inspectionJson(j, o.input) : inspectionText(j, o.input);
        if (!o.bitmap.empty() && !o.json) text += bitmapLine(*std::max_element(j.mcuBits.begin(), j.mcuBits.end()));
        return;
    }
    for (const JpegQuantTable& t : j.tables)
        if (t.id == o.table) text = blockTableText(t.steps);  // the last definition counts, as for a decoder
    if (text.empty()) throw Failure(failureStatus, o.input + " : pas de table de quantification " + std::to_string(o.table));
}

// What a run shows: the sweep's range, the block of --block or --explain.
struct Asked {
    std::optional<std::pair<int, int>> block, explain, sweep;
};

Asked askedOf(const Request& o) {
    Asked a;
    if (!o.block.empty()) a.block = pairOf(o.block, ',', "--block");
    if (!o.explain.empty()) a.explain = pairOf(o.explain, ',', "--explain");
    if (!o.sweep.empty()) {
        a.sweep = pairOf(o.sweep, ':', "--sweep");
        const int lo = o.standard ? 1 : 0, hi = o.standard ? 100 : maxQuality;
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
    try {
        return stream ? stream->finish() : encode();
    } catch (const Failure& f) {
        throw Failure(f.status, path + " : " + f.what());
    }
}

// The run's .jpg, written to --jpeg and decoded in memory as a viewer
// decodes it (libjpeg's defaults): by the stream as it is written when
// there is one, otherwise once it is made; --decoded writes that picture.
// Nothing to decode (an invalid future) without either option.
std::shared_future<Picture> addJpeg(const Request& o, Outputs& files, std::optional<JpegStream>& stream,
                                    const std::function<std::string()>& encode) {
    if (o.jpeg.empty() && o.decoded.empty()) return {};
    const std::string& name = o.jpeg.empty() ? o.decoded : o.jpeg;
    auto bytes = std::make_shared<const std::string>(jpegBytes(name, stream, encode));
    if (!o.jpeg.empty()) files.add(o.jpeg, *bytes);
    std::shared_future<Picture> decoded;
    if (stream)
        decoded = std::async(std::launch::deferred, [s = std::make_shared<JpegStream>(std::move(*stream))] {
                      return s->decoded();
                  }).share();
    else
        decoded = std::async(std::launch::deferred, [bytes] { return decodeViewedJpeg(*bytes); }).share();
    if (!o.decoded.empty())
        files.add(o.decoded, [decoded, path = o.decoded] { return encodeFor(path, decoded.get()); });
    return decoded;
}

// What a run that codes prints: the walk of --explain, or the summary (or
// its JSON).
std::string runText(const Request& o, const Asked& a, const WalkedPlane& walked, RunFigures figures,
                    const Quantisation& q, const Picture& picture, const std::shared_future<Picture>& decoded) {
    if (decoded.valid()) figures.decoded = decodedFiguresOf(picture, decoded.get(), o.threads);
    if (a.explain)
        return o.json ? explainJson(walked, a.explain->first, a.explain->second)
                      : explainText(walked, a.explain->first, a.explain->second);
    return o.json ? jsonObject(figures) : summaryText(figures, q);
}

// A sweep's lines (and its plot): figuresAt(q) for each quality of the
// range, with its steps.
std::string sweepText(const Request& o, std::pair<int, int> sweep, const Quantisation& q, Outputs& files,
                      const std::function<RunFigures(const Quantisation&)>& figuresAt) {
    std::vector<RunFigures> points;
    std::string text = o.json ? "" : sweepHeader();
    for (int n = sweep.first; n <= sweep.second; ++n) {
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
void runGrey(const Request& o, const Asked& a, const Picture& picture, const Quantisation& q,
             std::optional<Coded>& codedRun, Outputs& files, std::string& text,
             std::function<std::string()>& later) {
    const Block& quant = q.steps[0];
    const Grid grid = gridOf(picture);
    if (a.block) checkBlock(*a.block, grid, "--block", o.block);
    if (a.explain) checkBlock(*a.explain, grid, "--explain", o.explain);
    if (a.block) text = o.json ? blockJson(picture, a.block->first, a.block->second)
                               : blockTable(picture, a.block->first, a.block->second);

    const bool wantsCoding =
        !o.output.empty() || !o.diff.empty() || !o.jpeg.empty() || !o.bitmap.empty() || a.explain || !a.sweep;
    // Progress in blocks: one pass for the coding, and for a sweep one for
    // the sums and one per quality.
    const auto& sweep = a.sweep;
    const std::size_t passes = (wantsCoding ? 1 : 0) + (sweep ? 1 + sweep->second - sweep->first + 1 : 0);
    Progress progress(::isatty(STDERR_FILENO) == 1, grid.blocks() * passes);
    if (wantsCoding) {
        Coded& coded = codedRun.emplace(codedFor(picture));
        // With threads to spare, the files are made while the picture is
        // transformed: libjpeg codes the JPEG file on a thread of its own,
        // and the rebuilt PGM is written as its rows are done. With one
        // thread, both come after.
        const bool alongside = o.threads > 1;
        std::optional<JpegStream> jpeg;
        const bool wantsJpeg = !o.jpeg.empty() || !o.decoded.empty();
        if (wantsJpeg && alongside) jpeg.emplace(picture.width, picture.height, grid, quant, true);
        const bool pgm = !o.output.empty() && !endsWith(o.output, ".png");
        std::size_t growing = 0;
        if (pgm && alongside)
            growing = files.addGrowing(o.output, pgmHeader(coded.rebuilt), coded.rebuilt.pixels.data(),
                                       coded.rebuilt.pixels.size());
        RowsDone rowsDone(static_cast<std::size_t>(grid.blocksY));
        const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 8;
        codeInto(coded, picture, quant, o.threads, &progress, [&](std::size_t row, const std::int16_t* coeffs) {
            if (jpeg) jpeg->rowDone(row, coeffs);
            if (pgm && alongside)
                files.grow(growing, std::min(coded.rebuilt.pixels.size(), rowsDone.done(row) * rowBytes));
        });
        const std::shared_future<Picture> decoded =
            addJpeg(o, files, jpeg, [&] { return encodeJpeg(coded, picture.width, picture.height, quant); });
        // Made while the files are written, side by side (OutputSet::commit).
        if (!o.output.empty() && !pgm)
            files.add(o.output, [&] { return encodePng(coded.rebuilt); });
        else if (pgm && !alongside)  // the rebuilt pixels as they are, after the header
            files.add(o.output, pgmHeader(coded.rebuilt), coded.rebuilt.pixels.data(), coded.rebuilt.pixels.size());
        if (!o.diff.empty())
            files.add(o.diff, [&] { return encodeFor(o.diff, errorPicture(picture, coded.rebuilt, o.gain)); });
        RunFigures figures = figuresOf(o.input, picture, q, coded.stats);
        if (!o.bitmap.empty()) {
            const std::vector<std::uint64_t> bits = mcuBits(coded, quant, Component{});
            figures.bitmapTop = *std::max_element(bits.begin(), bits.end());
            files.add(o.bitmap, encodeFor(o.bitmap, bitsMap(bits, grid.blocksX, 8, 8, picture.width, picture.height)));
        }
        // Once the .jpg is decoded: while the files are written.
        if (!a.block && !sweep)
            later = [&o, &a, &picture, &coded, &quant, &q, figures, decoded] {
                return runText(o, a, {picture, coded, quant, Component{}, ""}, figures, q, picture, decoded);
            };
    }
    if (sweep) {
        const Buffer<double> sums = pictureSums(picture, o.threads, &progress);
        text += sweepText(o, *sweep, q, files, [&](const Quantisation& at) {
            return figuresOf(o.input, picture, at, statsFromSums(picture, sums, at.steps[0], o.threads, &progress));
        });
    }
    progress.finish();
}

// A colour run: Y, Cb and Cr coded one after the other, each on all
// threads, then the files made from them.
void runColour(const Request& o, const Asked& a, const Picture& picture, const Quantisation& q,
               std::optional<ColourCoded>& codedRun, Outputs& files, std::string& text,
               std::function<std::string()>& later) {
    const Sampling sampling = *samplingFromName(o.colour);
    const int k = o.component == "Y" ? 0 : o.component == "Cb" ? 1 : 2;
    const bool wantsCoding = !o.output.empty() || !o.diff.empty() || !o.jpeg.empty() || !o.planes.empty() ||
                             !o.bitmap.empty() || a.explain || (!a.sweep && !a.block);
    const auto& sweep = a.sweep;
    // Progress in blocks of the three planes: per coding pass, and for a
    // sweep one for the sums and one per quality.
    auto gridOfPlane = [&](int c) {
        const int w = c == 0 ? picture.width : chromaWidth(picture.width, sampling);
        const int h = c == 0 ? picture.height : chromaHeight(picture.height, sampling);
        return Grid{(w + 7) / 8, (h + 7) / 8};
    };
    const std::size_t blocks = gridOfPlane(0).blocks() + 2 * gridOfPlane(1).blocks();
    const std::size_t passes = (wantsCoding ? 1 : 0) + (sweep ? 1 + sweep->second - sweep->first + 1 : 0);
    Progress progress(::isatty(STDERR_FILENO) == 1, blocks * passes);
    if (a.block || a.explain) {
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
        const bool ppm = !o.output.empty() && !endsWith(o.output, ".png");
        std::size_t growing = 0;
        if (ppm && alongside)
            growing = files.addGrowing(o.output, ppmHeader(coded.rebuilt), coded.rebuilt.rgb.data(),
                                       coded.rebuilt.rgb.size());
        const int v = coded.components[0].v;
        RowsDone rowsDone(static_cast<std::size_t>(coded.components[0].mcusY));
        const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 3 * 8 * static_cast<std::size_t>(v);
        codeColourInto(coded, picture, q.steps, o.threads, &progress, [&](std::size_t m) {
            if (jpeg) {
                const Grid& g = coded.coded[0].grid;
                for (std::size_t by = m * v; by < std::min(m * v + v, static_cast<std::size_t>(g.blocksY)); ++by)
                    jpeg->rowDone(0, by, &coded.coded[0].coeffs[by * g.blocksX * 64]);
                for (int k = 1; k < 3; ++k)
                    jpeg->rowDone(k, m, &coded.coded[k].coeffs[m * coded.coded[k].grid.blocksX * 64]);
            }
            if (ppm && alongside)
                files.grow(growing, std::min(coded.rebuilt.rgb.size(), rowsDone.done(m) * rowBytes));
        });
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
            for (int c = 0; c < 3; ++c) files.add(names[c], [&coded, c] { return encodePng(coded.planes[c]); });
        }
        RunFigures figures =
            colourFiguresOf(o.input, picture, q, sampling, coded.planes,
                            {coded.coded[0].stats, coded.coded[1].stats, coded.coded[2].stats}, coded.error);
        if (!o.bitmap.empty()) {
            // The MCUs' bits: those of their Y, Cb and Cr blocks together.
            std::vector<std::uint64_t> bits = mcuBits(coded.coded[0], q.steps[0], coded.components[0]);
            for (int c = 1; c < 3; ++c) {
                const std::vector<std::uint64_t> more = mcuBits(coded.coded[c], q.steps[1], coded.components[c]);
                for (std::size_t m = 0; m < bits.size(); ++m) bits[m] += more[m];
            }
            figures.bitmapTop = *std::max_element(bits.begin(), bits.end());
            const Component& y = coded.components[0];
            files.add(o.bitmap,
                      encodeFor(o.bitmap, bitsMap(bits, y.mcusX, 8 * y.h, 8 * y.v, picture.width, picture.height)));
        }
        const WalkedPlane walked{coded.planes[k], coded.coded[k], q.steps[k == 0 ? 0 : 1], coded.components[k],
                                 o.component, lumaH(sampling) * lumaV(sampling)};
        if (!a.block && !sweep)
            later = [&o, &a, &picture, &q, walked, figures, decoded] {
                return runText(o, a, walked, figures, q, picture, decoded);
            };
    }
    if (sweep) {
        const ColourSums sums = colourSums(picture, sampling, o.threads, &progress);
        text += sweepText(o, *sweep, q, files, [&](const Quantisation& at) {
            const ColourStats stats = colourStatsFromSums(picture, sums, at.steps, o.threads, &progress);
            return colourFiguresOf(o.input, picture, at, sampling, sums.planes, stats.components, stats.error);
        });
    }
    progress.finish();
}


}  // namespace

void checkRequest(const Request& r) { checkRequestIn(r); }

std::string wholeNumberProblem(const std::string& text, int lo, int hi) {
    const bool digits = !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
    if (digits && std::stoi(text) >= lo && std::stoi(text) <= hi) return "";
    return "\"" + text + "\" n'est pas un entier de " + std::to_string(lo) + " a " + std::to_string(hi);
}

struct EngineRun::State {
    Asked asked;
    Quantisation quant;
    std::optional<Coded> grey;
    std::optional<ColourCoded> colour;
    std::string text;
    std::function<std::string()> later;  // the text, once what it waits for is done
};

EngineRun::EngineRun() : state_(new State) {}
EngineRun::~EngineRun() = default;

void EngineRun::start(const Request& r, const Quantisation& quant, const Picture* picture, const std::string* fileBytes,
                      Outputs& files) {
    State& s = *state_;
    if (r.inspect) {
        runInspect(r, *fileBytes, files, s.text);
        return;
    }
    s.asked = askedOf(r);
    s.quant = quant;
    if (!r.basis.empty()) files.add(r.basis, encodeFor(r.basis, basisPicture()));
    if (picture == nullptr) return;
    if (r.colour.empty())
        runGrey(r, s.asked, *picture, s.quant, s.grey, files, s.text, s.later);
    else
        runColour(r, s.asked, *picture, s.quant, s.colour, files, s.text, s.later);
}

std::string EngineRun::text() {
    State& s = *state_;
    if (s.later) {
        s.text = s.later();
        s.later = nullptr;
    }
    return s.text;
}

std::uint64_t CodingSums::bytes() const {
    std::uint64_t n = grey.size() * sizeof(double);
    if (planes)
        for (int k = 0; k < 3; ++k)
            n += planes->sums[k].size() * sizeof(double) + planes->planes[k].pixels.size();
    return n;
}

std::shared_ptr<const CodingSums> codingSumsOf(const Picture& picture, const std::string& colour, int threads) {
    auto sums = std::make_shared<CodingSums>();
    sums->colour = colour;
    if (colour.empty())
        sums->grey = pictureSums(picture, threads);
    else
        sums->planes = colourSums(picture, *samplingFromName(colour), threads);
    return sums;
}

bool fromSums(const Request& r) {
    const bool plain = r.steps.empty() && r.chromaSteps.empty() && r.block.empty() && r.explain.empty() &&
                       r.sweep.empty() && r.diff.empty() && r.jpeg.empty() && r.decoded.empty() && r.basis.empty() &&
                       r.plot.empty() && r.planes.empty() && r.bitmap.empty() && !r.inspect;
    if (!plain) return false;
    if (r.output.empty()) return r.json;
    return r.colour.empty() && !r.json && endsWith(r.output, ".png");
}

std::string answerFromSums(const Request& r, const Quantisation& quant, const Picture& picture, const CodingSums& sums) {
    if (!r.colour.empty()) {
        const ColourStats stats = colourStatsFromSums(picture, *sums.planes, quant.steps, r.threads);
        return jsonObject(colourFiguresOf(r.input, picture, quant, sums.planes->sampling, sums.planes->planes,
                                          stats.components, stats.error));
    }
    if (r.output.empty()) return jsonObject(figuresOf(r.input, picture, quant, statsFromSums(picture, sums.grey, quant.steps[0], r.threads)));
    Picture rebuilt;
    rebuilt.width = picture.width;
    rebuilt.height = picture.height;
    rebuilt.pixels.resize(picture.pixels.size());
    statsFromSums(picture, sums.grey, quant.steps[0], r.threads, nullptr, Component{}, &rebuilt);
    return encodePng(rebuilt);
}
