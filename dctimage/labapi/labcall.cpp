// The lab's API as requests (labcall.h).
#include "labcall.h"

#include "colour.h"
#include "failure.h"
#include "json.h"
#include "words.h"

bool LabParams::has(const std::string& name) const {
    for (const auto& [key, value] : values_)
        if (key == name) return true;
    return false;
}

std::string LabParams::text(const std::string& name) const {
    for (const auto& [key, value] : values_)
        if (key == name) return value;
    return "";
}

int LabParams::number(const std::string& name, int lo, int hi) const {
    const std::string t = text(name);
    if (!wholeNumberIn(t, lo, hi)) throw Failure(usageStatus, said(Say::named, name, wholeNumberSaid(t, lo, hi)));
    return std::stoi(t);
}

bool LabParams::flag(const std::string& name) const {
    if (!has(name)) return false;
    const std::string t = text(name);
    if (t == "" || t == "1" || t == "true") return true;
    if (t == "0" || t == "false") return false;
    throw Failure(usageStatus, said(Say::named, name, said(Say::labFlagForm, t)));
}

// The scans a scan view may name: more than any file the lab codes has.
constexpr int labMaxScan = 1000;

std::string labLimitsJson() {
    const Json j{
        {"quality",
         {{"suite", {{"min", 0}, {"max", maxQuality}, {"default", suiteDefault}, {"slider_max", labCurveTo}}},
          {"standard",
           {{"min", standardMin}, {"max", standardMax}, {"default", standardDefault}, {"slider_max", standardMax}}}}},
        {"curve", {{"suite", {0, labCurveTo}}, {"standard", {standardMin, standardMax}}}},
        {"keep", {{"min", 0}, {"max", 64}}},
        {"gain", {{"min", 1}, {"max", 255}, {"default", Request{}.gain}}},
        {"scale", {{"min", 1}, {"max", maxScale}}},
        {"scan", {{"min", 1}, {"max", labMaxScan}}},
        {"restart", {{"min", 1}, {"max", maxRestart}}}};
    return jsonText(j) + "\n";
}

bool labCallWithoutPicture(const std::string& what, const LabParams& query) {
    return (what == "image" || what == "view") && query.text("kind") == "basis";
}

namespace {

const char* const jsonType = "application/json; charset=utf-8";

// The settings of a coding: quality or edited tables, colour, Huffman
// tables, progression, gain.
void codingOf(const LabParams& query, Request& r) {
    if (query.has("q")) r.quality = query.number("q", 0, maxQuality);
    r.standard = query.flag("standard");
    // Edited tables, as --steps and --chroma-steps files named steps.txt
    // and chroma-steps.txt would give them.
    if (query.has("steps")) {
        r.stepsFile = "steps.txt";
        r.stepsText = query.text("steps");
    }
    if (query.has("chroma_steps")) {
        r.chromaStepsFile = "chroma-steps.txt";
        r.chromaStepsText = query.text("chroma_steps");
    }
    r.optimize = query.flag("optimize");
    r.progressive = query.flag("progressive");
    if (query.has("colour") && query.text("colour") != "grey") {
        // The command line's values, and grey (the lab's word for none).
        const std::string colour = query.text("colour");
        if (!samplingFromName(colour))
            throw Failure(usageStatus, said(Say::named, "colour", said(Say::labColourForm, colour)));
        r.colour = samplingFromName(colour);
    }
    if (query.has("gain")) r.gain = query.number("gain", 1, 255);
    // restart=N or NB: --restart N or NB.
    if (query.has("restart")) {
        const std::string t = query.text("restart"), problem = restartProblem(t);
        if (!problem.empty()) throw Failure(usageStatus, said(Say::named, "restart", problem));
        r.restart = restartOfText(t);
    }
}

// damage=OFFSET,BYTE: --damage OFFSET,BYTE (the .jpg's byte changed before it is decoded).
void damageOf(const LabParams& query, Request& r) {
    if (!query.has("damage")) return;
    const std::string t = query.text("damage");
    const auto comma = t.find(',');
    const std::string offset = t.substr(0, comma), byte = comma == std::string::npos ? "" : t.substr(comma + 1);
    if (comma == std::string::npos || !wholeNumberIn(offset, 0, 1 << 30) ||
        !wholeNumberIn(byte, 0, 255))
        throw Failure(usageStatus, said(Say::named, "damage", said(Say::labDamageForm, t)));
    r.damage = Damage{static_cast<std::uint64_t>(std::stoll(offset)), std::stoi(byte)};
}

// The picture asked for by kind=: a file of the run, named as the lab answers with it.
OutputFile pictureOutput(const LabParams& query) {
    const std::string kind = query.text("kind");
    if (kind == "original") return {OutputKind::original, "original.png"};
    if (kind == "rebuilt") return {OutputKind::rebuilt, "rebuilt.png"};
    if (kind == "error") return {OutputKind::error, "error.png"};
    if (kind == "bits") return {OutputKind::bitmap, "bits.png"};
    if (kind == "decoded") return {OutputKind::decoded, "decoded.png"};  // the .jpg as libjpeg decodes it
    if (kind == "scan")  // the picture once scan N of the progressive file has arrived
        return {OutputKind::scans, "scan.png", true, 0, query.number("scan", 1, labMaxScan)};
    if (kind == "scan-error")  // and its error picture
        return {OutputKind::scans, "scan-error.png", true, 0, query.number("scan", 1, labMaxScan), true};
    if (kind == "Y" || kind == "Cb" || kind == "Cr") return {OutputKind::plane, kind, true, componentOf(kind)};
    throw Failure(usageStatus, said(Say::named, "kind", said(Say::labKindForm, kind)));
}

}  // namespace

