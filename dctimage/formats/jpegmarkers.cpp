// The marker walk of a JPEG file (jpegmarkers.h).
#include "jpegmarkers.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "codec.h"
#include "entropy.h"
#include "failure.h"
#include "tables.h"

namespace {

std::string hex2(unsigned v) {
    char t[8];
    std::snprintf(t, sizeof t, "%02X", v & 0xFFu);
    return t;
}

// s, then sep when s is not empty, then text.
void appendListed(std::string& s, const char* sep, const std::string& text) {
    if (!s.empty()) s += sep;
    s += text;
}

std::string markerName(unsigned m) {
    if (m == 0xD8) return "SOI";
    if (m == 0xD9) return "EOI";
    if (m == 0xDA) return "SOS";
    if (m == 0xDB) return "DQT";
    if (m == 0xC4) return "DHT";
    if (m == 0xCC) return "DAC";
    if (m == 0xDD) return "DRI";
    if (m == 0xDC) return "DNL";
    if (m == 0xFE) return "COM";
    if (m >= 0xD0 && m <= 0xD7) return "RST" + std::to_string(m - 0xD0);
    if (m >= 0xE0 && m <= 0xEF) return "APP" + std::to_string(m - 0xE0);
    if (m >= 0xC0 && m <= 0xCF) return "SOF" + std::to_string(m - 0xC0);
    if (m == 0xF7) return "SOF55";  // JPEG-LS (T.87)
    if (m == 0xF8) return "LSE";    // its parameters
    return "0x" + hex2(m);
}

// SOFn (T.81 B.1): its process and its entropy coding. SOF0 baseline,
// SOF1 and SOF9 extended, SOF2 and SOF10 progressive, SOF3 and SOF11
// lossless, SOF5-7 and SOF13-15 hierarchical; SOF9 and up arithmetic.
void frameKind(Marker m, JpegProcess& process, JpegCoding& coding) {
    const unsigned n = static_cast<unsigned>(m) - static_cast<unsigned>(Marker::SOF0);
    coding = n >= 8 ? JpegCoding::arithmetic : JpegCoding::huffman;
    switch (n & 7) {
        case 0: process = n == 0 ? JpegProcess::baseline : JpegProcess::extended; break;
        case 1: process = JpegProcess::extended; break;
        case 2: process = JpegProcess::progressive; break;
        case 3: process = JpegProcess::lossless; break;
        default: process = JpegProcess::hierarchical; break;
    }
}

}  // namespace

const char* processName(JpegProcess process) {
    switch (process) {
        case JpegProcess::baseline: return "baseline";
        case JpegProcess::extended: return "extended";
        case JpegProcess::progressive: return "progressive";
        case JpegProcess::lossless: return "lossless";
        case JpegProcess::hierarchical: break;
    }
    return "hierarchical";
}

const char* codingName(JpegCoding coding) { return coding == JpegCoding::huffman ? "huffman" : "arithmetic"; }

