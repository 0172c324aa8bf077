// The checks of a request (engine.h's, and those of parts.h): its
// options' values, the pairs of options that exclude or need each other,
// everything that needs no picture.
#include "parts.h"

#include "engine.h"

#include <algorithm>
#include <cstdint>

#include "failure.h"
#include "text.h"
#include "words.h"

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

bool wholeNumberIn(const std::string& text, int lo, int hi) {
    // Any number of digits, leading zeros included; past 18 significant
    // ones it is out of every range.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    const std::size_t first = std::min(text.find_first_not_of('0'), text.size());
    if (!digits || text.size() - first > 18) return false;
    const long long v = text.size() == first ? 0 : std::stoll(text.substr(first));
    return v >= lo && v <= hi;
}

Said wholeNumberSaid(const std::string& text, int lo, int hi) { return said(Say::reqWholeNumber, text, lo, hi); }

std::string wholeNumberProblem(const std::string& text, int lo, int hi) {
    return wholeNumberIn(text, lo, hi) ? std::string() : wordsOf(wholeNumberSaid(text, lo, hi));
}

std::string samplingProblem(const std::string& text) {
    return samplingFromName(text) ? std::string() : wordsOf(said(Say::reqSamplingName, text));
}

std::string componentProblem(const std::string& text) {
    return text == "Y" || text == "Cb" || text == "Cr" || text == "K" ? std::string() : wordsOf(said(Say::reqComponentName, text));
}

