// The command line (cli.h): CLI11's options in French, translated into a
// request for the engine; the files written, standard output last.
#include "cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <limits>
#include <optional>
#include <sstream>

#include "colour.h"
#include "engine.h"
#include "failure.h"
#include "jpegfile.h"
#include "output.h"
#include "parallel.h"
#include "picturefile.h"
#include "readpicture.h"
#include "terminal.h"
#include "words.h"

namespace {

// Never returns, so callers use it as a plain statement and go on as if the input were good. The
// Failure it throws is caught in runDctimage, which prints the message and returns usageStatus.
[[noreturn]] void usage(const std::string& message) { throw Failure(usageStatus, message); }

// Standard output, all of it; a failed write is a failure of the run.
void writeStandardOutput(const std::string& text) {
    const int error = writeAll(STDOUT_FILENO, text.data(), text.size());
    if (error != 0) throw Failure(failureStatus, "sortie standard\u00a0: écriture impossible (" + wordsOf(causeOf(error)) + ")");
}

// `count` whole numbers separated by `separator`, in order; otherwise a
// usage error naming option and text: `expected` for the shape, the
// number's own problem for one past the range of int.
std::vector<int> numbersOf(const std::string& text, char separator, std::size_t count, const std::string& option,
                           const std::string& expected) {
    std::vector<int> n;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find(separator, at), text.size());
        const std::string part = text.substr(at, end - at);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || n.size() == count)
            usage(option + " " + text + "\u00a0: " + expected);
        const std::string problem = wholeNumberProblem(part, 0, std::numeric_limits<int>::max());
        if (!problem.empty()) usage(option + " " + text + "\u00a0: " + problem);
        n.push_back(std::stoi(part));
        at = end + 1;
    }
    if (n.size() != count) usage(option + " " + text + "\u00a0: " + expected);
    return n;
}

// "X,Y" (or "A:B", with separator ':') as two whole numbers.
std::pair<int, int> pairOf(const std::string& text, char separator, const std::string& option) {
    const auto n = numbersOf(text, separator, 2, option,
                             separator == ',' ? "attendu deux entiers positifs séparés par une virgule"
                                              : "attendu deux entiers positifs séparés par un deux-points");
    return {n[0], n[1]};
}

// The options as CLI11 reads them, before they become a request.
struct Options {
    int quality = suiteDefault;
    bool qualityGiven = false;
    std::string output, diff, block, steps, basis, jpeg, decoded, explain, sweep, plot;
    std::string colour, chromaSteps, planes, bitmap, component = "Y", crop;
    int scale = 1;
    bool componentGiven = false;
    bool json = false, plotLog = false, standard = false, inspect = false, optimize = false, progressive = false;
    std::string scans, scanPictures, pixel, damage, restart;
    int table = -1;
    int keep = -1, dctKeep = -1;
    bool exercise = false;
    int gain = 4;
    int threads = defaultThreads();
};