namespace {

// The usual name of a sampling: Y's factors against the chroma's (Cb's
// and Cr's the same), as ratios, h_Y / h_C across and v_Y / v_C down
// (1x2 1x2 1x2 is 4:4:4 as 1x1 1x1 1x1 is).
std::string frameSamplingName(const std::vector<JpegFrameComponent>& c) {
    if (c.size() == 1) return "grey";
    std::string factors;
    for (const JpegFrameComponent& k : c)
        appendListed(factors, " ", std::to_string(k.h) + "x" + std::to_string(k.v));
    if (c.size() != 3) return factors;
    if (c[1].h != c[2].h || c[1].v != c[2].v || c[1].h == 0 || c[1].v == 0) return factors;
    if (c[0].h % c[1].h != 0 || c[0].v % c[1].v != 0) return factors;
    const int h = c[0].h / c[1].h, v = c[0].v / c[1].v;
    if (h == 1 && v == 1) return "4:4:4";
    if (h == 4 && v == 2) return "4:1:0";
    if (h == 2 && v == 1) return "4:2:2";
    if (h == 2 && v == 2) return "4:2:0";
    if (h == 1 && v == 2) return "4:4:0";
    if (h == 4 && v == 1) return "4:1:1";
    return factors;
}

double meanDistance(const Block& a, const Block& b) {
    double d = 0;
    for (int k = 0; k < 64; ++k) d += std::abs(a[k] - b[k]);
    return d / 64;
}

// The quality estimates of a table (inspect.h).
void estimate(JpegQuantTable& t) {
    const Block& base = t.id == 0 ? standardLuminance : standardChrominance;
    t.distance = 1e300;
    for (int n = 1; n <= 100; ++n)
        for (int clamp : {255, 32767}) {
            const double d = meanDistance(t.steps, standardSteps(base, n, clamp));
            if (d == 0 && !t.exact) {
                t.exact = true;
                t.quality = n;
                t.distance = 0;
            }
            if (!t.exact && d < t.distance) {
                t.distance = d;
                t.quality = n;
            }
        }
    // The mean of |step - ((r + c + 1) q + 1)| is convex and piecewise
    // linear in q, with its corners at q = (step - 1) / (r + c + 1): the best
    // whole q is the floor or the ceiling of one of them (or an end of
    // 0..2184).
    t.suiteDistance = 1e300;
    std::vector<int> candidates = {0, 2184};
    for (int k = 0; k < 64; ++k) {
        const int a = k / 8 + k % 8 + 1, below = (t.steps[k] - 1) / a;
        candidates.insert(candidates.end(), {below, below + 1});
    }
    std::sort(candidates.begin(), candidates.end());
    for (int q : candidates) {
        if (q < 0 || q > 2184) continue;
        Block suite;
        genQuant(q, suite);
        const double d = meanDistance(t.steps, suite);
        if (d < t.suiteDistance) {
            t.suiteDistance = d;
            t.suiteQuality = q;
        }
    }
}

bool isTypical(const JpegHuffTable& h) {
    for (Tables t : {Tables::luminance, Tables::chrominance}) {
        const TypicalTable typical = typicalTable(t, h.ac);
        if (static_cast<int>(h.symbols.size()) != typical.size) continue;
        bool same = std::equal(h.symbols.begin(), h.symbols.end(), typical.symbols);
        for (int k = 0; k < 16 && same; ++k) same = h.counts[k] == typical.counts[k];
        if (same) return true;
    }
    return false;
}

// The Orientation tag (0x0112) of the first IFD of the TIFF structure at
// bytes[t, end) (an APP1 Exif segment's), or 1 when there is none or it
// does not hold together. Every offset is checked against end.
int readExifOrientation(const std::string& bytes, std::size_t t, std::size_t end) {
    auto at = [&bytes](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    if (t + 8 > end || t + 8 < t) return 1;
    const bool little = at(t) == 'I' && at(t + 1) == 'I';
    if (!little && !(at(t) == 'M' && at(t + 1) == 'M')) return 1;
    auto u16 = [&](std::size_t i) { return little ? at(i) | at(i + 1) << 8 : at(i) << 8 | at(i + 1); };
    auto u32 = [&](std::size_t i) {
        return little ? at(i) | at(i + 1) << 8 | at(i + 2) << 16 | at(i + 3) << 24
                      : at(i) << 24 | at(i + 1) << 16 | at(i + 2) << 8 | at(i + 3);
    };
    if (u16(t + 2) != 42) return 1;
    const std::uint64_t ifd = static_cast<std::uint64_t>(t) + u32(t + 4);
    if (ifd + 2 > end) return 1;
    const std::uint32_t entries = u16(static_cast<std::size_t>(ifd));
    for (std::uint32_t k = 0; k < entries; ++k) {
        const std::uint64_t e = ifd + 2 + 12 * static_cast<std::uint64_t>(k);
        if (e + 12 > end) return 1;
        const auto i = static_cast<std::size_t>(e);
        if (u16(i) == 0x0112 && u16(i + 2) == 3) {  // SHORT, in the first two bytes of the value
            const std::uint32_t o = u16(i + 8);
            return o >= 1 && o <= 8 ? static_cast<int>(o) : 1;
        }
    }
    return 1;
}

}  // namespace

bool orientationSwaps(int o) { return o >= 5 && o <= 8; }

namespace {

// The walk itself: one reader per kind of segment (T.81 B.2, and libjpeg's
// checks of each), over the bytes of one file. A reader is given its
// segment, with its payload bytes[p, end) (after the length field).
class MarkerWalk {
public:
    MarkerWalk(const std::string& bytes, const std::string& name) : bytes_(bytes), name_(name) {}
    JpegInspection run();

private:
    [[noreturn]] void bad(const Said& why) const { throw Failure(failureStatus, said(Say::named, name_, why)); }
    // What libjpeg refuses, said of the segment at its offset.
    [[noreturn]] void refused(const JpegSegment& seg, const Said& why) const {
        bad(said(Say::refusedAt, seg.name, seg.offset, why));
    }
    unsigned at(std::size_t i) const { return static_cast<unsigned>(static_cast<unsigned char>(bytes_[i])); }
    unsigned be16(std::size_t i) const { return at(i) << 8 | at(i + 1); }
    void need(const JpegSegment& seg, std::size_t p, std::size_t end, std::size_t n) const {
        if (p + n > end) bad(said(Say::segmentShort, seg.name, seg.offset));
    }
    // A file that ends early, once its frame is known: what came before it
    // is described, and the fault kept (the walk stops). Before the frame,
    // there is nothing to describe.
    void cut(std::size_t offset, const Said& why) {
        if (j_.components.empty()) bad(why);
        j_.fault = why;
        j_.faultOffset = offset;
        j_.faultBetweenSegments = false;
    }
    void readFrame(JpegSegment& seg, std::size_t p, std::size_t end);        // SOFn
    void readQuantisation(JpegSegment& seg, std::size_t p, std::size_t end); // DQT
    void readHuffman(JpegSegment& seg, std::size_t p, std::size_t end);      // DHT
    void readRestartInterval(JpegSegment& seg, std::size_t p, std::size_t end);  // DRI
    void readApplication(JpegSegment& seg, std::size_t p, std::size_t end);  // APPn
    void readComment(JpegSegment& seg, std::size_t p, std::size_t end);      // COM
    // SOS and the entropy-coded data after it, up to the next marker; the
    // offset after the data, or none when the file ends in it.
    std::optional<std::size_t> readScan(JpegSegment& seg, std::size_t p, std::size_t end);
    void impliedTables();
    void finish();