std::string restartProblem(const std::string& text) {
    const bool mcus = !text.empty() && (text.back() == 'B' || text.back() == 'b');
    const std::string n = mcus ? text.substr(0, text.size() - 1) : text;
    if (!n.empty() && wholeNumberIn(n, 1, maxRestart)) return "";
    return wordsOf(said(Say::reqRestartForm, text));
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
    if (toStdout > 1) usage(said(Say::reqOneStdout));
    if (toStdout > 0 && (o.json || o.block || o.explain || o.sweep))
        usage(said(Say::reqStdoutAlone));
    if (plot && !o.sweep) usage(said(Say::reqPlotSweep));
    if (o.plotLog && !plot) usage(said(Say::reqPlotLog));
    const bool steps = !o.stepsFile.empty(), chromaSteps = !o.chromaStepsFile.empty();
    if (steps && o.quality) usage(said(Say::reqStepsOr, "-q"));
    if (steps && o.sweep) usage(said(Say::reqSweepVaries, "--steps"));
    if (steps && o.standard) usage(said(Say::reqStepsOr, "--standard"));
    if (bool(o.block) + bool(o.explain) + bool(o.sweep) > 1)
        usage(said(Say::reqOneOfThree));
    if (o.pixel && (o.block || o.explain || o.sweep || o.inspect || !o.outputs.empty()))
        usage(said(Say::reqPixelAlone));
    if (o.standard && o.quality && (*o.quality < standardMin || *o.quality > standardMax))
        usage(said(Say::reqStandardQuality, std::to_string(*o.quality), standardMin, standardMax));
    if (o.quality && (*o.quality < 0 || *o.quality > maxQuality))
        usage(said(Say::named, "-q", wholeNumberSaid(std::to_string(*o.quality), 0, maxQuality)));
    if (o.component == 3 && !o.inspect)
        usage(said(Say::reqFourthComponent));
    if (!o.colour) {
        if (chromaSteps) usage(said(Say::reqNeedsColour, "--chroma-steps"));
        if (planes) usage(said(Say::reqNeedsColour, "--planes"));
        if (o.component != 0 && !o.inspect)
            usage(said(Say::reqComponentColour, componentNames[o.component]));
    } else if (isTableName(o.input)) {
        usage(said(Say::named, o.input, said(Say::reqTableGrey)));
    }
    if (chromaSteps && o.sweep) usage(said(Say::reqSweepVaries, "--chroma-steps"));
    if (o.componentGiven && !o.block && !o.explain) usage(said(Say::reqComponentBlock));
    if (o.keep && (!o.explain || o.inspect)) usage(said(Say::reqNeedsExplain, "--keep"));
    if (o.keep && (*o.keep < 0 || *o.keep > 64)) usage(said(Say::named, "--keep", wholeNumberSaid(std::to_string(*o.keep), 0, 64)));
    if (o.dctKeep && (!o.explain || o.inspect)) usage(said(Say::reqNeedsExplain, "--dct-keep"));
    if (o.exercise && (!o.explain || o.inspect)) usage(said(Say::reqNeedsExplain, "--exercise"));
    if (o.damage && !decoded && !jpeg)
        usage(said(Say::reqDamage));
    if (o.damage && (o.damage->byte < 0 || o.damage->byte > 255))
        usage(said(Say::named, "--damage", wholeNumberSaid(std::to_string(o.damage->byte), 0, 255)));
    if (o.dctKeep && (*o.dctKeep < 0 || *o.dctKeep > 64))
        usage(said(Say::named, "--dct-keep", wholeNumberSaid(std::to_string(*o.dctKeep), 0, 64)));
    if (o.table && !o.inspect) usage(said(Say::reqTableInspect));
    if (o.restart && (o.restart->count < 1 || o.restart->count > maxRestart))
        usage(said(Say::named, "--restart", wholeNumberSaid(std::to_string(o.restart->count), 1, maxRestart)));
    if (o.restart && (o.sweep || o.block || o.inspect))
        usage(said(Say::reqRestartAlone));
    if (const OutputFile* b = outputOf(o, OutputKind::bitmap); b != nullptr && b->name == "-")
        usage(said(Say::reqBitmapFile));
    if (bitmap && (o.block || o.sweep))
        usage(said(Say::reqNeedsCoding, "--bitmap"));
    if (o.optimize && o.block) usage(said(Say::reqOptimizeBlock));
    const bool scans = o.progressive || !o.scansFile.empty();
    if (scans && o.sweep)
        usage(said(Say::reqScansSweep, o.progressive ? "--progressive" : "--scans"));
    if (asks(o, OutputKind::scans) && !scans) usage(said(Say::reqScanPictures));
    if (decoded && (o.block || o.sweep))
        usage(said(Say::reqNeedsCoding, "--decoded"));
    if (o.inspect && (output || diff || jpeg || decoded || basis || plot || planes || o.block || o.sweep ||
                      o.colour || steps || o.standard || o.optimize || scans))
        usage(said(Say::reqInspectAlone));
    if (o.inspect && o.table && o.explain) usage(said(Say::reqTableExplain));
    if (o.inspect && o.input.empty()) usage(said(Say::reqInspectFile));
    if (o.input.empty()) {
        if (!basis) usage(said(Say::reqNoInput));
        if (output || diff || jpeg || decoded || o.block || o.explain || o.sweep || o.json || planes || bitmap)
            usage(said(Say::reqNeedInput));
    }
    if (o.crop && (o.crop->x < 0 || o.crop->y < 0 || o.crop->w < 1 || o.crop->h < 1))
        usage(said(Say::reqCrop));
    if (o.scale < 1 || o.scale > maxScale) usage(said(Say::named, "--scale", wholeNumberSaid(std::to_string(o.scale), 1, maxScale)));
    if (o.gain < 1 || o.gain > 255) usage(said(Say::named, "--gain", wholeNumberSaid(std::to_string(o.gain), 1, 255)));
    if (o.threads < 1 || o.threads > maxThreads)
        usage(said(Say::named, "-j", wholeNumberSaid(std::to_string(o.threads), 1, maxThreads)));
    if ((o.crop || o.scale != 1) && !(output || diff || decoded || planes || bitmap || asks(o, OutputKind::original) ||
                                      asks(o, OutputKind::scans)))
        usage(said(Say::reqCropOutput));
    if (o.sweep) {
        const int lo = o.standard ? standardMin : 0, hi = o.standard ? standardMax : maxQuality;
        if (o.sweep->from > o.sweep->to || o.sweep->from < lo || o.sweep->to > hi)
            usage(said(Say::reqSweepRange, std::to_string(o.sweep->from), std::to_string(o.sweep->to), lo, hi));
    }
}

}  // namespace engineparts
