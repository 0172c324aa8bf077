// The engine (engine.h): the request checked, the steps resolved, and one
// run skeleton for grey and colour pictures, its files handed to the
// front end's Outputs.
#include "engine.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>

#include "blockwalk.h"
#include "codec.h"
#include "failure.h"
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

// The files of --planes PREFIX.
std::array<std::string, 3> planeFiles(const std::string& prefix) {
    return {prefix + "-Y.png", prefix + "-Cb.png", prefix + "-Cr.png"};
}

const char* optionOf(OutputKind kind) {
    switch (kind) {
        case OutputKind::rebuilt: return "-o";
        case OutputKind::error: return "--diff";
        case OutputKind::jpeg: return "--jpeg";
        case OutputKind::decoded: return "--decoded";
        case OutputKind::basis: return "--basis";
        case OutputKind::plot: return "--plot";
        case OutputKind::plane: return "--planes";
        case OutputKind::bitmap: return "--bitmap";
        case OutputKind::original: return "original";
        case OutputKind::scans: return "--scan-pictures";
    }
    return "";
}

std::string wholeNumberProblem(const std::string& text, int lo, int hi) {
    // Any number of digits, leading zeros included; past 18 significant
    // ones it is out of every range.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
    if (digits && text.size() - first <= 18) {
        const long long v = text.size() == first ? 0 : std::stoll(text.substr(first));
        if (v >= lo && v <= hi) return "";
    }
    return "\"" + text + "\" n'est pas un entier de " + std::to_string(lo) + " à " + std::to_string(hi);
}

std::string samplingProblem(const std::string& text) {
    return samplingFromName(text) ? std::string() : "\"" + text + "\" : attendu 444, 422 ou 420";
}

std::string componentProblem(const std::string& text) {
    return text == "Y" || text == "Cb" || text == "Cr" || text == "K" ? std::string()
                                                                       : "\"" + text + "\" : attendu Y, Cb, Cr ou K";
}

std::string restartProblem(const std::string& text) {
    const bool mcus = !text.empty() && (text.back() == 'B' || text.back() == 'b');
    const std::string n = mcus ? text.substr(0, text.size() - 1) : text;
    if (!n.empty() && wholeNumberProblem(n, 1, maxRestart).empty()) return "";
    return "\"" + text + "\" : attendu N (rangées de MCU) ou NB (MCU), N de 1 à 65 535";
}

Restart restartOfText(const std::string& text) {
    const bool mcus = text.back() == 'B' || text.back() == 'b';
    return {std::stoi(mcus ? text.substr(0, text.size() - 1) : text), mcus};
}

int componentOf(const std::string& name) { return name == "Y" ? 0 : name == "Cb" ? 1 : name == "Cr" ? 2 : 3; }

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && lowerCase(s.substr(s.size() - tail.size())) == tail;
}

int picturesOnStdout(const Request& r) {
    return static_cast<int>(std::count_if(r.outputs.begin(), r.outputs.end(), [](const OutputFile& f) {
        return f.name == "-" && f.kind != OutputKind::plane && f.kind != OutputKind::bitmap && f.kind != OutputKind::scans;
    }));
}