// The request of the options: each picture's format from its name (.png,
// or PGM and PPM), the block and the range as numbers.
Request requestOf(const Options& o, const std::string& input) {
    Request r;
    r.input = input;
    if (o.qualityGiven) r.quality = o.quality;
    r.standard = o.standard;
    r.stepsFile = o.steps;
    r.chromaStepsFile = o.chromaSteps;
    if (!o.colour.empty()) r.colour = samplingFromName(o.colour);
    r.optimize = o.optimize;
    r.progressive = o.progressive;
    r.scansFile = o.scans;
    r.component = componentOf(o.component);
    r.componentGiven = o.componentGiven;
    if (!o.block.empty()) {
        const auto [x, y] = pairOf(o.block, ',', "--block");
        r.block = BlockAt{x, y};
    }
    if (!o.explain.empty()) {
        const auto [x, y] = pairOf(o.explain, ',', "--explain");
        r.explain = BlockAt{x, y};
    }
    if (!o.pixel.empty()) {
        const auto [x, y] = pairOf(o.pixel, ',', "--pixel");
        r.pixel = BlockAt{x, y};
    }
    if (!o.sweep.empty()) {
        const auto [from, to] = pairOf(o.sweep, ':', "--sweep");
        r.sweep = QualityRange{from, to};
    }
    if (!o.crop.empty()) {
        const auto n = numbersOf(o.crop, ',', 4, "--crop", "attendu quatre entiers positifs X,Y,W,H");
        r.crop = Region{n[0], n[1], n[2], n[3]};
    }
    r.scale = o.scale;
    // In the order in which two outputs that are one file are named.
    auto add = [&r](OutputKind kind, const std::string& name, int plane = 0) {
        if (!name.empty()) r.outputs.push_back({kind, name, endsWith(name, ".png"), plane});
    };
    add(OutputKind::rebuilt, o.output);
    add(OutputKind::error, o.diff);
    add(OutputKind::jpeg, o.jpeg);
    add(OutputKind::basis, o.basis);
    add(OutputKind::plot, o.plot);
    if (!o.planes.empty()) {
        const auto names = planeFiles(o.planes);
        for (int k = 0; k < 3; ++k) add(OutputKind::plane, names[static_cast<std::size_t>(k)], k);
    }
    add(OutputKind::bitmap, o.bitmap);
    add(OutputKind::decoded, o.decoded);
    if (!o.scanPictures.empty()) r.outputs.push_back({OutputKind::scans, o.scanPictures, true, 0});
    r.json = o.json;
    r.plotLog = o.plotLog;
    r.inspect = o.inspect;
    if (o.table >= 0) r.table = o.table;
    if (o.keep >= 0) r.keep = o.keep;
    if (o.dctKeep >= 0) r.dctKeep = o.dctKeep;
    r.exercise = o.exercise;
    if (!o.damage.empty()) {
        const auto n = numbersOf(o.damage, ',', 2, "--damage", "attendu deux entiers positifs OCTET,VALEUR");
        r.damage = Damage{static_cast<std::uint64_t>(n[0]), n[1]};
    }
    if (!o.restart.empty()) {
        const std::string problem = restartProblem(o.restart);
        if (!problem.empty()) usage("--restart\u00a0: " + problem);
        r.restart = restartOfText(o.restart);
    }
    r.gain = o.gain;
    r.threads = o.threads;
    return r;
}

// Two outputs may not be one file: the second would replace the first.
// The input may be an output: it is read before anything is written.
void checkOutputsDiffer(const Request& r) {
    for (std::size_t i = 0; i < r.outputs.size(); ++i)
        for (std::size_t j = i + 1; j < r.outputs.size(); ++j) {
            const std::string &a = r.outputs[i].name, &b = r.outputs[j].name;
            if (a == "-" || b == "-") continue;
            if (a == b || sameFile(a, b))
                usage(std::string(optionOf(r.outputs[i].kind)) + " " + a + " et " + optionOf(r.outputs[j].kind) +
                      " " + b + "\u00a0: le même fichier, le second remplacerait le premier");
        }
}

// Shared by run and by the handlers in runDctimage, so these messages have the same prefix.
// frenchFailure adds the prefix itself, as its text is printed as it stands.
void sayFailure(const std::string& message) {
    std::fprintf(stderr, "dctimage: %s\n", message.c_str());
}

int run(const Request& o) {
    // Every JPEG this run decodes is then the .jpg it writes itself, whose
    // samples libjpeg's SIMD routines give as its C code does; a JPEG read
    // in, or a damaged copy, is decoded by the C code, as in the browser.
    if (!o.inspect && !o.damage && (o.input.empty() || !mayBeJpegFile(o.input))) letLibjpegUseSimd();
    TerminalProgress progress;
    // Before the files: a file still being written when a failure unwinds
    // the run reads from the run's buffers until the files are abandoned.
    EngineRun engine(o, {&progress, nullptr});
    checkOutputsDiffer(o);
    const bool stdoutPicture = picturesOnStdout(o) > 0;
    std::optional<Picture> picture;
    std::string bytes;
    OutputSet files(o.threads);
    if (o.inspect) {
        bytes = readFileBytes(o.input);
    } else if (!o.input.empty()) {
        engine.quantisation();
        picture.emplace(readPictureFile(o.input, o.threads, o.colour.has_value() || o.pixel.has_value()));
        for (const Said& w : picture->warnings) std::fprintf(stderr, "dctimage: attention\u00a0: %s\n", wordsOf(w).c_str());
    }
    engine.start(picture ? &*picture : nullptr, &bytes, files);
    // Standard output is written before any file takes its name: a failed
    // write there changes no file.
    files.commit([&] {
        const std::string text = engine.text();
        if (stdoutPicture)  // the picture is standard output; the summary goes to standard error
            std::fputs(text.c_str(), stderr);
        else
            writeStandardOutput(text);
    });
    if (!engine.problem().empty()) {
        sayFailure(engine.problem());
        return failureStatus;
    }
    return 0;
}


