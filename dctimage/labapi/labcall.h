// The lab's API as requests: what a call of /api/WHAT?QUERY asks the
// engine, checked as the command line's options are. The twin of the
// command line's option parsing, below the front ends so that every one
// that speaks the lab's API (its HTTP server, the page's other transports)
// turns the same query into the same request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "picture.h"
#include "request.h"

// The limits of the lab, whichever front end serves it.
constexpr std::size_t labMaxUploads = 16;                        // per client address: its oldest is dropped
constexpr std::uint64_t labMaxPixels = std::uint64_t{1} << 26;  // per uploaded picture
// The work of one request, in blocks coded or summed over all its passes:
// a curve of 61 qualities (62 passes) on a 48-megapixel photo in 4:4:4
// (3 x 750 000 blocks) and its coding, 63 x 2 250 000.
constexpr std::uint64_t labMaxWork = 63 * 2250000;

// A query's parameters, decoded, in order; each read as the command
// line's option of that name takes it (its message names the parameter).
class LabParams {
public:
    explicit LabParams(std::vector<std::pair<std::string, std::string>> values) : values_(std::move(values)) {}
    bool has(const std::string& name) const;
    std::string text(const std::string& name) const;  // its first value, or ""
    // Throws Failure (usage) when it is not a whole number from lo to hi.
    int number(const std::string& name, int lo, int hi) const;
    // "", "1" or "true" set; "0" or "false" unset; absent unset; anything else a Failure.
    bool flag(const std::string& name) const;

private:
    std::vector<std::pair<std::string, std::string>> values_;
};

// One call: the request, and what answers it (the run's text, or the
// bytes of one of its files), with its media type.
struct LabCall {
    Request request;
    std::string type;  // "application/json; charset=utf-8", "image/png", ...
    std::string file;  // the output to answer with; empty: the run's text
};

// /api/limits: every bound and default of the API's parameters, from the
// request's own constants, so that a page holds none of its own:
// {"quality":{"suite":{"min":..,"max":..,"default":..,"slider_max":..},
//  "standard":{..}},"curve":{"suite":[from,to],"standard":[from,to]},
//  "keep":{"min":0,"max":64},"gain":{..},"scale":{..},"scan":{..}}.
std::string labLimitsJson();

// Whether the call needs no picture (the basis patterns, kind=basis).
bool labCallWithoutPicture(const std::string& what, const LabParams& query);

// The call of /api/WHAT (code, explain, block, sweep, image, view, jpeg,
// inspect, pixel) on the picture of that name (null for a call without
// one), on `threads` threads for a picture of a megapixel or more and one
// below. Throws Failure (usage) with the lab's message for a bad
// parameter; the engine checks the request itself when it runs it.
LabCall labCallOf(const std::string& what, const LabParams& query, const Picture* picture, const std::string& name,
                  int threads);
