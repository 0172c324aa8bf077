#include "cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <mutex>
#include <optional>

#include "codec.h"
#include "failure.h"
#include "jpegfile.h"
#include "output.h"
#include "parallel.h"
#include "picture.h"
#include "report.h"

namespace {

constexpr int maxQuality = 2184;  // 15 * 2184 + 1 = 32761: the last steps that fit 16 bits

struct Options {
    int quality = 5;
    std::string input, output, diff, block, steps, basis, jpeg, explain, sweep, plot;
    bool json = false;
    int threads = defaultThreads();
};

[[noreturn]] void usage(const std::string& message) { throw Failure(usageStatus, message); }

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

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(const std::string& s, const std::string& tail) {
    if (s.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

// A picture file: PNG for a .png name, PGM P5 for any other.
std::string encodeFor(const std::string& path, const Picture& p) {
    return endsWith(path, ".png") ? encodePng(p) : encodePgm(p);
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

int run(const Options& o, std::string& out) {
    const bool stdoutPicture = o.output == "-" || o.diff == "-" || o.basis == "-" || o.jpeg == "-" || o.plot == "-";
    {
        int toStdout = (o.output == "-") + (o.diff == "-") + (o.basis == "-") + (o.jpeg == "-") + (o.plot == "-");
        if (toStdout > 1) usage("une seule sortie peut aller sur la sortie standard (-)");
        if (stdoutPicture && (o.json || !o.block.empty() || !o.explain.empty() || !o.sweep.empty()))
            usage("-o - (ou une autre sortie sur -) ne se combine pas avec --json, --block, --explain ou --sweep");
    }
    if (!o.plot.empty() && o.sweep.empty()) usage("--plot demande --sweep A:B");
    if (o.input.empty()) {
        if (o.basis.empty()) usage("aucune image en entree (dctimage --help pour l'aide)");
        if (!o.output.empty() || !o.diff.empty() || !o.jpeg.empty() || !o.block.empty() || !o.explain.empty() ||
            !o.sweep.empty() || o.json)
            usage("ces options demandent une image en entree");
    }
    std::optional<std::pair<int, int>> block, explain, sweep;
    if (!o.block.empty()) block = pairOf(o.block, ',', "--block");
    if (!o.explain.empty()) explain = pairOf(o.explain, ',', "--explain");
    if (!o.sweep.empty()) {
        sweep = pairOf(o.sweep, ':', "--sweep");
        if (sweep->first > sweep->second || sweep->second > maxQuality)
            usage("--sweep " + o.sweep + " : il faut 0 <= A <= B <= " + std::to_string(maxQuality));
    }

    // Before the files: a file still being written when a failure unwinds
    // the run reads from it until the files are abandoned.
    std::optional<Coded> codedRun;
    OutputSet files;
    if (!o.basis.empty()) files.add(o.basis, encodeFor(o.basis, basisPicture()));
    if (o.input.empty()) {
        files.commit();
        return 0;
    }

    Block quant;
    std::optional<int> quality = o.quality;
    if (!o.steps.empty()) {
        const auto steps = readStepsFile(o.steps);
        std::copy(steps.begin(), steps.end(), quant.begin());
        quality.reset();
    } else {
        genQuant(o.quality, quant);
    }

    const Picture picture = readPictureFile(o.input, o.threads);
    const Grid grid = gridOf(picture);
    if (block) checkBlock(*block, grid, "--block", o.block);
    if (explain) checkBlock(*explain, grid, "--explain", o.explain);

    if (block) out += blockTable(picture, block->first, block->second);

    std::string text;
    const bool wantsCoding = !o.output.empty() || !o.diff.empty() || !o.jpeg.empty() || explain || !sweep;
    // Progress in blocks: one pass for the coding, and for a sweep one for
    // the sums and one per quality.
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
        if (!o.jpeg.empty() && alongside) jpeg.emplace(picture.width, picture.height, grid, quant);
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
        if (jpeg) files.add(o.jpeg, jpeg->finish());
        else if (!o.jpeg.empty()) files.add(o.jpeg, encodeJpeg(coded, picture.width, picture.height, quant));
        // Made while the files are written, side by side (OutputSet::commit).
        if (!o.output.empty() && !pgm)
            files.add(o.output, [&] { return encodePng(coded.rebuilt); });
        else if (pgm && !alongside)  // the rebuilt pixels as they are, after the header
            files.add(o.output, pgmHeader(coded.rebuilt), coded.rebuilt.pixels.data(), coded.rebuilt.pixels.size());
        if (!o.diff.empty())
            files.add(o.diff, [&] { return encodeFor(o.diff, errorPicture(picture, coded.rebuilt)); });
        const RunFigures figures = figuresOf(o.input, picture, quality, coded.stats);
        if (explain)
            text = o.json ? explainJson(picture, coded, quant, explain->first, explain->second)
                          : explainText(picture, coded, quant, explain->first, explain->second);
        else if (!block && !sweep)
            text = o.json ? jsonObject(figures) : summaryText(figures, quant, o.steps);
    }
    if (sweep) {
        const Buffer<double> sums = pictureSums(picture, o.threads, &progress);
        std::vector<RunFigures> points;
        if (!o.json) text += sweepHeader();
        for (int q = sweep->first; q <= sweep->second; ++q) {
            Block qq;
            genQuant(q, qq);
            points.push_back(figuresOf(o.input, picture, q, statsFromSums(picture, sums, qq, o.threads, &progress)));
            text += o.json ? jsonObject(points.back()) : sweepLine(points.back());
        }
        if (!o.plot.empty())
            files.add(o.plot, plotSvg(points, "Debit et distorsion : " + baseName(o.input) + ", qualites " +
                                                  std::to_string(sweep->first) + " a " + std::to_string(sweep->second)));
    }
    progress.finish();
    files.commit();
    if (stdoutPicture) {
        // The picture is standard output; the summary goes to standard error.
        std::fputs(text.c_str(), stderr);
    } else {
        out += text;
    }
    return 0;
}

}  // namespace

int runDctimage(int argc, const char* const* argv, std::string& out) {
    Options o;
    CLI::App app{"dctimage : la compression par blocs de dctblock sur une image entiere.\n"
                 "Lit une image PNG, PGM (P5/P2) ou une table .txt de 8x8 pixels, la code par\n"
                 "blocs de 8x8 (DCT, quantification, DCT inverse) et en donne l'image\n"
                 "reconstruite, l'erreur, la taille codee en JPEG et le PSNR.",
                 "dctimage"};
    app.footer("Manuel : man dctimage. Etat de sortie : 0, 1 en cas d'echec, 2 pour une erreur d'usage.");
    app.set_version_flag("--version", "dctimage (dctdemo) 1.0");
    app.add_option("image", o.input, "image en entree (PNG, PGM, ou .txt de 64 pixels)");
    app.add_option("-q,--quality", o.quality, "facteur de qualite, 0 a 2184 (defaut 5)")
        ->check(CLI::Range(0, maxQuality));
    app.add_option("-o", o.output, "image reconstruite (.png, sinon PGM ; - : sortie standard)");
    app.add_option("--diff", o.diff, "image d'erreur 128 + 4 x (reconstruite - originale)");
    app.add_option("--jpeg", o.jpeg, "fichier JPEG de ces coefficients");
    auto* block = app.add_option("--block", o.block, "affiche le bloc X,Y au format de table.txt");
    auto* explain = app.add_option("--explain", o.explain, "explique le codage du bloc X,Y");
    auto* sweep = app.add_option("--sweep", o.sweep, "une ligne par qualite de A a B (A:B)");
    auto* steps = app.add_option("--steps", o.steps, "les 64 pas de quantification d'un fichier (1 a 32767)");
    app.add_option("--plot", o.plot, "courbe debit-distorsion du balayage en SVG");
    app.add_option("--basis", o.basis, "image des 64 fonctions de base de la DCT 8x8");
    app.add_flag("--json", o.json, "resultats en JSON (une ligne par qualite avec --sweep)");
    app.add_option("-j,--threads", o.threads, "nombre de fils d'execution (defaut : tous les coeurs)")
        ->check(CLI::Range(1, 1024));
    block->excludes(explain)->excludes(sweep);
    explain->excludes(sweep);
    steps->excludes(sweep)->excludes(app.get_option("--quality"));

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out = app.help();
        return 0;
    } catch (const CLI::CallForVersion& e) {
        out = std::string(e.what()) + "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "dctimage: %s\n", e.what());
        return usageStatus;
    }
    try {
        return run(o, out);
    } catch (const Failure& f) {
        out.clear();
        std::fprintf(stderr, "dctimage: %s\n", f.what());
        return f.status;
    } catch (const std::bad_alloc&) {
        out.clear();
        std::fprintf(stderr, "dctimage: memoire insuffisante\n");
        return failureStatus;
    }
}

bool writeStandardOutput(const std::string& out) {
    const int error = writeAll(STDOUT_FILENO, out.data(), out.size());
    if (error != 0)
        std::fprintf(stderr, "dctimage: sortie standard : ecriture impossible (%s)\n", causeOf(error).c_str());
    return error == 0;
}