// A whole number from lo to hi, as CLI11 checks an option's text before
// converting it; the message is the suite's.
CLI::Validator wholeNumber(int lo, int hi) {
    // CLI11 takes an empty returned string as success and other text as the error. The function
    // changes its argument, so the options attach it with transform(); check() would discard the
    // rewritten text.
    return CLI::Validator(
        [lo, hi](std::string& text) {
            std::string problem = wholeNumberProblem(text, lo, hi);
            // Written again without leading zeros: CLI11 would read "010"
            // in octal (8) and refuse "09".
            if (problem.empty()) text = std::to_string(std::stoll(text));
            return problem;
        },
        "", "entier de " + std::to_string(lo) + " à " + std::to_string(hi));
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
        return "Usage\u00a0: " + name + " [OPTIONS] [image...]\n";
    }
    // A group's heading with the no-break space French puts before a colon.
    std::string make_group(std::string group, bool positional, std::vector<const CLI::Option*> opts) const override {
        return CLI::Formatter::make_group(group + "\u00a0", positional, std::move(opts));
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
        const bool option = !extras.empty() && extras[0] == '-';
        message = (option ? "option inconnue\u00a0: " : "argument inattendu\u00a0: ") + extras + " (dctimage --help pour l'aide)";
    } else if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr && !option.empty()) {
        message = option + "\u00a0:" + what.substr(colon + 1);
    } else if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && !option.empty()) {
        // CLI11 says "At Most 1 required but received 2" for an option given twice.
        message = option + (what.find("At Most") != std::string::npos ? "\u00a0: donnée plus d'une fois" : "\u00a0: valeur manquante");
    } else {
        message = "ligne de commande invalide (" + what + ")";
    }
    return "dctimage: " + printable(message) + "\n";
}

}  // namespace