    // A progressive scan's bits beside those sent before it, as libjpeg
    // checks them (JWRN_BOGUS_PROGRESSION): a fault where they do not follow.
    void checkProgression(const JpegScan& scan, const JpegSegment& seg);

    const std::string& bytes_;
    const std::string& name_;
    JpegInspection j_;
    // Each frame component's coefficients (zig-zag order): the lowest bit
    // sent so far, -1 for none.
    std::vector<std::array<int, 64>> sentAl_;
};

void MarkerWalk::checkProgression(const JpegScan& scan, const JpegSegment& seg) {
    if (sentAl_.size() != j_.components.size()) {
        std::array<int, 64> none;
        none.fill(-1);
        sentAl_.assign(j_.components.size(), none);
    }
    // For each component and coefficient Ss..Se: Ah is the bit sent last
    // (0 the first time), and an AC band follows its component's DC.
    for (int id : scan.components) {
        std::size_t f = 0;
        while (f < j_.components.size() && j_.components[f].id != id) ++f;
        if (f == j_.components.size()) return;  // the walk names it
        std::array<int, 64>& sent = sentAl_[f];
        if (scan.ss != 0 && sent[0] < 0) {
            j_.fault = said(Say::acBeforeDc, j_.scans.size() + 1, id);
            j_.faultOffset = seg.offset;
            return;
        }
        for (int k = scan.ss; k <= scan.se && k < 64; ++k) {
            const int expected = sent[static_cast<std::size_t>(k)] < 0 ? 0 : sent[static_cast<std::size_t>(k)];
            if (scan.ah != expected) {
                j_.fault = said(Say::progressionOrder, j_.scans.size() + 1, id, k, scan.ah, expected);
                j_.faultOffset = seg.offset;
                return;
            }
            sent[static_cast<std::size_t>(k)] = scan.al;
        }
    }
}

JpegInspection MarkerWalk::run() {
    if (bytes_.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) bad(said(Say::notJpeg));
    JpegInspection& j = j_;
    j.name = name_;
    j.fileBytes = bytes_.size();
    j.segments.push_back({0xD8, 0, 0, "SOI", {}, 0, {}});
    bool ended = false;
    for (std::size_t i = 2; i < bytes_.size();) {
        if (at(i) != 0xFF) {
            // Bytes between segments: libjpeg skips them to the next
            // marker, with a warning (a camera's broken EXIF leaves such),
            // before the frame as after it; the walk does the same, the
            // fault kept.
            const std::size_t from = i;
            while (i + 1 < bytes_.size() && !(at(i) == 0xFF && at(i + 1) != 0x00 && at(i + 1) != 0xFF)) ++i;
            if (i + 1 >= bytes_.size()) {  // no marker after them: the file ends there
                cut(from, said(Say::truncatedNoMarker, bytes_.size() - from, from));
                break;
            }
            if (!j.fault) {
                j.fault = said(Say::extraneous, i - from, from);
                j.faultOffset = from;
                j.faultBetweenSegments = true;
            }
            continue;
        }
        while (i + 1 < bytes_.size() && at(i + 1) == 0xFF) ++i;  // fill bytes
        if (i + 1 >= bytes_.size()) {
            cut(i, said(Say::truncatedAfter, i));
            break;
        }
        const auto m = static_cast<Marker>(at(i + 1));
        JpegSegment seg{at(i + 1), i, 0, markerName(at(i + 1)), {}, 0, {}};
        if (m == Marker::EOI) {
            j.segments.push_back(seg);
            j.afterEnd = bytes_.size() - (i + 2);
            ended = true;
            break;
        }
        if (m == Marker::TEM || isRestart(m)) {  // markers without a length
            j.segments.push_back(seg);
            i += 2;
            continue;
        }
        if (i + 4 > bytes_.size()) {
            cut(i, said(Say::segmentTruncated, seg.name, i));
            break;
        }
        seg.length = be16(i + 2);
        const std::size_t p = i + 4, end = i + 2 + seg.length;
        if (seg.length < 2) bad(said(Say::segmentLength, seg.name, seg.length, i));
        if (end > bytes_.size()) {
            cut(i, said(Say::segmentLength, seg.name, seg.length, i));
            break;
        }
        i = end;
        if (m == Marker::SOF55)  // a frame of JPEG-LS: not a DCT process at all
            refused(seg, said(Say::jpegLs));
        if (isFrame(m))
            readFrame(seg, p, end);
        else if (m == Marker::DQT)
            readQuantisation(seg, p, end);
        else if (m == Marker::DHT)
            readHuffman(seg, p, end);
        else if (m == Marker::DRI)
            readRestartInterval(seg, p, end);
        else if (isApplication(m))
            readApplication(seg, p, end);
        else if (m == Marker::COM)
            readComment(seg, p, end);
        else if (m == Marker::SOS) {
            const std::optional<std::size_t> after = readScan(seg, p, end);
            j.segments.push_back(seg);
            if (!after) {
                cut(bytes_.size(), said(Say::scanDataTruncated));
                break;
            }
            i = *after;
            continue;
        }
        j.segments.push_back(seg);
    }
    if (!ended && !j.fault) cut(bytes_.size(), said(Say::noEoi));
    finish();
    return std::move(j_);
}

void MarkerWalk::readFrame(JpegSegment& seg, std::size_t p, std::size_t end) {
    JpegInspection& j = j_;
    need(seg, p, end, 6);
    if (!j.components.empty()) refused(seg, said(Say::secondFrame));
    j.precision = static_cast<int>(at(p));
    j.height = static_cast<int>(be16(p + 1));
    j.width = static_cast<int>(be16(p + 3));
    const unsigned n = at(p + 5);
    if (n == 0 || n > 10) refused(seg, said(Say::componentCount, n));
    need(seg, p, end, 6 + 3 * n);
    if (j.width == 0) refused(seg, said(Say::zeroWidth));
    if (j.height == 0) refused(seg, said(Say::zeroHeight));
    frameKind(static_cast<Marker>(seg.marker), j.process, j.coding);
    for (unsigned k = 0; k < n; ++k) {
        const JpegFrameComponent c{static_cast<int>(at(p + 6 + 3 * k)), static_cast<int>(at(p + 7 + 3 * k) >> 4),
                                   static_cast<int>(at(p + 7 + 3 * k) & 15), static_cast<int>(at(p + 8 + 3 * k))};
        if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4)
            refused(seg, said(Say::samplingFactors, c.h, c.v, c.id));
        j.components.push_back(c);
    }
    seg.ids = {static_cast<int>(j.process), static_cast<int>(j.coding)};
    // libjpeg takes a frame of exactly its components' bytes, and refuses
    // a longer one (JERR_BAD_LENGTH).
    if (seg.length != 8 + 3 * n && !j.fault) {
        j.fault = said(Say::badLength);
        j.faultOffset = seg.offset;
    }
}

void MarkerWalk::readQuantisation(JpegSegment& seg, std::size_t p, std::size_t end) {
    for (std::size_t q = p; q < end;) {
        JpegQuantTable t;
        t.precision = at(q) >> 4 ? 16 : 8;
        t.id = static_cast<int>(at(q) & 15);
        const std::size_t size = t.precision == 16 ? 2 : 1;
        if (q + 1 + 64 * size > end) bad(said(Say::quantTruncated, q));
        for (int k = 0; k < 64; ++k)  // stored in zig-zag order
            t.steps[zigzag[k]] = static_cast<int>(size == 2 ? be16(q + 1 + 2 * k) : at(q + 1 + k));
        if (t.id > 3) refused(seg, said(Say::quantId, t.id));
        if (std::find(t.steps.begin(), t.steps.end(), 0) != t.steps.end() && j_.zeroStepTable < 0)
            j_.zeroStepTable = t.id;
        estimate(t);
        seg.ids.push_back(t.id);
        j_.tables.push_back(t);
        q += 1 + 64 * size;
    }
}

void MarkerWalk::readHuffman(JpegSegment& seg, std::size_t p, std::size_t end) {
    for (std::size_t q = p; q < end;) {
        JpegHuffTable h;
        if (q + 17 > end) bad(said(Say::huffTruncated, q));
        h.ac = (at(q) >> 4) != 0;
        h.id = static_cast<int>(at(q) & 15);
        std::size_t total = 0;
        for (int k = 0; k < 16; ++k) total += h.counts[k] = static_cast<int>(at(q + 1 + k));
        if (q + 17 + total > end) bad(said(Say::huffTruncated, q));
        for (std::size_t k = 0; k < total; ++k) h.symbols.push_back(static_cast<std::uint8_t>(at(q + 17 + k)));
        const std::string table = std::string(h.ac ? "AC " : "DC ") + std::to_string(h.id);
        if ((at(q) >> 4) > 1 || h.id > 3) refused(seg, said(Say::huffClass, table));
        if (total > 256) refused(seg, said(Say::huffSymbols, table));
        // As libjpeg builds the codes (T.81 C.2): after the codes of
        // each length L, the next code must still be below 2^L, so
        // that no code is all ones.
        for (std::uint32_t length = 1, code = 0; length <= 16; ++length, code <<= 1) {
            code += static_cast<std::uint32_t>(h.counts[length - 1]);
            if (code >= (std::uint32_t{1} << length))
                refused(seg, said(Say::huffOverflow, table, length));
        }
        if (!h.ac && std::any_of(h.symbols.begin(), h.symbols.end(), [](std::uint8_t s) { return s > 15; }))
            refused(seg, said(Say::huffDcCategory, table));
        h.typical = isTypical(h);
        seg.ids.push_back((h.ac ? 16 : 0) + h.id);
        j_.huffman.push_back(h);
        q += 17 + total;
    }
}

void MarkerWalk::readRestartInterval(JpegSegment& seg, std::size_t p, std::size_t end) {
    need(seg, p, end, 2);
    j_.restartInterval = static_cast<int>(be16(p));
    seg.value = j_.restartInterval;
}

void MarkerWalk::readApplication(JpegSegment& seg, std::size_t p, std::size_t end) {
    std::string id;
    for (std::size_t q = p; q < end && at(q) != 0 && id.size() < 32; ++q) id += static_cast<char>(at(q));
    seg.text = printable(id);
    seg.value = 1;
    if (static_cast<Marker>(seg.marker) == Marker::APP14 && id == "Adobe" && end - p >= 12)
        j_.adobeTransform = static_cast<int>(at(p + 11));  // after "Adobe", version, flags0 and flags1
    if (static_cast<Marker>(seg.marker) == Marker::APP1 && id == "Exif") {
        const int o = readExifOrientation(bytes_, p + 6, end);
        if (o != 1) {
            j_.orientation = o;
            seg.value = o;
        }
    }
}

void MarkerWalk::readComment(JpegSegment& seg, std::size_t p, std::size_t end) {
    seg.text = printable(bytes_.substr(p, end - p));
}

std::optional<std::size_t> MarkerWalk::readScan(JpegSegment& seg, std::size_t p, std::size_t end) {
    JpegInspection& j = j_;
    need(seg, p, end, 1);
    if (j.components.empty()) refused(seg, said(Say::scanBeforeFrame));
    const unsigned n = at(p);
    need(seg, p, end, 1 + 2 * n);
    if (n == 0 || n > 4) refused(seg, said(Say::scanComponents, n));
    JpegScan scan;
    for (unsigned k = 0; k < n; ++k) {
        scan.components.push_back(static_cast<int>(at(p + 1 + 2 * k)));
        scan.dcTables.push_back(static_cast<int>(at(p + 2 + 2 * k) >> 4));
        scan.acTables.push_back(static_cast<int>(at(p + 2 + 2 * k) & 15));
    }
    // The same of a scan's header (JERR_BAD_LENGTH): 6 + 2 n bytes.
    if (seg.length != 6 + 2 * n && !j.fault) {
        j.fault = said(Say::badLength);
        j.faultOffset = seg.offset;
    }
    if (p + 1 + 2 * n + 3 <= end) {
        scan.ss = static_cast<int>(at(p + 1 + 2 * n));
        scan.se = static_cast<int>(at(p + 2 + 2 * n));
        scan.ah = static_cast<int>(at(p + 3 + 2 * n) >> 4);
        scan.al = static_cast<int>(at(p + 3 + 2 * n) & 15);
    }
    // A progressive scan's band and bits as libjpeg allows them (T.81
    // G.1.1.1.1): a DC scan has Se = 0, an AC one 1 <= Ss <= Se <= 63 and
    // one component; a refinement has Al = Ah - 1; Al is at most 13.
    // libjpeg reads no further.
    // A sequential frame whose first scan held every component is whole:
    // libjpeg reads no further scan (JERR_EOI_EXPECTED).
    if (j.process != JpegProcess::progressive && !j.fault && !j.scans.empty() &&
        j.scans.front().components.size() == j.components.size()) {
        j.fault = said(Say::scanAfterWholeScan, j.scans.size() + 1);
        j.faultOffset = seg.offset;
    }
    const bool dcBand = scan.ss == 0;
    if (j.process == JpegProcess::progressive && !j.fault &&
        ((dcBand ? scan.se != 0 : scan.ss > scan.se || scan.se > 63 || n != 1) ||
         (scan.ah != 0 && scan.al != scan.ah - 1) || scan.al > 13)) {
        j.fault = said(Say::badProgressive, j.scans.size() + 1, scan.ss, scan.se, scan.ah, scan.al);
        j.faultOffset = seg.offset;
    }
    if (j.process == JpegProcess::progressive && !j.fault) checkProgression(scan, seg);
    // The entropy-coded data, up to the next marker that is neither a
    // stuffed 0xFF 0x00 nor a restart marker.
    std::size_t i = end;
    scan.dataOffset = i;
    scan.huffmanBefore = j.huffman.size();
    scan.restartInterval = j.restartInterval;
    while (i + 1 < bytes_.size()) {
        // To the next 0xFF (or the last byte), every byte before it data.
        const void* ff = std::memchr(bytes_.data() + i, 0xFF, bytes_.size() - 1 - i);
        const std::size_t next = ff == nullptr ? bytes_.size() - 1 : static_cast<std::size_t>(static_cast<const char*>(ff) - bytes_.data());
        scan.bytes += next - i;
        i = next;
        if (i + 1 >= bytes_.size()) break;
        if (at(i + 1) == 0x00) {
            ++scan.bytes;
            scan.stuffedAt.push_back(i + 1);
            i += 2;
        } else if (isRestart(static_cast<Marker>(at(i + 1)))) {
            ++j.restarts;
            scan.restartAt.push_back(i);
            i += 2;
        } else {
            break;
        }
    }
    const bool truncated = i + 1 >= bytes_.size();
    if (truncated) i = bytes_.size();
    scan.stuffedBytes = i - end;
    seg.ids = scan.components;
    j.scans.push_back(scan);
    if (truncated) return std::nullopt;
    return i;
}

// The standard's tables in the slots 0 and 1 that a scan uses before the
// file defines them, put first (every scan's tables then counted with
// them). A DC table serves a first DC scan (Ss = 0, Ah = 0), an AC table a
// scan with AC terms (Se > 0).
void MarkerWalk::impliedTables() {
    JpegInspection& j = j_;
    if (j.scans.empty() || j.coding != JpegCoding::huffman) return;
    std::vector<JpegHuffTable> implied;
    for (bool ac : {false, true})
        for (int id : {0, 1}) {
            bool needed = false;
            for (const JpegScan& scan : j.scans) {
                const std::vector<int>& used = ac ? scan.acTables : scan.dcTables;
                if ((ac ? scan.se == 0 : scan.ss != 0 || scan.ah != 0) ||
                    std::find(used.begin(), used.end(), id) == used.end())
                    continue;
                bool defined = false;
                for (std::size_t k = 0; k < scan.huffmanBefore; ++k)
                    defined = defined || (j.huffman[k].ac == ac && j.huffman[k].id == id);
                needed = needed || !defined;
            }
            if (!needed) continue;
            const TypicalTable t = typicalTable(id == 0 ? Tables::luminance : Tables::chrominance, ac);
            JpegHuffTable h;
            h.ac = ac;
            h.id = id;
            for (int k = 0; k < 16; ++k) h.counts[k] = t.counts[k];
            h.symbols.assign(t.symbols, t.symbols + t.size);
            h.typical = h.implied = true;
            implied.push_back(h);
        }
    j.huffman.insert(j.huffman.begin(), implied.begin(), implied.end());
    for (JpegScan& scan : j.scans) scan.huffmanBefore += implied.size();
}

// What the whole file says once walked: the implied tables, the sampling's
// name, the notes.
void MarkerWalk::finish() {
    JpegInspection& j = j_;
    impliedTables();
    if (j.components.empty()) bad(said(Say::noFrame));
    j.sampling = frameSamplingName(j.components);
    if (j.zeroStepTable >= 0)
        j.notes.push_back(said(Say::zeroStepNote, j.zeroStepTable));
    if (j.precision == 8)
        for (const JpegQuantTable& t : j.tables)
            if (t.precision == 16)
                j.notes.push_back(said(Say::sixteenBitNote, t.id));
}

}  // namespace