LabCall labCallOf(const std::string& what, const LabParams& query, const Picture* picture, const std::string& name,
                  int threads) {
    LabCall c;
    Request& r = c.request;
    r.threads = threads;
    if (picture == nullptr) {  // --basis: no picture, no view
        r.outputs.push_back({OutputKind::basis, "basis.png"});
        return {r, "image/png", "basis.png"};
    }
    r.input = name;
    // Threads pay for themselves on a large picture only.
    if (static_cast<std::uint64_t>(picture->width) * static_cast<std::uint64_t>(picture->height) < (std::uint64_t{1} << 20))
        r.threads = 1;
    auto block = [&] { return BlockAt{query.number("x", 0, 1 << 30), query.number("y", 0, 1 << 30)}; };
    if (what == "pixel") {  // --pixel X,Y --json
        r.json = true;
        r.pixel = block();
        return {r, jsonType, ""};
    }
    if (query.has("component")) {
        const std::string component = query.text("component");
        const std::string problem = componentProblem(component);
        if (!problem.empty()) throw Failure(usageStatus, said(Say::named, "component", problem));
        r.component = componentOf(component);
        r.componentGiven = true;
    }
    const bool text = query.has("format") && query.text("format") == "text";
    if (what == "inspect") {  // --inspect, and with x and y --explain X,Y of the file's own block
        r.inspect = true;
        r.json = !text;
        if (query.has("x")) r.explain = block();
        return {r, jsonType, ""};
    }
    codingOf(query, r);
    if (what == "code") {
        r.json = !text;
        // decoded=1: the figures of the .jpg decoded by libjpeg too (--decoded decoded.png).
        if (query.flag("decoded")) r.outputs.push_back({OutputKind::decoded, "decoded.png"});
        damageOf(query, r);
        return {r, jsonType, ""};
    }
    if (what == "explain") {
        r.json = true;
        r.explain = block();
        if (query.has("keep")) r.keep = query.number("keep", 0, 64);
        if (query.has("dct_keep")) r.dctKeep = query.number("dct_keep", 0, 64);
        r.exercise = query.has("exercise") && query.flag("exercise");  // exercise=1: the block's exercises
        // jpeg=1: the block located in the .jpg of /api/jpeg (--jpeg).
        if (query.has("jpeg") && query.number("jpeg", 0, 1) == 1) r.outputs.push_back({OutputKind::jpeg, "lab.jpg"});
        return {r, jsonType, ""};
    }
    if (what == "block") {
        r.block = block();
        return {r, "text/plain; charset=utf-8", ""};
    }
    if (what == "sweep") {
        r.json = true;
        r.sweepArray = true;
        r.sweep = QualityRange{query.number("from", 0, maxQuality), query.number("to", 0, maxQuality)};
        return {r, jsonType, ""};
    }
    if (what == "jpeg") {
        r.outputs.push_back({OutputKind::jpeg, "lab.jpg"});
        damageOf(query, r);
        return {r, "image/jpeg", "lab.jpg"};
    }
    if (what == "view") {  // --crop X,Y,W,H --scale S
        r.crop = Region{query.number("x", 0, 1 << 30), query.number("y", 0, 1 << 30), query.number("w", 1, 1 << 30),
                        query.number("h", 1, 1 << 30)};
        r.scale = query.has("scale") ? query.number("scale", 1, maxScale) : 1;
    }
    r.outputs.push_back(pictureOutput(query));
    damageOf(query, r);
    return {r, "image/png", r.outputs[0].name};
}