namespace {

// A build of one thread (the browser's) starts none.
#if defined(DCTIMAGE_ONE_THREAD)
constexpr bool oneThread = true;
#else
constexpr bool oneThread = false;
#endif

const char* const componentNames[4] = {"Y", "Cb", "Cr", "K"};

[[noreturn]] void usage(const std::string& message) { throw Failure(usageStatus, message); }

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
std::string encodeOutput(const OutputFile& f, const Picture& p, PngPacking packing = PngPacking::compressed,
                         int orientation = 1) {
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
std::string encodeViewed(const Request& o, const OutputFile& f, const Picture& p, int sx = 1, int sy = 1,
                         int orientation = 1) {
    if (!viewed(o)) return encodeOutput(f, p, PngPacking::compressed, orientation);
    const Region r = !o.crop ? Region{0, 0, p.width, p.height} : planeRegion(*o.crop, sx, sy, p.width, p.height);
    if (whole(r, o.scale, p.width, p.height)) return encodeOutput(f, p);
    return encodeOutput(f, viewOf(p, r, o.scale, o.threads), PngPacking::stored);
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
        usage("--crop " + std::to_string(o.crop->x) + "," + std::to_string(o.crop->y) + "," + std::to_string(o.crop->w) +
              "," + std::to_string(o.crop->h) + " : hors de l'image, qui a " + std::to_string(w) + " x " +
              std::to_string(h) + " pixels");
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
    return "Débit et distorsion : " + baseName(o.input) +
           (o.colour ? ", couleur " + samplingName(*o.colour) : "") +
           (o.standard ? ", qualités de la norme " : ", qualités ") + std::to_string(o.sweep->from) + " à " +
           std::to_string(o.sweep->to);
}

std::string blockText(BlockAt b) { return std::to_string(b.x) + "," + std::to_string(b.y); }

void checkBlock(BlockAt b, const Grid& g, const std::string& option) {
    if (b.x >= g.blocksX || b.y >= g.blocksY)
        usage(option + " " + blockText(b) + " : hors de l'image, qui a " + std::to_string(g.blocksX) + " x " +
              std::to_string(g.blocksY) + " blocs (de 0,0 à " + std::to_string(g.blocksX - 1) + "," +
              std::to_string(g.blocksY - 1) + ")");
}

// Every check that does not need the picture, with the command line's
// messages.
void checkRequest(const Request& o) {
    const bool output = asks(o, OutputKind::rebuilt), diff = asks(o, OutputKind::error),
               jpeg = asks(o, OutputKind::jpeg), decoded = asks(o, OutputKind::decoded),
               basis = asks(o, OutputKind::basis), plot = asks(o, OutputKind::plot),
               planes = asks(o, OutputKind::plane), bitmap = asks(o, OutputKind::bitmap);
    const int toStdout = picturesOnStdout(o);
    if (toStdout > 1) usage("une seule sortie peut aller sur la sortie standard (-)");
    if (toStdout > 0 && (o.json || o.block || o.explain || o.sweep))
        usage("-o - (ou une autre sortie sur -) ne se combine pas avec --json, --block, --explain ou --sweep");
    if (plot && !o.sweep) usage("--plot demande --sweep A:B");
    if (o.plotLog && !plot) usage("--plot-log demande --plot FICHIER");
    const bool steps = !o.stepsFile.empty(), chromaSteps = !o.chromaStepsFile.empty();
    if (steps && o.quality) usage("--steps et -q s'excluent : les pas viennent de l'un ou de l'autre");
    if (steps && o.sweep) usage("--steps et --sweep s'excluent : le balayage fait varier -q");
    if (steps && o.standard) usage("--steps et --standard s'excluent : les pas viennent de l'un ou de l'autre");
    if (bool(o.block) + bool(o.explain) + bool(o.sweep) > 1)
        usage("--block, --explain et --sweep s'excluent : un seul des trois à la fois");
    if (o.pixel && (o.block || o.explain || o.sweep || o.inspect || !o.outputs.empty()))
        usage("--pixel montre un pixel de l'image : il ne se combine qu'avec --json");
    if (o.standard && o.quality && (*o.quality < standardMin || *o.quality > standardMax))
        usage("-q " + std::to_string(*o.quality) + " : avec --standard, la qualité va de " + std::to_string(standardMin) +
              " à " + std::to_string(standardMax));
    if (o.quality && (*o.quality < 0 || *o.quality > maxQuality))
        usage("-q : " + wholeNumberProblem(std::to_string(*o.quality), 0, maxQuality));
    if (o.component == 3 && !o.inspect)
        usage("--component K : seul un fichier JPEG de quatre composantes (CMYK, YCCK) en a une quatrième ; "
              "elle se lit avec --inspect");
    if (!o.colour) {
        if (chromaSteps) usage("--chroma-steps demande --colour 444, 422 ou 420");
        if (planes) usage("--planes demande --colour 444, 422 ou 420");
        if (o.component != 0 && !o.inspect)
            usage(std::string("--component ") + componentNames[o.component] +
                  " demande --colour 444, 422 ou 420 (ou --inspect)");
    } else if (isTableName(o.input)) {
        usage(o.input + " : un bloc .txt est en gris ; --colour demande une image (PNG, PPM, PGM)");
    }
    if (chromaSteps && o.sweep) usage("--chroma-steps et --sweep s'excluent : le balayage fait varier -q");
    if (o.componentGiven && !o.block && !o.explain) usage("--component demande --block ou --explain");
    if (o.keep && (!o.explain || o.inspect)) usage("--keep demande --explain X,Y (et une image à coder)");
    if (o.keep && (*o.keep < 0 || *o.keep > 64)) usage("--keep : " + wholeNumberProblem(std::to_string(*o.keep), 0, 64));
    if (o.dctKeep && (!o.explain || o.inspect)) usage("--dct-keep demande --explain X,Y (et une image à coder)");
    if (o.damage && !decoded && !jpeg)
        usage("--damage demande --decoded FICHIER (le .jpg abîmé décodé) ou --jpeg FICHIER (le .jpg abîmé)");
    if (o.damage && (o.damage->byte < 0 || o.damage->byte > 255))
        usage("--damage : " + wholeNumberProblem(std::to_string(o.damage->byte), 0, 255));
    if (o.dctKeep && (*o.dctKeep < 0 || *o.dctKeep > 64))
        usage("--dct-keep : " + wholeNumberProblem(std::to_string(*o.dctKeep), 0, 64));
    if (o.table && !o.inspect) usage("--table demande --inspect");
    if (o.restart && (o.restart->count < 1 || o.restart->count > maxRestart))
        usage("--restart : " + wholeNumberProblem(std::to_string(o.restart->count), 1, maxRestart));
    if (o.restart && (o.sweep || o.block || o.inspect))
        usage("--restart code le fichier avec des marqueurs de reprise : il ne se combine pas avec --sweep, --block "
              "ni --inspect");
    if (const OutputFile* b = outputOf(o, OutputKind::bitmap); b != nullptr && b->name == "-")
        usage("--bitmap - : la carte des bits va dans un fichier");
    if (bitmap && (o.block || o.sweep))
        usage("--bitmap demande un codage : il ne se combine pas avec --block ni --sweep");
    if (o.optimize && o.block) usage("--optimize demande un codage : il ne se combine pas avec --block");
    const bool scans = o.progressive || !o.scansFile.empty();
    if (scans && o.sweep)
        usage(std::string(o.progressive ? "--progressive" : "--scans") +
              " code le fichier en plusieurs passes : il ne se combine pas avec --sweep (la courbe du codage "
              "séquentiel vaut pour les mêmes coefficients ; le .jpg se lit passe par passe avec --inspect)");
    if (asks(o, OutputKind::scans) && !scans) usage("--scan-pictures demande --progressive ou --scans FICHIER");
    if (decoded && (o.block || o.sweep))
        usage("--decoded demande un codage : il ne se combine pas avec --block ni --sweep");
    if (o.inspect && (output || diff || jpeg || decoded || basis || plot || planes || o.block || o.sweep ||
                      o.colour || steps || o.standard || o.optimize || scans))
        usage("--inspect lit le fichier sans le coder : il ne se combine qu'avec --json, --table, --explain, "
              "--component et --bitmap");
    if (o.inspect && o.table && o.explain) usage("--table et --explain s'excluent");
    if (o.inspect && o.input.empty()) usage("--inspect demande un fichier JPEG");
    if (o.input.empty()) {
        if (!basis) usage("aucune image en entrée (dctimage --help pour l'aide)");
        if (output || diff || jpeg || decoded || o.block || o.explain || o.sweep || o.json || planes || bitmap)
            usage("ces options demandent une image en entrée");
    }
    if (o.crop && (o.crop->x < 0 || o.crop->y < 0 || o.crop->w < 1 || o.crop->h < 1))
        usage("--crop : la région va de X,Y sur W x H pixels, W et H au moins 1");
    if (o.scale < 1 || o.scale > maxScale) usage("--scale : " + wholeNumberProblem(std::to_string(o.scale), 1, maxScale));
    if (o.gain < 1 || o.gain > 255) usage("--gain : " + wholeNumberProblem(std::to_string(o.gain), 1, 255));
    if (o.threads < 1 || o.threads > maxThreads)
        usage("-j : " + wholeNumberProblem(std::to_string(o.threads), 1, maxThreads));
    if ((o.crop || o.scale != 1) && !(output || diff || decoded || planes || bitmap || asks(o, OutputKind::original) ||
                                      asks(o, OutputKind::scans)))
        usage("--crop et --scale demandent une image en sortie (-o, --diff, --decoded, --planes, --bitmap ou "
              "--scan-pictures)");
    if (o.sweep) {
        const int lo = o.standard ? standardMin : 0, hi = o.standard ? standardMax : maxQuality;
        if (o.sweep->from > o.sweep->to || o.sweep->from < lo || o.sweep->to > hi)
            usage("--sweep " + std::to_string(o.sweep->from) + ":" + std::to_string(o.sweep->to) + " : il faut " +
                  std::to_string(lo) + " <= A <= B <= " + std::to_string(hi));
    }
}

// --inspect: the file's markers read, nothing decoded or coded.
// A file that is not sound (its walk stops early, the suite's reading of
// its scans fails, or libjpeg warns or refuses while reading it) is
// described as far as its segments go, with what is wrong and status 1
// (problem); its scans are not read back, no block of it is walked and no
// bits map made. libjpeg reads it only where the work is bounded as for the
// suite's own reading (the pixel and scan limits).
void noteFault(JpegInspection& j, const Said& message, std::uint64_t offset) {
    j.fault = message;
    j.faultOffset = offset;
    j.bitsMatch.reset();
    j.mcuBits.clear();
}

// Whether libjpeg is to read the file for its word: not when the file is
// already known to be damaged, nor when the suite's reading has had libjpeg
// read it already; not a kind libjpeg does not read here (12-bit
// samples, the lossless process), whose refusal would say nothing of the
// file; not beyond the pixel and scan limits. A frame over 65,500 pixels a
// side is libjpeg's refusal without a read.
bool libjpegToRead(JpegInspection& j, std::uint64_t pixelLimit) {
    if (j.fault || j.libjpegRead) return false;
    if (j.width > 65500 || j.height > 65500) {
        // Said of the frame's segment.
        std::uint64_t frame = 0;
        for (const JpegSegment& s : j.segments)
            if (s.name.rfind("SOF", 0) == 0) frame = s.offset;
        noteFault(j, saidText("image trop grande pour libjpeg (au plus 65 500 pixels de côté)"), frame);
        return false;
    }
    if (j.precision != 8 || j.process == JpegProcess::lossless) return false;
    if (static_cast<std::uint64_t>(j.width) * static_cast<std::uint64_t>(j.height) > pixelLimit) return false;
    try {
        checkScanWork(j, "");
    } catch (const Failure&) {
        return false;
    }
    return true;
}

void libjpegVerdict(JpegInspection& j, std::optional<JpegFault> fault) {
    if (fault && !j.fault) noteFault(j, fault->message, fault->offset);
}

void runInspect(const Request& o, const std::string& bytes, Outputs& files, std::string& text, const Progress& progress,
                std::string& problem) {
    constexpr std::uint64_t pixelLimit = std::uint64_t{1} << 28;
    JpegInspection j = inspectJpeg(bytes, o.input);
    const OutputFile* bitmap = outputOf(o, OutputKind::bitmap);
    auto damaged = [&] {
        if (problem.empty())
            problem = o.input + " : fichier endommagé" +
                      (j.faultOffset > 0 ? ", vers l'octet " + groupedInt(j.faultOffset) : std::string()) + " : " + wordsOf(*j.fault);
        if (o.explain || bitmap != nullptr)
            throw Failure(failureStatus, problem + (o.explain ? " ; ses blocs ne sont pas lus" : " ; pas de carte des bits"));
        text = o.json ? inspectionJson(j, o.input) : inspectionText(j, o.input);
    };
    if (!o.table && o.explain && libjpegToRead(j, pixelLimit)) libjpegVerdict(j, jpegFaultOf(bytes));
    if (!o.table && j.fault) return damaged();
    if (o.explain) {  // one block as stored
        const StoredBlock w = storedBlock(j, bytes, o.component, o.explain->x, o.explain->y, std::uint64_t{1} << 28, &progress);
        text = o.json ? storedBlockJson(w, o.input, j) : storedBlockText(w, o.input, j);
        if (bitmap == nullptr) return;
    }
    if (!o.table) {
        // The file is read by the suite's walk, and by libjpeg for its word
        // on the file. A file whose segments and scans are of the kinds
        // libjpeg reads without a check the walks do not make
        // (plainForLibjpeg) is read by libjpeg up to its first scan; its
        // scans, by libjpeg too only if the suite's walk did not read them
        // as the file holds them, to their last byte. Any other file is
        // read whole by libjpeg on a thread of its own, beside the walk.
        const bool toRead = libjpegToRead(j, pixelLimit);
        if (j.fault) return damaged();  // one libjpeg would not read at all
        const bool plain = toRead && plainForLibjpeg(j) && !jpegHeaderFaultOf(bytes);
        std::future<std::optional<JpegFault>> beside;
        if (toRead && !plain)
            beside = std::async(oneThread ? std::launch::deferred : std::launch::async, [&bytes] { return jpegFaultOf(bytes); });
        // The suite's reading first: of a progressive file it names the scan
        // and the offset where the data goes wrong.
        try {
            checkBits(j, bytes, pixelLimit, &progress);
        } catch (const ScanDataFault& f) {
            noteFault(j, withoutName(f.said), f.offset);
            problem = messageOf(f);
        } catch (const Failure& f) {
            noteFault(j, withoutName(f.said), 0);
            problem = messageOf(f);
        }
        if (plain && !j.fault && !(j.bitsMatch == true && j.scansReadWhole))
            beside = std::async(std::launch::deferred, [&bytes] { return jpegFaultOf(bytes); });
        j.dataChecked = j.scansReadWhole && !j.fault;
        if (beside.valid()) {
            const std::optional<JpegFault> fault = beside.get();
            if (!fault && !j.fault) j.dataChecked = true;  // libjpeg read every scan without a word
            // A sequential file libjpeg warns about is not counted (its
            // blocks past the fault are not the file's), one it refuses
            // does not hold together.
            if (fault && j.process != JpegProcess::progressive && !j.fault) {
                j.mcuBits.clear();
                if (fault->refused)
                    j.bitsMatch = false;
                else
                    j.bitsMatch.reset();
            }
            libjpegVerdict(j, fault);
        }
        if (j.fault) return damaged();
    }
    checkCrop(o, j.width, j.height);
    if (bitmap != nullptr) {
        if (j.mcuBits.empty())
            throw Failure(failureStatus, o.input + " : --bitmap : seulement pour un fichier séquentiel codé par "
                                                   "Huffman en une seule passe");
        files.add(bitmap->name,
                  encodeViewed(o, *bitmap, bitsMap(j.mcuBits, j.mcusX, j.mcuW, j.mcuH, j.width, j.height)));
    }
    if (o.explain) return;
    if (!o.table) {
        text = o.json ? inspectionJson(j, o.input) : inspectionText(j, o.input);
        if (bitmap != nullptr && !o.json)
            text += bitmapLine(*std::max_element(j.mcuBits.begin(), j.mcuBits.end()));
        return;
    }
    for (const JpegQuantTable& t : j.tables)
        if (t.id == *o.table) text = blockTableText(t.steps);  // the last definition counts, as for a decoder
    if (text.empty())
        throw Failure(failureStatus, o.input + " : pas de table de quantification " + std::to_string(*o.table));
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
    void allocate() {
        coded_.emplace(frameCodedFor(picture_, o_.colour));
        if (o_.restart && mode_.scans.empty()) coded_->frame.setRestart(*o_.restart);
    }
    // The .jpg made while the picture is coded.
    JpegStream stream(bool decode) const {
        return JpegStream(picture_.width, picture_.height, jpegPartsOf(shape_, q_.steps), decode, mode_);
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
    void code(Progress& progress, JpegStream* jpeg, const std::function<void(std::size_t)>& done) {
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
        });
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

// The run's .jpg, written to --jpeg and decoded in memory as a viewer
// decodes it (libjpeg's defaults): by the stream as it is written when
// there is one, otherwise once it is made; --decoded writes that picture.
// Nothing to decode (an invalid future) without either option.
std::shared_future<Picture> addJpeg(const Request& o, Outputs& files, std::optional<JpegStream>& stream,
                                    const FrameCoding& coding, std::shared_ptr<const std::string>& made, int orientation,
                                    std::shared_ptr<std::vector<Said>>& damageSaid) {
    const OutputFile* jpeg = outputOf(o, OutputKind::jpeg);
    const OutputFile* decodedFile = outputOf(o, OutputKind::decoded);
    if (jpeg == nullptr && decodedFile == nullptr) return {};
    auto bytes = std::make_shared<const std::string>(jpegBytes((jpeg ? jpeg : decodedFile)->name, stream, coding));
    made = bytes;
    std::shared_future<Picture> decoded;
    if (o.damage) {
        // The file with its byte changed: what --jpeg writes and what the
        // decoder reads, past its warnings (the sound file's decoding, for
        // where the damage goes, is runText's).
        if (o.damage->offset >= bytes->size())
            usage("--damage " + std::to_string(o.damage->offset) + "," + std::to_string(o.damage->byte) +
                  " : le fichier a " + groupedInt(bytes->size()) + " octets (de 0 à " + groupedInt(bytes->size() - 1) + ")");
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
    return decoded;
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
    return o.json ? explainJson(w) : explainText(w);
}

// What a run that codes prints: the walk of --explain, or the summary (or
// its JSON).
std::string runText(const Request& o, FrameCoding& coding, RunFigures figures, const Quantisation& q,
                    const Picture& picture, const std::shared_future<Picture>& decoded, SumsCache* cache,
                    const std::shared_ptr<const std::string>& jpeg,
                    const std::shared_ptr<std::vector<Said>>& damageSaid) {
    // The walked block located in the .jpg of --jpeg (a sequential file).
    if (o.explain) return explainOf(o, coding, cache, q, picture, asks(o, OutputKind::jpeg) ? jpeg.get() : nullptr);
    if (decoded.valid()) figures.decoded = decodedFiguresOf(picture, decoded.get(), o.threads);
    if (o.damage && decoded.valid()) {
        DamageFigures d;
        d.offset = o.damage->offset;
        d.was = static_cast<unsigned char>((*jpeg)[o.damage->offset]);
        d.now = o.damage->byte;
        if (damageSaid) d.warnings = wordsOf(*damageSaid);
        damagedBlocks(decodeViewedJpeg(*jpeg), decoded.get(), d);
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
        const std::string problem = scriptProblem(m.scans, components);
        if (!problem.empty()) usage((r.scansFile.empty() ? "--progressive" : "--scans " + r.scansFile) + " : " + problem);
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
        usage("scan " + std::to_string(shots->scan) + " : le fichier a " + std::to_string(scans) + " passes");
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
        usage("trop de calcul pour une requête : " + groupedInt(passes + (scanWork != 0 ? mode.scans.size() : 0)) +
              " passes de " + groupedInt(coding.blocks()) +
              " blocs, au plus " + groupedInt(context.workLimit) + " blocs en tout");
    Progress progress(context.progress, coding.blocks() * passes);
    if (wantsCoding) {
        coding.allocate();
        // With threads to spare, the files are made while the picture is
        // transformed: libjpeg codes the JPEG file on a thread of its own,
        // and the rebuilt PGM (PPM) is written as its rows are done. With
        // one thread, both come after.
        const bool alongside = o.threads > 1;
        std::optional<JpegStream> jpeg;
        if (wantsJpeg && alongside) jpeg.emplace(coding.stream(true));
        // A view of the rebuilt picture is made once it is done.
        const bool pnm = rebuilt != nullptr && !rebuilt->png && !viewed(o);
        const Picture& back = coding.rebuilt();
        const Pixels& body = back.rgb.empty() ? back.pixels : back.rgb;
        const std::string head = back.rgb.empty() ? pgmHeader(back) : ppmHeader(back);
        std::size_t growing = 0;
        if (pnm && alongside) growing = files.addGrowing(rebuilt->name, head, body.data(), body.size());
        RowsDone rowsDone(coding.rows());
        const std::size_t rowBytes = coding.rowBytes();
        coding.code(progress, jpeg ? &*jpeg : nullptr, [&](std::size_t row) {
            if (pnm && alongside) files.grow(growing, std::min(body.size(), rowsDone.done(row) * rowBytes));
        });
        std::shared_ptr<const std::string> jpegFile;
        std::shared_ptr<std::vector<Said>> damageSaid;
        const std::shared_future<Picture> decoded =
            addJpeg(o, files, jpeg, coding, jpegFile, picture.orientation, damageSaid);
        // Made while the files are written, side by side (OutputSet::commit).
        if (rebuilt != nullptr && !pnm)
            files.add(rebuilt->name, [&o, &back, f = *rebuilt, turn = picture.orientation] {
                return encodeViewed(o, f, back, 1, 1, turn);
            });
        else if (pnm && !alongside)  // the rebuilt samples as they are, after the header
            files.add(rebuilt->name, head, body.data(), body.size());
        if (diff != nullptr)
            files.add(diff->name, [&coding, &o, &picture, f = *diff] {
                return encodeError(o, f, picture, coding.rebuilt(), [&] { return coding.errorPicture(o.gain); });
            });
        for (const OutputFile& f : o.outputs)
            if (f.kind == OutputKind::plane)
                files.add(f.name, [&coding, &o, f] {
                    const auto [sx, sy] = coding.subsampling(f.plane);
                    return encodeViewed(o, f, coding.plane(f.plane), sx, sy);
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
        files.add(f.name, encodeViewed(r, f, sums->frame.planes[f.plane], sx, sy));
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
        runInspect(r, *fileBytes, files, s.text, progress, s.problem);
        return;
    }
    const Quantisation& q = quantisation();
    if (const OutputFile* basis = outputOf(r, OutputKind::basis)) files.add(basis->name, encodeOutput(*basis, basisPicture()));
    if (picture == nullptr) return;
    checkCrop(r, picture->width, picture->height);
    if (r.pixel) {
        const int x = r.pixel->x, y = r.pixel->y;
        if (x < 0 || y < 0 || x >= picture->width || y >= picture->height)
            usage("--pixel " + std::to_string(x) + "," + std::to_string(y) + " : hors de l'image, qui a " +
                  std::to_string(picture->width) + " x " + std::to_string(picture->height) + " pixels");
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