JpegInspection inspectJpeg(const std::string& bytes, const std::string& name) {
    return MarkerWalk(bytes, name).run();
}

std::string componentName(const JpegInspection& j, int k) {
    static const char* const ycc[] = {"Y", "Cb", "Cr", "K"}, *const rgb[] = {"R", "G", "B"},
                             *const cmyk[] = {"C", "M", "Y", "K"};
    const std::size_t n = j.components.size();
    std::string numbered = "n";  // two appends: GCC 12 warns wrongly (-Wrestrict) of "n" + text
    numbered.append(std::to_string(k + 1));
    if (n == 1 || k < 0 || static_cast<std::size_t>(k) >= n || n > 4) return n == 1 ? "" : numbered;
    if (n == 3) return j.adobeTransform == 0 ? rgb[k] : ycc[k];
    if (n == 4) return j.adobeTransform == 2 ? ycc[k] : cmyk[k];
    return numbered;
}

std::pair<int, int> largestSampling(const JpegInspection& j) {
    int hmax = 1, vmax = 1;
    for (const JpegFrameComponent& c : j.components) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
    return {hmax, vmax};
}

void checkScanWork(const JpegInspection& j, const std::string& name) {
    if (j.scans.size() > maxJpegScans)
        throw Failure(failureStatus,
                      said(Say::named, name,
                           said(j.process == JpegProcess::progressive ? Say::tooManyScansProgressive : Say::tooManyScansSequential,
                                j.scans.size(), maxJpegScans)));
    // Each scan walks the blocks of its components (of the whole frame, at most).
    const auto [hmax, vmax] = largestSampling(j);
    const Grid mcus = mcuGridOf(j.width, j.height, hmax, vmax);
    std::uint64_t blocks = 0;
    for (const JpegFrameComponent& c : j.components)
        blocks += static_cast<std::uint64_t>(mcus.blocksX) * static_cast<std::uint64_t>(c.h) *
                  static_cast<std::uint64_t>(mcus.blocksY) * static_cast<std::uint64_t>(c.v);
    if (blocks * j.scans.size() > maxJpegScanBlocks)
        throw Failure(failureStatus, said(Say::named, name, said(Say::tooManyScanBlocks, j.scans.size(), blocks, maxJpegScanBlocks)));
}

