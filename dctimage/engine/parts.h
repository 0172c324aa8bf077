// What the engine's files share (engine.cpp, checks.cpp, inspect.cpp):
// the outputs of a request and how a picture is written for them, the
// steps a request resolves to, the checks of a block, a request and the
// inspection's run. Internal to the engine layer.
#pragma once

#include <array>
#include <functional>
#include <string>

#include "codec.h"
#include "files.h"
#include "parallel.h"
#include "picturefile.h"
#include "request.h"
#include "tables.h"
#include "view.h"

class SumsCache;  // engine.h

namespace engineparts {

// A build of one thread (the browser's) starts none.
#if defined(DCTIMAGE_ONE_THREAD)
constexpr bool oneThread = true;
#else
constexpr bool oneThread = false;
#endif

extern const char* const componentNames[4];  // Y, Cb, Cr, K

// A usage error (status 2) with the message.
[[noreturn]] void usage(const std::string& message);
[[noreturn]] void usage(Said message);

std::string baseName(const std::string& path);
// The first output of that kind, if any.
const OutputFile* outputOf(const Request& r, OutputKind kind);
bool asks(const Request& r, OutputKind kind);
// A picture as the output asks: PNG, or PGM P5 (PPM P6 in colour); the
// whole picture of a run's rebuilt, error, decoded or scan output with
// the input's EXIF orientation.
std::string encodeOutput(const OutputFile& f, const Picture& p, PngPacking packing = PngPacking::compressed,
                         int orientation = 1);
bool viewed(const Request& o);
// Whether the view of r at this scale is the whole picture of w x h.
bool whole(const Region& r, int scale, int w, int h);
// A picture output of the run, through --crop and --scale.
std::string encodeViewed(const Request& o, const OutputFile& f, const Picture& p, int sx = 1, int sy = 1,
                         int orientation = 1);
// The same of a plane (--planes, the lab's Y, Cb and Cr views): a colour
// frame's Y is the picture itself (frame.h), written as its grey alone.
std::string encodePlaneViewed(const Request& o, const OutputFile& f, const Picture& plane, int sx, int sy);
// The error picture of the run as the output asks.
std::string encodeError(const Request& o, const OutputFile& f, const Picture& original, const Picture& rebuilt,
                        const std::function<Picture()>& errorOf);
// The region of --crop lies in the picture of w x h pixels (usage otherwise).
void checkCrop(const Request& o, int w, int h);
// The steps of -q (or the standard's at -q): luminance, chrominance.
std::array<Block, 2> stepsOf(int q, bool standard);
Quantisation quantisationOf(const Request& o);
std::string plotTitle(const Request& o);
std::string blockText(BlockAt b);
void checkBlock(BlockAt b, const Grid& g, const std::string& option);
// Every check of a request that needs no picture (checks.cpp).
void checkRequest(const Request& o);
// --inspect: the file's markers read, nothing decoded or coded (inspect.cpp).
// cache, when given, keeps what a stored block's walk read for the next.
void runInspect(const Request& o, const std::string& bytes, Outputs& files, std::string& text, const Progress& progress,
                std::string& problem, SumsCache* cache = nullptr);

}  // namespace engineparts
