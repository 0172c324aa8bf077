// Scan scripts on arbitrary bytes: the first byte chooses a picture (its
// size and whether it is grey or in which sampling); the rest is the
// script, read as --scans reads its file. Each script is refused with a
// clean error (a Failure, usage status) or codes the picture; the file
// written is then read back by libjpeg without a warning, by --inspect
// with one scan per scan of the script and its bits those the coder
// counted, and, when the script ends every coefficient at Al 0, libjpeg
// finds the same coefficients as in the sequential file of the same run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "check.h"
#include "engine.h"
#include "failure.h"
#include "files.h"
#include "jpegfile.h"
#include "jpegmarkers.h"
#include "scanscript.h"
#include "stored.h"

namespace {

// A picture of w x h with texture in every channel: each term of each
// component has something to send.
Picture texture(int w, int h, bool colour) {
    Picture p;
    p.width = w;
    p.height = h;
    p.colour = colour;
    const auto n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    p.pixels.resize(n);
    if (colour) p.rgb.resize(3 * n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x);
            p.pixels[i] = static_cast<std::uint8_t>((x * 37 + y * 11 + (x * y) % 23) & 255);
            if (colour) {
                p.rgb[3 * i] = p.pixels[i];
                p.rgb[3 * i + 1] = static_cast<std::uint8_t>((x * 5 + y * 29) & 255);
                p.rgb[3 * i + 2] = static_cast<std::uint8_t>(((x ^ y) * 13) & 255);
            }
        }
    return p;
}

// The .jpg of the request on the picture, or none when the engine refuses it.
std::optional<std::string> jpegOf(const Request& r, const Picture& p) {
    try {
        EngineRun run(r);
        MemoryOutputs files;
        run.start(&p, nullptr, files);
        files.make();
        return files.take("f.jpg");
    } catch (const Failure& f) {
        FUZZ_CHECK(f.status == usageStatus || f.status == failureStatus);
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 4096) return 0;
    const int mode = data[0] & 3;  // 0 grey, then 4:4:4, 4:2:2, 4:2:0
    const Picture picture = texture(9 + (data[0] >> 2 & 7) * 5, 7 + (data[0] >> 5) * 6, mode != 0);
    const std::string script(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const std::string path = "/tmp/fuzz_scanscript_" + std::to_string(getpid()) + ".scans";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(script.data(), 1, script.size(), f);
        std::fclose(f);
    } else {
        return 0;
    }
    std::vector<ScanPlan> plans;
    try {
        plans = parseScanScript(script, path);
    } catch (const Failure& f) {
        FUZZ_CHECK(f.status == usageStatus);
        return 0;
    }
    Request r;
    r.input = "fuzz.ppm";
    r.quality = 3;
    r.threads = 1;
    if (mode != 0) r.colour = mode == 1 ? Sampling::s444 : mode == 2 ? Sampling::s422 : Sampling::s420;
    r.outputs.push_back({OutputKind::jpeg, "f.jpg"});
    const Request sequential = r;
    r.scansFile = path;
    const std::optional<std::string> jpeg = jpegOf(r, picture);
    if (!jpeg) return 0;
    // Read back by libjpeg (a warning is a failure here) and walked.
    JpegContents theirs = decodeJpegCoefficients(*jpeg);
    JpegInspection j = inspectJpeg(*jpeg, "fuzz.jpg");
    FUZZ_CHECK(plans.empty() ? j.scans.size() == 1 : j.scans.size() == plans.size());
    checkBits(j, *jpeg);
    FUZZ_CHECK(!j.bitsMatch.has_value() || *j.bitsMatch);
    // Every term of every component sent to its last bit: the sequential
    // file's coefficients.
    bool whole = true;
    const int components = mode == 0 ? 1 : 3;
    for (int c = 0; c < components && !plans.empty(); ++c) {
        int sent[64] = {};
        bool last[64] = {};
        for (const ScanPlan& s : plans)
            for (int k : s.components)
                if (k == c)
                    for (int t = s.ss; t <= s.se; ++t) {
                        ++sent[t];
                        last[t] = s.al == 0;
                    }
        for (int t = 0; t < 64; ++t) whole = whole && sent[t] > 0 && last[t];
    }
    if (whole) {
        const std::optional<std::string> plain = jpegOf(sequential, picture);
        FUZZ_CHECK(plain.has_value());
        const JpegContents ours = decodeJpegCoefficients(*plain);
        FUZZ_CHECK(ours.planes.size() == theirs.planes.size());
        // The blocks of each component's own extent, ceil(ceil(W h_k / h_max) / 8)
        // by the same down: the completion blocks that fill an MCU are sent
        // by interleaved scans only.
        for (std::size_t k = 0; k < ours.planes.size(); ++k) {
            const bool chroma = k > 0;
            const int sx = chroma && mode >= 2 ? 2 : 1, sy = chroma && mode == 3 ? 2 : 1;
            const int w = (picture.width + sx - 1) / sx, h = (picture.height + sy - 1) / sy;
            const JpegPlane &a = ours.planes[k], &b = theirs.planes[k];
            FUZZ_CHECK(a.blocksX == b.blocksX && a.blocksY == b.blocksY);
            for (int by = 0; by < (h + 7) / 8; ++by)
                for (int bx = 0; bx < (w + 7) / 8; ++bx)
                    for (int i = 0; i < 64; ++i) {
                        const std::size_t at = (static_cast<std::size_t>(by) * static_cast<std::size_t>(a.blocksX) +
                                                static_cast<std::size_t>(bx)) * 64 + static_cast<std::size_t>(i);
                        FUZZ_CHECK(a.coeffs[at] == b.coeffs[at]);
                    }
        }
    }
    return 0;
}
