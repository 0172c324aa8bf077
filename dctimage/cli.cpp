#include "cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sstream>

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
    bool qualityGiven = false;
    std::string input, output, diff, block, steps, basis, jpeg, explain, sweep, plot;
    bool json = false, plotLog = false;
    int gain = 4;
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

// Two outputs may not be one file: the second would replace the first.
// The input may be an output: it is read before anything is written.
void checkOutputsDiffer(const Options& o) {
    const std::pair<const char*, const std::string*> outputs[] = {
        {"-o", &o.output}, {"--diff", &o.diff}, {"--jpeg", &o.jpeg}, {"--basis", &o.basis}, {"--plot", &o.plot}};
    for (std::size_t i = 0; i < std::size(outputs); ++i)
        for (std::size_t j = i + 1; j < std::size(outputs); ++j) {
            const std::string &a = *outputs[i].second, &b = *outputs[j].second;
            if (a.empty() || b.empty() || a == "-" || b == "-") continue;
            if (a == b || sameFile(a, b))
                usage(std::string(outputs[i].first) + " " + a + " et " + outputs[j].first + " " + b +
                      " : le meme fichier, le second remplacerait le premier");
        }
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

// Standard output, all of it; a failed write is a failure of the run.
void writeStandardOutput(const std::string& text) {
    const int error = writeAll(STDOUT_FILENO, text.data(), text.size());
    if (error != 0) throw Failure(failureStatus, "sortie standard : ecriture impossible (" + causeOf(error) + ")");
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

int run(const Options& o) {
    const bool stdoutPicture = o.output == "-" || o.diff == "-" || o.basis == "-" || o.jpeg == "-" || o.plot == "-";
    {
        int toStdout = (o.output == "-") + (o.diff == "-") + (o.basis == "-") + (o.jpeg == "-") + (o.plot == "-");
        if (toStdout > 1) usage("une seule sortie peut aller sur la sortie standard (-)");
        if (stdoutPicture && (o.json || !o.block.empty() || !o.explain.empty() || !o.sweep.empty()))
            usage("-o - (ou une autre sortie sur -) ne se combine pas avec --json, --block, --explain ou --sweep");
    }
    if (!o.plot.empty() && o.sweep.empty()) usage("--plot demande --sweep A:B");
    if (o.plotLog && o.plot.empty()) usage("--plot-log demande --plot FICHIER");
    if (!o.steps.empty() && o.qualityGiven) usage("--steps et -q s'excluent : les pas viennent de l'un ou de l'autre");
    if (!o.steps.empty() && !o.sweep.empty()) usage("--steps et --sweep s'excluent : le balayage fait varier -q");
    if ((!o.block.empty()) + (!o.explain.empty()) + (!o.sweep.empty()) > 1)
        usage("--block, --explain et --sweep s'excluent : un seul des trois a la fois");
    checkOutputsDiffer(o);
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

    std::string text;
    if (block) text = o.json ? blockJson(picture, block->first, block->second)
                             : blockTable(picture, block->first, block->second);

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
        if (jpeg) {
            try {
                files.add(o.jpeg, jpeg->finish());
            } catch (const Failure& f) {  // libjpeg's failure, named after the file
                throw Failure(f.status, o.jpeg + " : " + f.what());
            }
        }
        else if (!o.jpeg.empty()) files.add(o.jpeg, [&] { return encodeJpeg(coded, picture.width, picture.height, quant); });
        // Made while the files are written, side by side (OutputSet::commit).
        if (!o.output.empty() && !pgm)
            files.add(o.output, [&] { return encodePng(coded.rebuilt); });
        else if (pgm && !alongside)  // the rebuilt pixels as they are, after the header
            files.add(o.output, pgmHeader(coded.rebuilt), coded.rebuilt.pixels.data(), coded.rebuilt.pixels.size());
        if (!o.diff.empty())
            files.add(o.diff, [&] { return encodeFor(o.diff, errorPicture(picture, coded.rebuilt, o.gain)); });
        const RunFigures figures = figuresOf(o.input, picture, quality, quant, coded.stats);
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
            points.push_back(
                figuresOf(o.input, picture, q, qq, statsFromSums(picture, sums, qq, o.threads, &progress)));
            text += o.json ? jsonObject(points.back()) : sweepLine(points.back());
        }
        if (!o.plot.empty())
            files.add(o.plot, plotSvg(points,
                                      "Debit et distorsion : " + baseName(o.input) + ", qualites " +
                                          std::to_string(sweep->first) + " a " + std::to_string(sweep->second),
                                      o.quality, o.plotLog));
    }
    progress.finish();
    // Standard output is written before any file takes its name: a failed
    // write there changes no file.
    files.commit([&] {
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
    const std::string range = std::to_string(lo) + " a " + std::to_string(hi);
    return CLI::Validator(
        [lo, hi, range](std::string& text) -> std::string {
            const bool digits = !text.empty() && text.size() <= 9 &&
                                text.find_first_not_of("0123456789") == std::string::npos;
            if (!digits || std::stoi(text) < lo || std::stoi(text) > hi)
                return "\"" + text + "\" n'est pas un entier de " + range;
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
    std::string make_option_opts(const CLI::Option* opt) const override {
        return opt->get_type_size() == 0 ? "" : " " + opt->get_type_name();
    }
    std::string make_usage(const CLI::App*, std::string name) const override {
        return "Usage : " + name + " [OPTIONS] [image]\n";
    }
    std::string make_positionals(const CLI::App* app) const override {
        const auto opts = app->get_options([](const CLI::Option* opt) { return opt->get_positional(); });
        return opts.empty() ? "" : make_group("Argument", true, opts);
    }
};

// CLI11's parse errors, said in French. The option is the start of
// CLI11's own message, before its first ':'.
std::string frenchFailure(const CLI::App* app, const CLI::Error& e) {
    const std::string what = e.what();
    const auto colon = what.find(':');
    const std::string option = what.rfind("-", 0) == 0 && colon != std::string::npos ? what.substr(0, colon) : "";
    std::string message;
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
        std::string extras;
        for (const std::string& a : app->remaining(false)) extras += (extras.empty() ? "" : " ") + a;
        message = "argument inattendu : " + extras + " (dctimage --help pour l'aide)";
    } else if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr && !option.empty()) {
        message = option + " :" + what.substr(colon + 1);
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && !option.empty()) {
        message = option + " : valeur manquante";
    } else {
        message = "ligne de commande invalide (" + what + ")";
    }
    return "dctimage: " + printable(message) + "\n";
}

}  // namespace

int runDctimage(int argc, const char* const* argv) {
    Options o;
    CLI::App app{"dctimage : la compression par blocs de dctblock sur une image entiere.\n"
                 "Lit une image PNG, PGM (P5/P2) ou une table .txt de 8x8 pixels, la code par\n"
                 "blocs de 8x8 (DCT, quantification, DCT inverse) et en donne l'image\n"
                 "reconstruite, l'erreur, la taille codee en JPEG et le PSNR.",
                 "dctimage"};
    app.formatter(std::make_shared<FrenchFormatter>());
    app.failure_message(frenchFailure);
    app.footer("Manuel : man dctimage. Etat de sortie : 0, 1 en cas d'echec, 2 pour une erreur d'usage.");
    app.set_help_flag("-h,--help", "affiche cette aide");
    app.set_version_flag("--version", "dctimage (dctdemo) 1.0", "affiche la version");
    app.add_option("image", o.input, "image en entree (PNG, PGM, ou .txt de 64 pixels)")->type_name("FICHIER");
    app.add_option("-q,--quality", o.quality, "facteur de qualite, 0 a 2184 (defaut 5) ; exclut --steps")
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
    app.add_option("--block", o.block, "affiche le bloc X,Y au format de table.txt (JSON avec --json)")
        ->type_name("X,Y");
    app.add_option("--explain", o.explain, "explique le codage du bloc X,Y")->type_name("X,Y");
    app.add_option("--sweep", o.sweep, "une ligne par qualite de A a B ; exclut --block, --explain, --steps")
        ->type_name("A:B");
    app.add_option("--steps", o.steps, "les 64 pas de quantification d'un fichier (1 a 32767)")->type_name("FICHIER");
    app.add_option("--plot", o.plot, "courbe debit-distorsion du balayage en SVG")->type_name("FICHIER");
    app.add_flag("--plot-log", o.plotLog, "la courbe avec les bits par pixel en echelle logarithmique");
    app.add_option("--basis", o.basis, "image des 64 fonctions de base de la DCT 8x8")->type_name("FICHIER");
    app.add_flag("--json", o.json, "resultats en JSON (une ligne par qualite avec --sweep)");
    app.add_option("-j,--threads", o.threads, "nombre de fils d'execution, 1 a 1024 (defaut : tous les coeurs)")
        ->type_name("N")
        ->check(wholeNumber(1, 1024));

    try {
        try {
            app.parse(argc, argv);
        } catch (const CLI::CallForHelp&) {
            writeStandardOutput(app.help());
            return 0;
        } catch (const CLI::CallForVersion& e) {
            writeStandardOutput(std::string(e.what()) + "\n");
            return 0;
        } catch (const CLI::ParseError& e) {
            std::ostringstream ignored, said;
            app.exit(e, ignored, said);
            std::fputs(said.str().c_str(), stderr);
            return usageStatus;
        }
        return run(o);
    } catch (const Failure& f) {
        sayFailure(f.what());
        return f.status;
    } catch (const std::bad_alloc&) {
        sayFailure("memoire insuffisante");
        return failureStatus;
    }
}