int runDctimage(int argc, const char* const* argv, const ServeLab& startLab) {
    Options o;
    std::vector<std::string> pictures;
    LabOptions lab;
    bool serve = false;
    CLI::App app{"dctimage — la compression par blocs de dctblock sur une image entière.\n"
                 "Lit une image PNG, JPEG, PGM (P5/P2), PPM (P6/P3) ou une table .txt de 8 × 8\n"
                 "pixels, la code par blocs de 8 × 8 (DCT, quantification, DCT inverse), en gris\n"
                 "ou en couleur, et en donne l'image reconstruite, l'erreur, la taille codée en\n"
                 "JPEG et le PSNR\u202f; --inspect lit un JPEG sans le coder, --serve ouvre le\n"
                 "laboratoire web.",
                 "dctimage"};
    app.formatter(std::make_shared<FrenchFormatter>());
    app.failure_message(frenchFailure);
    app.footer("Manuel\u00a0: man dctimage. État de sortie\u00a0: 0 en cas de succès, 1 en cas d'échec, 2 pour une erreur "
               "d'usage.");
    app.set_help_flag("-h,--help", "affiche cette aide");
    app.set_version_flag("--version", "dctimage (dctdemo) 1.0", "affiche la version");
    app.add_option("image", pictures, "image en entrée (PNG, JPEG, PGM, PPM, .txt de 64 pixels)\u202f; plusieurs avec --serve")
        ->type_name("FICHIER");
    app.add_option("-q,--quality", o.quality,
                   "facteur de qualité, 0 à 2\u202f184 (5 par défaut)\u202f; avec --standard, 1 à 100 (75 par défaut)\u202f; "
                   "exclut --steps")
        ->type_name("N")
        ->transform(wholeNumber(0, maxQuality))
        ->each([&o](const std::string&) { o.qualityGiven = true; });
    app.add_option("-o", o.output, "image reconstruite (.png, sinon PGM\u202f; -\u00a0: sortie standard)")->type_name("FICHIER");
    app.add_option("--diff", o.diff, "image d'erreur 128 + gain × (reconstruite − originale), limitée à 0–255")
        ->type_name("FICHIER");
    app.add_option("--gain", o.gain, "gain de l'image d'erreur, 1 à 255 (4 par défaut)")
        ->type_name("N")
        ->transform(wholeNumber(1, 255));
    app.add_option("--jpeg", o.jpeg, "fichier JPEG de ces coefficients")->type_name("FICHIER");
    app.add_option("--decoded", o.decoded,
                   "l'image que montre une visionneuse\u00a0: le .jpg de ces coefficients décodé par libjpeg")
        ->type_name("FICHIER");
    app.add_option("--block", o.block, "affiche le bloc X,Y au format de table.txt (JSON avec --json)")
        ->type_name("X,Y");
    app.add_option("--explain", o.explain, "explique le codage du bloc X,Y")->type_name("X,Y");
    app.add_option("--pixel", o.pixel, "le pixel X,Y\u00a0: R, V, B et ses Y, Cb, Cr, chaque somme en virgule fixe détaillée")
        ->type_name("X,Y");
    app.add_option("--keep", o.keep,
                   "avec --explain\u00a0: le bloc reconstruit à partir de ses N premiers coefficients quantifiés, dans "
                   "l'ordre du zig-zag, 0 à 64")
        ->type_name("N")
        ->transform(wholeNumber(0, 64));
    app.add_option("--damage", o.damage,
                   "avec --decoded\u00a0: l'octet N du .jpg remplacé par V (0 à 255), décodage poursuivi malgré les "
                   "avertissements de libjpeg, qui sont affichés\u202f; --jpeg écrit le fichier abîmé")
        ->type_name("N,V");
    app.add_option("--restart", o.restart,
                   "des marqueurs de reprise (RST) toutes les N rangées de MCU, ou toutes les N MCU avec NB, comme "
                   "jpegtran -restart\u00a0: un décodeur y reprend après une erreur")
        ->type_name("N|NB");
    app.add_option("--dct-keep", o.dctKeep,
                   "avec --explain\u00a0: le bloc reconstruit à partir des N premiers coefficients de sa DCT, avant la "
                   "quantification, 0 à 64")
        ->type_name("N")
        ->transform(wholeNumber(0, 64));
    app.add_flag("--exercise", o.exercise,
                 "avec --explain : les exercices du bloc, questions, réponses et calculs (une feuille à préparer) ; "
                 "avec --json, dans le JSON du parcours");
    app.add_option("--sweep", o.sweep, "une ligne par qualité de A à B\u202f; exclut --block, --explain, --steps")
        ->type_name("A:B");
    app.add_option("--steps", o.steps, "les 64 pas de quantification d'un fichier (1 à 32\u202f767)")->type_name("FICHIER");
    app.add_flag("--standard", o.standard,
                 "les tables de la norme JPEG (K.1, K.2), mises à l'échelle selon -q, comme le font les appareils photo, "
                 "1 à 100");
    app.add_option("--colour", o.colour, "code en couleur\u00a0: Y, Cb, Cr, la chrominance sous-échantillonnée")
        ->type_name("444|422|420|440|411|410")
        ->check(CLI::Validator([](std::string& v) { return samplingProblem(v); }, "", "échantillonnage"));
    app.add_flag("--optimize", o.optimize,
                 "tables de Huffman optimisées pour l'image (comme cjpeg -optimize)\u00a0: le .jpg, les bits, --explain");
    app.add_flag("--progressive", o.progressive,
                 "un .jpg progressif (SOF2) de ces coefficients, en passes comme libjpeg les fait\u202f; chaque passe, "
                 "ses bits et son PSNR");
    app.add_option("--scans", o.scans, "les passes d'un script au format de cjpeg -scans et jpegtran -scans")
        ->type_name("FICHIER");
    app.add_option("--scan-pictures", o.scanPictures,
                   "l'image que montre un décodeur après chaque passe\u00a0: RACINE1.png, RACINE2.png…")
        ->type_name("RACINE");
    app.add_option("--chroma-steps", o.chromaSteps, "les pas de Cb et Cr d'un fichier (ceux de Y par défaut)")
        ->type_name("FICHIER");
    app.add_option("--planes", o.planes, "les plans Y, Cb, Cr que reçoit le codeur\u00a0: RACINE-Y.png, RACINE-Cb.png, RACINE-Cr.png")
        ->type_name("RACINE");
    app.add_option("--component", o.component,
                   "la composante de --block et --explain (Y par défaut)\u202f; K, la quatrième d'un JPEG CMYK ou YCCK, avec --inspect")
        ->type_name("Y|Cb|Cr|K")
        ->check(CLI::Validator([](std::string& v) { return componentProblem(v); }, "", "composante"))
        ->each([&o](const std::string&) { o.componentGiven = true; });
    app.add_option("--crop", o.crop,
                   "les images écrites (PNG, PGM, PPM\u202f; pas le .jpg ni --basis)\u00a0: la région X,Y de W × H pixels")
        ->type_name("X,Y,W,H");
    app.add_option("--scale", o.scale,
                   "les images écrites réduites S fois, chaque pixel la moyenne arrondie de S × S, 1 à 65\u202f535 (1 par défaut)")
        ->type_name("S")
        ->transform(wholeNumber(1, maxScale));
    app.add_option("--plot", o.plot, "courbe débit-distorsion de la série de qualités (--sweep) en SVG")->type_name("FICHIER");
    app.add_flag("--plot-log", o.plotLog, "la courbe avec les bits par pixel en échelle logarithmique");
    app.add_option("--basis", o.basis, "image des 64 fonctions de base de la DCT 8 × 8")->type_name("FICHIER");
    app.add_option("--bitmap", o.bitmap, "carte des bits\u00a0: chaque MCU éclairée selon ce qu'elle coûte")
        ->type_name("FICHIER");
    app.add_flag("--json", o.json, "résultats en JSON (une ligne par qualité avec --sweep)");
    app.add_flag("--inspect", o.inspect,
                 "ce que contient un fichier JPEG\u00a0: segments, trame, tables et leur qualité, passes");
    app.add_option("--table", o.table, "avec --inspect\u00a0: la table de quantification N au format de --steps")
        ->type_name("N")
        ->transform(wholeNumber(0, 15));
    app.add_flag("--serve", serve,
                 "le laboratoire\u00a0: un serveur web local (http://127.0.0.1:8123/ et son jeton) sur ces images");
    app.add_option("--port", lab.port, "avec --serve\u00a0: le port, 0 à 65\u202f535 (8123 par défaut\u202f; 0\u00a0: un port libre)")
        ->type_name("N")
        ->transform(wholeNumber(0, 65535));
    app.add_option("--bind", lab.bind, "avec --serve\u00a0: l'adresse d'écoute (127.0.0.1 par défaut, la machine seule)")
        ->type_name("ADRESSE");
    int memoryMiB = 2048;
    app.add_option("--memory", memoryMiB,
                   "avec --serve\u00a0: la mémoire des images et des calculs, en Mio, 64 à 1\u202f048\u202f576 (2\u202f048 par "
                   "défaut)")
        ->type_name("MIO")
        ->transform(wholeNumber(64, 1048576));
    app.add_option("-j,--threads", o.threads, "nombre de fils d'exécution, 1 à 1\u202f024 (par défaut, tous les cœurs)")
        ->type_name("N")
        ->transform(wholeNumber(1, maxThreads));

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
        if (serve || app.count("--port") > 0 || app.count("--bind") > 0 || app.count("--memory") > 0) {
            if (!serve)
                usage(app.count("--memory") > 0 ? "--memory demande --serve" : "--port et --bind demandent --serve");
            for (const CLI::Option* option : app.get_options())
                if (option->count() > 0 && option->get_name() != "--serve" && option->get_name() != "--port" &&
                    option->get_name() != "--bind" && option->get_name() != "--memory" && option->get_name() != "image" &&
                    !option->check_name("--threads"))
                    usage("--serve ne se combine qu'avec --port, --bind, --memory et les images du laboratoire (" +
                          option->get_name() + ")");
            lab.pictures = pictures;
            lab.memory = static_cast<std::uint64_t>(memoryMiB) << 20;
            lab.threads = o.threads;
            lab.threadsGiven = app.count("--threads") > 0;
            if (lab.threadsGiven) limitThreads(o.threads);
            return startLab(lab);
        }
        if (pictures.size() > 1) {
            std::string extras;
            for (std::size_t i = 1; i < pictures.size(); ++i) extras += (i > 1 ? " " : "") + pictures[i];
            usage("argument inattendu\u00a0: " + extras + " (dctimage --help pour l'aide)");
        }
        if (app.count("--threads") > 0) limitThreads(o.threads);
        return run(requestOf(o, pictures.empty() ? std::string() : pictures[0]));
    } catch (const Failure& f) {
        sayFailure(messageOf(f));
        return f.status;
    } catch (const std::bad_alloc&) {
        sayFailure(wordsOf(said(Say::noMemory)));
        return failureStatus;
    }
}
