// The checks of a request (engine.h's, and those of parts.h): its
// options' values, the pairs of options that exclude or need each other,
// everything that needs no picture.
#include "parts.h"

#include "engine.h"

#include <algorithm>
#include <cstdint>

#include "failure.h"
#include "text.h"

using namespace engineparts;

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

namespace engineparts {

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
    if (o.exercise && (!o.explain || o.inspect)) usage("--exercise demande --explain X,Y (et une image à coder)");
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

}  // namespace engineparts