bool plainForLibjpeg(const JpegInspection& j) {
    const bool sequential = j.process == JpegProcess::baseline || j.process == JpegProcess::extended;
    if (j.fault || !j.notes.empty() || j.scans.empty() || j.coding != JpegCoding::huffman || j.precision != 8 ||
        !(sequential || j.process == JpegProcess::progressive))
        return false;
    // The segments: before the first scan, those libjpeg reads without a
    // word when they are well formed (as the marker walk has found them);
    // after it, Huffman tables, scans and the end.
    bool scanned = false;
    for (const JpegSegment& seg : j.segments) {
        const auto m = static_cast<Marker>(seg.marker);
        if (m == Marker::SOS) {
            scanned = true;
        } else if (scanned) {
            if (m != Marker::DHT && m != Marker::EOI) return false;
        } else if (!(m == Marker::SOI || isFrame(m) || m == Marker::DQT || m == Marker::DHT || m == Marker::DRI ||
                     isApplication(m) || m == Marker::COM)) {
            return false;
        }
    }
    for (const JpegFrameComponent& c : j.components)
        if (std::none_of(j.tables.begin(), j.tables.end(), [&](const JpegQuantTable& t) { return t.id == c.table; }))
            return false;  // libjpeg: "Quantization table 0x.. was not defined"
    // Each scan as libjpeg sets it up (jdinput.c, jdhuff.c, jdphuff.c):
    // components of the frame, each once, at most 10 blocks an MCU; a
    // sequential scan the whole band at full precision; a progressive one
    // refining each coefficient from the precision the last scan left it
    // at (coefficient bits: -1 before its first scan), an AC band only
    // after the DC.
    std::vector<std::array<int, 64>> bits(j.components.size());
    for (std::array<int, 64>& b : bits) b.fill(-1);
    for (const JpegScan& scan : j.scans) {
        int blocks = 0;
        std::vector<std::size_t> seen;
        for (int id : scan.components) {
            std::size_t f = 0;
            while (f < j.components.size() && j.components[f].id != id) ++f;
            if (f == j.components.size() || std::find(seen.begin(), seen.end(), f) != seen.end()) return false;
            seen.push_back(f);
            blocks += scan.components.size() == 1 ? 1 : j.components[f].h * j.components[f].v;
        }
        if (blocks > 10) return false;
        if (sequential) {
            if (scan.ss != 0 || scan.se != 63 || scan.ah != 0 || scan.al != 0) return false;
            continue;
        }
        for (std::size_t f : seen) {
            if (scan.ss != 0 && bits[f][0] < 0) return false;
            for (int k = scan.ss; k <= scan.se && k < 64; ++k) {
                if (scan.ah != std::max(bits[f][static_cast<std::size_t>(k)], 0)) return false;
                bits[f][static_cast<std::size_t>(k)] = scan.al;
            }
        }
    }
    return true;
}
