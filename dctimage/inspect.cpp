/*
 * Walks a JPEG file's marker segments into a JpegInspection, then reports on it as French text or
 * as JSON. inspectJpeg must come first: checkBits and storedBlock take its result together with
 * the same bytes, and read the quantised coefficients back through libjpeg. Both rebuild the
 * file's Huffman codes and follow a scan with forEachScanBlock, which keeps the DC prediction and
 * the restart intervals in step with the coded order. checkBits adds bitsMatch and the bits of
 * each MCU to the inspection, while storedBlock returns one block with its symbols, for
 * storedBlockText and storedBlockJson to write.
 */
#include "inspect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "dctblock.h"
#include "entropy.h"
#include "failure.h"
#include "jpegfile.h"
#include "report.h"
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

// The single codes are tested before the ranges because 0xC4 and 0xCC lie inside 0xC0..0xCF and
// would otherwise be called SOF4 and SOF12. A code in no range is given in hexadecimal, as "0x01".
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
    return "0x" + hex2(m);
}

// SOFn: its process and its entropy coding.
void frameKind(unsigned m, std::string& process, std::string& coding) {
    // Bit 3 of n tells the entropy coding and the low three bits the process: 0xC2 gives n = 2,
    // progressive with Huffman; 0xCA gives n = 10, arithmetic, and 10 & 7 = 2, progressive again.
    const unsigned n = m - 0xC0;
    coding = n >= 8 ? "arithmetic" : "huffman";
    switch (n & 7) {
        case 0: process = n == 0 ? "baseline" : "extended"; break;  // SOF8 is reserved (JPG)
        case 1: process = "extended"; break;
        case 2: process = "progressive"; break;
        case 3: process = "lossless"; break;
        default: process = "hierarchical"; break;
    }
}

std::string processText(const std::string& process) {
    if (process == "baseline") return "sequentiel de base (baseline)";
    if (process == "extended") return "sequentiel etendu (extended)";
    if (process == "progressive") return "progressif";
    if (process == "lossless") return "sans perte (lossless)";
    return "hierarchique";
}

// The usual name of a sampling: Y's factors against chroma's 1x1.
std::string samplingName(const std::vector<JpegFrameComponent>& c) {
    // A lone component is grey whatever its factors say, as there is no chroma to compare it with.
    if (c.size() == 1) return "gris";
    std::string factors;
    for (const JpegFrameComponent& k : c)
        appendListed(factors, " ", std::to_string(k.h) + "x" + std::to_string(k.v));
    if (c.size() != 3) return factors;
    // The ratio names below are read from Y's factors alone, which is right only against 1x1
    // chroma; another mix is returned as its factors, such as "2x2 1x2 1x2".
    for (std::size_t k = 1; k < 3; ++k)
        if (c[k].h != 1 || c[k].v != 1) return factors;
    const int h = c[0].h, v = c[0].v;
    if (h == 1 && v == 1) return "4:4:4";
    if (h == 2 && v == 1) return "4:2:2";
    if (h == 2 && v == 2) return "4:2:0";
    if (h == 1 && v == 2) return "4:4:0";
    if (h == 4 && v == 1) return "4:1:1";
    return factors;
}

// Zero only when all 64 steps agree, which estimate uses as its test for an exact match; one step
// off by 32 gives 0.5.
double meanDistance(const Block& a, const Block& b) {
    double d = 0;
    for (int k = 0; k < 64; ++k) d += std::abs(a[k] - b[k]);
    return d / 64;
}

// The quality estimates of a table (inspect.h).
void estimate(JpegQuantTable& t) {
    // The id alone picks the reference table, 0 for luminance and the others for chrominance;
    // inspectionText names K.1 or K.2 by the same test, so the two must change together.
    const Block& base = t.id == 0 ? standardLuminance : standardChrominance;
    t.distance = 1e300;
    // Each quality is tried with both upper limits on a step, so a table matches whichever of the
    // two its writer kept to.
    for (int n = 1; n <= 100; ++n)
        for (int clamp : {255, 32767}) {
            const double d = meanDistance(t.steps, standardSteps(base, n, clamp));
            // The first exact match is final: once exact is set neither test can pass again. The
            // strict comparison below likewise leaves a tie with the lowest quality.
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
    // The largest r + c + 1 is 15, so q = 2184 gives a last step of 15 x 2184 + 1 = 32761, while
    // 2185 would give 32776, beyond 32767.
    std::vector<int> candidates = {0, 2184};
    for (int k = 0; k < 64; ++k) {
        // Both neighbours of the corner are kept: at k = 9, r = c = 1 and a = 3, so a step of 12
        // has its corner at 11 / 3 and proposes q = 3 and q = 4.
        const int a = k / 8 + k % 8 + 1, below = (t.steps[k] - 1) / a;
        candidates.insert(candidates.end(), {below, below + 1});
    }
    // In rising order, the strict comparison below settles a tie on the smallest q. Repeated
    // candidates change nothing.
    std::sort(candidates.begin(), candidates.end());
    for (int q : candidates) {
        // A step of 0 at k = 0 proposes -1, and a large 16-bit step can propose a q far above
        // 2184; both are dropped here.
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

// Compares with both typical tables of the same class, DC or AC, whatever the table's id, since a
// file may number its tables freely.
bool isTypical(const JpegHuffTable& h) {
    for (Tables t : {Tables::luminance, Tables::chrominance}) {
        const TypicalTable typical = typicalTable(t, h.ac);
        // Must precede std::equal, which takes its length from h.symbols alone and would read past
        // a shorter typical table.
        if (static_cast<int>(h.symbols.size()) != typical.size) continue;
        bool same = std::equal(h.symbols.begin(), h.symbols.end(), typical.symbols);
        // The symbols alone do not settle the code: the same list with other counts per length
        // gives other code words.
        for (int k = 0; k < 16 && same; ++k) same = h.counts[k] == typical.counts[k];
        if (same) return true;
    }
    return false;
}

}  // namespace

// Fills the inspection in one pass over the markers and throws Failure at the first thing that
// does not fit, with the offset where it helps. Bounds are checked before each read, because the
// at and be16 helpers check nothing. The tables, the frame and the scans are kept in file order.
JpegInspection inspectJpeg(const std::string& bytes, const std::string& name) {
    auto bad = [&name](const std::string& why) { throw Failure(failureStatus, name + " : " + why); };
    auto at = [&bytes](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[i])); };
    auto be16 = [&](std::size_t i) { return at(i) << 8 | at(i + 1); };
    if (bytes.size() < 4 || at(0) != 0xFF || at(1) != 0xD8) bad("ce n'est pas un fichier JPEG (pas de marqueur SOI)");
    JpegInspection j;
    j.fileBytes = bytes.size();
    j.segments.push_back({0xD8, 0, 0, "SOI", ""});
    bool ended = false;
    // At the top of each turn i must stand on the 0xFF of a marker; every branch leaves it just
    // after a segment, a bare marker or a scan's data.
    for (std::size_t i = 2; i < bytes.size() && !ended;) {
        if (at(i) != 0xFF) bad("octet 0x" + hex2(at(i)) + " a l'offset " + std::to_string(i) + " au lieu d'un marqueur");
        while (i + 1 < bytes.size() && at(i + 1) == 0xFF) ++i;  // fill bytes
        if (i + 1 >= bytes.size()) bad("fichier tronque apres l'offset " + std::to_string(i));
        // With fill bytes skipped, i is on the last 0xFF before the code, and that is the offset
        // recorded for the segment.
        const unsigned m = at(i + 1);
        JpegSegment seg{m, i, 0, markerName(m), ""};
        if (m == 0xD9) {
            j.segments.push_back(seg);
            // Whatever follows EOI is counted and not parsed: with EOI at offset 990 of a
            // 1000-byte file, 8 bytes remain.
            j.afterEnd = bytes.size() - (i + 2);
            ended = true;
            break;
        }
        // These markers stand alone, with no length field; reading one would take the next
        // marker's bytes for a length. Restart markers met here are listed as segments, while
        // those inside a scan's data are only counted.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            j.segments.push_back(seg);
            i += 2;
            continue;
        }
        if (i + 4 > bytes.size()) bad("segment " + seg.name + " tronque a l'offset " + std::to_string(i));
        seg.length = be16(i + 2);
        // The length counts its own two bytes but not the marker: a segment at offset 20 of length
        // 67 has its body from 24 up to 89, which is 65 bytes, one 8-bit quantisation table.
        const std::size_t p = i + 4, end = i + 2 + seg.length;
        if (seg.length < 2 || end > bytes.size())
            bad("segment " + seg.name + " de longueur " + std::to_string(seg.length) + " a l'offset " + std::to_string(i) +
                " : hors du fichier");
        // As end is already known to lie within the file, a body that passes this check can be
        // read without further tests.
        auto need = [&](std::size_t n) {
            if (p + n > end) bad("segment " + seg.name + " trop court a l'offset " + std::to_string(i));
        };
        // 0xC4 (DHT), 0xC8 (reserved) and 0xCC (DAC) share the range of the frame markers but
        // carry no frame.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            need(6);
            j.precision = static_cast<int>(at(p));
            j.height = static_cast<int>(be16(p + 1));
            j.width = static_cast<int>(be16(p + 3));
            const unsigned n = at(p + 5);
            // Checked in two steps, since the number of components is itself in the first six
            // bytes; each component then takes three.
            need(6 + 3 * n);
            frameKind(m, j.process, j.coding);
            // The two sampling factors share a byte, h in the high four bits: 0x21 reads as h = 2,
            // v = 1.
            for (unsigned k = 0; k < n; ++k)
                j.components.push_back({static_cast<int>(at(p + 6 + 3 * k)), static_cast<int>(at(p + 7 + 3 * k) >> 4),
                                        static_cast<int>(at(p + 7 + 3 * k) & 15), static_cast<int>(at(p + 8 + 3 * k))});
            seg.detail = processText(j.process) + ", " + (j.coding == "huffman" ? "Huffman" : "arithmetique");
        } else if (m == 0xDB) {
            // One DQT segment may hold several tables back to back, each 65 bytes long, or 129
            // with 16-bit steps, so the loop runs until the body is used up.
            for (std::size_t q = p; q < end;) {
                JpegQuantTable t;
                t.precision = at(q) >> 4 ? 16 : 8;
                t.id = static_cast<int>(at(q) & 15);
                const std::size_t size = t.precision == 16 ? 2 : 1;
                if (q + 1 + 64 * size > end) bad("table de quantification tronquee a l'offset " + std::to_string(q));
                for (int k = 0; k < 64; ++k)  // stored in zig-zag order
                    t.steps[zigzag[k]] = static_cast<int>(size == 2 ? be16(q + 1 + 2 * k) : at(q + 1 + k));
                // Needs the steps in natural order, as the zig-zag was undone just above, and the
                // id, which selects the reference table.
                estimate(t);
                appendListed(seg.detail, ", ", "table " + std::to_string(t.id));
                j.tables.push_back(t);
                q += 1 + 64 * size;
            }
        } else if (m == 0xC4) {
            for (std::size_t q = p; q < end;) {
                JpegHuffTable h;
                // The 17 bytes are the class and id, then the count of codes of each length from 1
                // to 16. They must be present before the counts are summed, and the sum then tells
                // how many symbol bytes to check for.
                if (q + 17 > end) bad("table de Huffman tronquee a l'offset " + std::to_string(q));
                h.ac = (at(q) >> 4) != 0;
                h.id = static_cast<int>(at(q) & 15);
                std::size_t total = 0;
                // Stores each count and adds it in the same statement; sixteen one-byte counts
                // come to at most 4080.
                for (int k = 0; k < 16; ++k) total += h.counts[k] = static_cast<int>(at(q + 1 + k));
                if (q + 17 + total > end) bad("table de Huffman tronquee a l'offset " + std::to_string(q));
                for (std::size_t k = 0; k < total; ++k) h.symbols.push_back(static_cast<std::uint8_t>(at(q + 17 + k)));
                // Runs only once the class, the counts and the symbols are all filled in, since it
                // compares all three.
                h.typical = isTypical(h);
                appendListed(seg.detail, ", ", (h.ac ? "AC " : "DC ") + std::to_string(h.id));
                j.huffman.push_back(h);
                q += 17 + total;
            }
        } else if (m == 0xDD) {
            need(2);
            // A later DRI replaces an earlier one, so a single interval stands for the whole file;
            // 0 means no restarts.
            j.restartInterval = static_cast<int>(be16(p));
            seg.detail = "intervalle de " + std::to_string(j.restartInterval) + " MCU";
        } else if (m >= 0xE0 && m <= 0xEF) {
            std::string id;
            // An APPn body usually opens with a zero-ended identifier such as "JFIF" or "Exif";
            // the limit of 32 keeps a body without a zero from filling the report.
            for (std::size_t q = p; q < end && at(q) != 0 && id.size() < 32; ++q) id += static_cast<char>(at(q));
            seg.detail = printable(id);
        } else if (m == 0xFE) {
            seg.detail = "\"" + printable(bytes.substr(p, end - p)) + "\"";
        }
        // Steps past the segment before the SOS branch, whose loop goes on from here through the
        // coded data that no length field covers.
        i = end;
        if (m == 0xDA) {
            need(1);
            const unsigned n = at(p);
            need(1 + 2 * n);
            JpegScan scan;
            for (unsigned k = 0; k < n; ++k) {
                scan.components.push_back(static_cast<int>(at(p + 1 + 2 * k)));
                scan.dcTables.push_back(static_cast<int>(at(p + 2 + 2 * k) >> 4));
                scan.acTables.push_back(static_cast<int>(at(p + 2 + 2 * k) & 15));
            }
            // When the body stops before the spectral selection and approximation bytes, the scan
            // keeps JpegScan's initial values.
            if (p + 1 + 2 * n + 3 <= end) {
                scan.ss = static_cast<int>(at(p + 1 + 2 * n));
                scan.se = static_cast<int>(at(p + 2 + 2 * n));
                scan.ah = static_cast<int>(at(p + 3 + 2 * n) >> 4);
                scan.al = static_cast<int>(at(p + 3 + 2 * n) & 15);
            }
            // The entropy-coded data, up to the next marker that is neither a
            // stuffed 0xFF 0x00 nor a restart marker.
            const std::size_t start = i;
            // For 12 FF 00 34 FF D0 56 FF D9, scan.bytes counts 12, FF, 34 and 56, so 4; the
            // restart marker adds one to restarts; and the loop stops at FF D9 after 7 bytes,
            // which become stuffedBytes.
            while (i + 1 < bytes.size()) {
                if (at(i) != 0xFF) {
                    ++scan.bytes;
                    ++i;
                } else if (at(i + 1) == 0x00) {
                    ++scan.bytes;
                    i += 2;
                } else if (at(i + 1) >= 0xD0 && at(i + 1) <= 0xD7) {
                    ++j.restarts;
                    i += 2;
                } else {
                    break;
                }
            }
            // The loop leaves i on a marker unless it ran out of bytes, so this tells a scan cut
            // short from one that ended.
            if (i + 1 >= bytes.size()) bad("donnees de la passe tronquees (pas de marqueur apres elles)");
            scan.stuffedBytes = i - start;
            seg.detail = "composantes";
            for (int c : scan.components) seg.detail += " " + std::to_string(c);
            j.scans.push_back(scan);
        }
        j.segments.push_back(seg);
    }
    // The loop also ends when the segments stop exactly at the end of the file, which is refused
    // here for want of an EOI.
    if (!ended) bad("pas de marqueur EOI : fichier tronque");
    // From here on a returned inspection has at least one component, which samplingName and the
    // reports rely on.
    if (j.components.empty()) bad("pas de trame (SOF)");
    // Left until the end because it needs the frame's components, which the marker walk collects.
    j.sampling = samplingName(j.components);
    return j;
}

namespace {

using Codes = std::array<HuffCode, 256>;

// The file's Huffman codes as the scans find them: each DHT replaces the
// one of its class and id; a file that redefines a table between scans is
// taken with the last definition (libjpeg writes each once, before the scan).
std::array<std::array<std::optional<Codes>, 4>, 2> fileCodes(const JpegInspection& j) {
    // The first index is the class, 0 for DC and 1 for AC, the second the table's id; a slot stays
    // empty when the file defines no such table.
    std::array<std::array<std::optional<Codes>, 4>, 2> codes;
    for (const JpegHuffTable& h : j.huffman) {
        // Each count came from a single byte of the file, so narrowing it back loses nothing.
        std::uint8_t counts[16];
        for (int k = 0; k < 16; ++k) counts[k] = static_cast<std::uint8_t>(h.counts[k]);
        // The file's four-bit id can reach 15 but there are only four slots; a table beyond them
        // is dropped, and scanParts refuses a scan that asks for one.
        if (h.id < 4) codes[h.ac ? 1 : 0][static_cast<std::size_t>(h.id)] = huffmanCodes(counts, h.symbols.data());
    }
    return codes;
}

// One component of a sequential scan: its plane in the frame (index f),
// its codes, and its DC prediction as the scan goes.
struct ScanPart {
    std::size_t f = 0;
    // The three pointers borrow from the JpegContents and the codes handed to scanParts, so both
    // must outlive the parts and stay where they are.
    const JpegPlane* plane = nullptr;
    const Codes* dc = nullptr;
    const Codes* ac = nullptr;
    // Written by forEachScanBlock alone; the visitors only read it.
    int previous = 0;
};

// The parts of a scan; empty when a component or a table is missing.
std::vector<ScanPart> scanParts(const JpegInspection& j, const JpegContents& file, const JpegScan& scan,
                                const std::array<std::array<std::optional<Codes>, 4>, 2>& codes) {
    std::vector<ScanPart> parts;
    for (std::size_t k = 0; k < scan.components.size(); ++k) {
        std::size_t f = 0;
        while (f < j.components.size() && j.components[f].id != scan.components[k]) ++f;
        const auto dcIndex = static_cast<std::size_t>(scan.dcTables[k]), acIndex = static_cast<std::size_t>(scan.acTables[k]);
        // The order of the tests matters: the indexes are compared with 3 before they are used on
        // codes. One component that fails empties the whole result, since the scan's block order
        // cannot be costed without it.
        if (f == j.components.size() || f >= file.planes.size() || dcIndex > 3 || acIndex > 3 || !codes[0][dcIndex] ||
            !codes[1][acIndex])
            return {};
        parts.push_back({f, &file.planes[f], &*codes[0][dcIndex], &*codes[1][acIndex]});
    }
    return parts;
}

std::pair<int, int> largestSampling(const JpegInspection& j) {
    int hmax = 1, vmax = 1;
    for (const JpegFrameComponent& c : j.components) hmax = std::max(hmax, c.h), vmax = std::max(vmax, c.v);
    return {hmax, vmax};
}

// The MCUs of an interleaved scan across and down: the frame in tiles of
// 8 hmax x 8 vmax pixels.
std::pair<int, int> mcuGrid(const JpegInspection& j) {
    // Rounds up, so that a partial tile at the right or bottom edge counts: 100 x 50 pixels with
    // 2x2 luminance make tiles of 16 x 16, hence 115 / 16 = 7 across and 65 / 16 = 4 down.
    const auto [hmax, vmax] = largestSampling(j);
    return {(j.width + 8 * hmax - 1) / (8 * hmax), (j.height + 8 * vmax - 1) / (8 * vmax)};
}

// The blocks of a sequential scan in the order it codes them: a lone
// component's own blocks in raster order, or MCU by MCU with each
// component's h x v blocks (completion blocks included). For each block,
// block(part, bx, by, mcu) with part.previous the DC it is predicted from:
// the previous block's of the same component, 0 at the start and after
// every restart interval. After each MCU, interval(last) when a restart
// interval ends there (last: the scan's end).
template <class BlockVisit, class IntervalEnd>
void forEachScanBlock(const JpegInspection& j, std::vector<ScanPart>& parts, BlockVisit block, IntervalEnd interval) {
    std::uint64_t mcusInInterval = 0;
    // The last MCU ends its interval just once, even when the count falls due there too. With an
    // interval of 4, 10 MCUs give interval(false) after 4 and 8, then interval(true) after 10;
    // with an interval of 0 only the final call is made.
    auto mcuDone = [&](bool last) {
        if (last || (j.restartInterval != 0 && ++mcusInInterval == static_cast<std::uint64_t>(j.restartInterval))) {
            interval(last);
            mcusInInterval = 0;
            for (ScanPart& p : parts) p.previous = 0;
        }
    };
    // The visitor runs before previous is updated, so it sees the DC of the block before and not
    // its own. The offset uses blocksX, the stored row width, which may exceed realX.
    auto visit = [&](ScanPart& p, int bx, int by, std::size_t mcu) {
        block(p, bx, by, mcu);
        p.previous = p.plane->coeffs[(static_cast<std::size_t>(by) * p.plane->blocksX + bx) * 64];
    };
    // With a single component the MCU is one block, so the restart interval counts blocks, and the
    // completion blocks at the edges are left out.
    if (parts.size() == 1) {
        const JpegPlane& plane = *parts[0].plane;
        for (int by = 0; by < plane.realY; ++by)
            for (int bx = 0; bx < plane.realX; ++bx) {
                visit(parts[0], bx, by, static_cast<std::size_t>(by) * plane.realX + bx);
                mcuDone(by == plane.realY - 1 && bx == plane.realX - 1);
            }
        return;
    }
    const auto [mcusX, mcusY] = mcuGrid(j);
    for (int my = 0; my < mcusY; ++my)
        for (int mx = 0; mx < mcusX; ++mx) {
            // With 2x2 luminance and 1x1 chroma, MCU 0 visits Y at (0,0), (1,0), (0,1), (1,1),
            // then Cb and Cr at (0,0). Each plane must therefore hold the completion blocks of the
            // last tiles.
            for (ScanPart& p : parts)
                for (int dy = 0; dy < p.plane->v; ++dy)
                    for (int dx = 0; dx < p.plane->h; ++dx)
                        visit(p, mx * p.plane->h + dx, my * p.plane->v + dy, static_cast<std::size_t>(my) * mcusX + mx);
            mcuDone(my == mcusY - 1 && mx == mcusX - 1);
        }
}

// Only here is a block coded whole in one scan with Huffman codes, which the bit counts and the
// symbol listing both assume; a progressive file spreads a block over several scans.
bool sequentialHuffman(const JpegInspection& j) {
    return j.coding == "huffman" && (j.process == "baseline" || j.process == "extended");
}

}  // namespace

// Adds up code lengths instead of writing the coded data, and compares the byte count of each scan
// with the one inspectJpeg took. bitsMatch stays unset when the file is not sequential Huffman or
// has too many pixels, and is false when the coefficients cannot be read, a table or code is
// missing, or a count differs.
void checkBits(JpegInspection& j, const std::string& bytes, std::uint64_t pixelLimit) {
    // Clears an earlier result first, so that a second call neither keeps an old answer nor adds
    // to old MCU counts.
    j.bitsMatch.reset();
    j.mcuBits.clear();
    if (!sequentialHuffman(j)) return;
    // Tested before decoding, so that a header claiming a huge picture does not make libjpeg hold
    // its coefficients. The product is taken in 64 bits, as 65535 x 65535 does not fit an int.
    if (static_cast<std::uint64_t>(j.width) * static_cast<std::uint64_t>(j.height) > pixelLimit) return;
    JpegContents file;
    try {
        file = decodeJpegCoefficients(bytes);
    } catch (const Failure&) {
        j.bitsMatch = false;  // libjpeg cannot read the coefficients back
        return;
    }
    const auto codes = fileCodes(j);
    const auto [hmax, vmax] = largestSampling(j);
    // The components and planes are paired by position, so different numbers of them settle the
    // answer as false.
    bool match = file.planes.size() == j.components.size();
    for (const JpegScan& scan : j.scans) {
        if (!match) break;
        std::vector<ScanPart> parts = scanParts(j, file, scan, codes);
        if (parts.empty()) {
            match = false;
            break;
        }
        // The bits of each MCU, for the bits map of a file of one scan.
        const bool collect = j.scans.size() == 1;
        // The size of an MCU is given in picture pixels. A lone component's MCU is one block,
        // which covers more of the picture when the component is subsampled: 1x1 beside hmax = 2
        // gives 16 pixels across.
        if (collect && parts.size() == 1)
            j.mcusX = parts[0].plane->realX, j.mcuW = 8 * hmax / parts[0].plane->h, j.mcuH = 8 * vmax / parts[0].plane->v;
        else if (collect)
            j.mcusX = mcuGrid(j).first, j.mcuW = 8 * hmax, j.mcuH = 8 * vmax;
        std::uint64_t bits = 0, bytesCounted = 0;
        bool missing = false;
        forEachScanBlock(
            j, parts,
            [&](const ScanPart& p, int bx, int by, std::size_t mcu) {
                const std::int16_t* b = &p.plane->coeffs[(static_cast<std::size_t>(by) * p.plane->blocksX + bx) * 64];
                // The DC costs the code word of its size plus that many extra bits: a difference
                // of 5 has size 3, so 3 bits follow the code.
                const auto size = static_cast<std::size_t>(sizeOf(b[0] - p.previous));
                // A length of 0 marks a symbol the table has no code for. The walk goes on, but
                // the scan can no longer match.
                if ((*p.dc)[size].length == 0) missing = true;
                const std::uint64_t cost = (*p.dc)[size].length + size + acBitsWith(b, *p.ac, &missing);
                bits += cost;
                if (collect) {
                    // MCU numbers come in rising order without gaps, so a number equal to the size
                    // opens a new entry and the MCU's other blocks add to the last one.
                    if (mcu == j.mcuBits.size()) j.mcuBits.push_back(0);
                    j.mcuBits.back() += cost;
                }
            },
            // Each restart interval ends on a whole byte.
            [&](bool) {
                // Rounding is done for each interval, not on the total: intervals of 13 and 9 bits
                // take 2 + 2 = 4 bytes, whereas their 22 bits together would take 3.
                bytesCounted += (bits + 7) / 8;
                bits = 0;
            });
        // scan.bytes leaves out stuffed zeros and restart markers, as this count does. A mismatch
        // ends the loop over the scans, but mcuBits keeps what was collected.
        match = !missing && bytesCounted == scan.bytes;
    }
    j.bitsMatch = match;
}

// Throws for a request the file cannot meet, with the usage status when the component or block
// does not exist. When only the symbols cannot be shown it still returns the steps and
// coefficients, with walked unset and the reason in why.
StoredBlock storedBlock(const JpegInspection& j, const std::string& bytes, int component, int bx, int by,
                        std::uint64_t pixelLimit) {
    static const char* const names[] = {"Y", "Cb", "Cr"};
    // The clamp keeps the index into names within its three entries while the message is built for
    // a component out of range.
    if (component < 0 || static_cast<std::size_t>(component) >= j.components.size())
        throw Failure(usageStatus, std::string("--component ") + names[std::clamp(component, 0, 2)] +
                                       " : le fichier n'a que " + std::to_string(j.components.size()) +
                                       (j.components.size() == 1 ? " composante" : " composantes"));
    if (static_cast<std::uint64_t>(j.width) * static_cast<std::uint64_t>(j.height) > pixelLimit)
        throw Failure(failureStatus, "--explain : l'image du fichier depasse " + groupedInt(pixelLimit) +
                                         " pixels, ses coefficients ne sont pas lus");
    const JpegContents file = decodeJpegCoefficients(bytes);
    const auto k = static_cast<std::size_t>(component);
    if (k >= file.planes.size()) throw Failure(failureStatus, "--explain : libjpeg ne lit pas cette composante");
    const JpegPlane& plane = file.planes[k];
    // Compared with the real block counts, so a completion block cannot be asked for even though
    // the plane may store it.
    if (bx >= plane.realX || by >= plane.realY)
        throw Failure(usageStatus, "--explain " + std::to_string(bx) + "," + std::to_string(by) + " : hors de la composante " +
                                       names[component] + ", qui a " + std::to_string(plane.realX) + " x " +
                                       std::to_string(plane.realY) + " blocs (de 0,0 a " + std::to_string(plane.realX - 1) +
                                       "," + std::to_string(plane.realY - 1) + ")");
    // These fields are filled before any walk, so that each early return below still carries the
    // block's place, steps and coefficients.
    StoredBlock w;
    w.component = component;
    // A single-component file gets an empty name: the text report then leaves the component out,
    // and the JSON writes "Y".
    w.name = j.components.size() == 1 ? "" : names[component];
    w.componentId = j.components[k].id;
    w.table = j.components[k].table;
    w.bx = bx;
    w.by = by;
    w.blocksX = plane.realX;
    w.blocksY = plane.realY;
    w.steps = plane.quant;
    const std::int16_t* coeffs = &plane.coeffs[(static_cast<std::size_t>(by) * plane.blocksX + bx) * 64];
    for (int i = 0; i < 64; ++i) w.coeffs[i] = coeffs[i];
    if (!sequentialHuffman(j)) {
        w.why = "le parcours des symboles ne se montre que pour un fichier sequentiel code par Huffman ; ce fichier est " +
                processText(j.process) + (j.coding == "huffman" ? ", code par Huffman" : ", a codage arithmetique");
        return w;
    }
    const auto codes = fileCodes(j);
    for (std::size_t n = 0; n < j.scans.size(); ++n) {
        const JpegScan& scan = j.scans[n];
        // The first scan that lists the component is the one used, and the loop returns from it
        // whether or not the walk succeeds.
        if (std::find(scan.components.begin(), scan.components.end(), w.componentId) == scan.components.end()) continue;
        std::vector<ScanPart> parts = scanParts(j, file, scan, codes);
        if (parts.empty()) {
            w.why = "une table de Huffman de la passe manque";
            return w;
        }
        w.scan = n;
        w.scanComponents = scan.components;
        std::size_t rank = 0;
        bool fresh = true;  // no block of the component yet since the start or a restart
        // The whole scan is walked, because the block's rank, its predicted DC and the restarts
        // before it depend on the coded order, which is not raster order in an interleaved scan.
        forEachScanBlock(
            j, parts,
            [&](const ScanPart& p, int x, int y, std::size_t mcu) {
                // Blocks of the other components are passed over, so rank and fresh follow this
                // component alone.
                if (p.f != k) return;
                if (x == bx && y == by) {
                    w.mcu = mcu;
                    // The place within the MCU comes from the remainders: with 2x2 factors, block
                    // (5,3) gives (3 % 2) x 2 + 5 % 2 = 3, the fourth of its component.
                    w.inMcu = parts.size() == 1 ? 0 : (y % p.plane->v) * p.plane->h + x % p.plane->h;
                    w.perMcu = parts.size() == 1 ? 1 : p.plane->h * p.plane->v;
                    w.rank = rank;
                    w.previous = p.previous;
                    // fresh also holds for the scan's very first block, which rank 0 sets apart,
                    // as no restart came before it.
                    w.afterRestart = fresh && rank != 0;
                    // The scan's table lists follow its own component order, which may differ from
                    // the frame's, so the position is looked up again by id.
                    const std::size_t f = std::find(scan.components.begin(), scan.components.end(), w.componentId) -
                                          scan.components.begin();
                    w.dcTable = scan.dcTables[f];
                    w.acTable = scan.acTables[f];
                    // Recoded from the coefficients with the file's own codes; the DC goes in as a
                    // difference from the prediction at this point of the walk.
                    w.symbols = blockSymbolsWith(coeffs, coeffs[0] - p.previous, *p.dc, *p.ac);
                }
                ++rank;
                fresh = false;
            },
            [&](bool) { fresh = true; });
        // For a lone component the MCUs are its real blocks, to agree with the numbers
        // forEachScanBlock passes.
        const auto [mcusX, mcusY] = parts.size() == 1 ? std::pair{plane.realX, plane.realY} : mcuGrid(j);
        w.mcus = static_cast<std::size_t>(mcusX) * static_cast<std::size_t>(mcusY);
        for (const Symbol& sym : w.symbols) {
            // A symbol without a code sets why, which leaves walked unset below, so the reports
            // show the reason and not a partial listing.
            if (sym.code.length == 0) w.why = "un symbole du bloc n'a pas de mot de code dans la table du fichier";
            w.bits += sym.bits();
        }
        if (w.why.empty()) w.walked = true;
        return w;
    }
    // Reached when no SOS lists the component's id, although the frame declares it.
    w.why = "aucune passe ne code cette composante";
    return w;
}

namespace {

// Four lines of 16 values. zigzag[i] is the natural position of the i-th coefficient in file
// order, the same mapping inspectJpeg uses to undo the order of the steps.
std::string zigzagText(const Block& b) {
    std::string out;
    for (int i = 0; i < 64; ++i) {
        out += i % 16 == 0 ? "  " : " ";
        out += std::to_string(b[zigzag[i]]);
        if (i % 16 == 15) out += '\n';
    }
    return out;
}

std::string idList(const std::vector<int>& ids) {
    std::string out;
    for (int id : ids) appendListed(out, ", ", std::to_string(id));
    return out;
}

}  // namespace

std::string storedBlockText(const StoredBlock& w, const std::string& file) {
    std::ostringstream s;
    // Columns and rows count samples of the component's own plane, not picture pixels: block 5,3
    // covers columns 40 to 47 and rows 24 to 31, even in subsampled chroma.
    s << "Bloc " << w.bx << "," << w.by << (w.name.empty() ? "" : " de la composante " + w.name) << " (id "
      << w.componentId << ") de " << file << ",\ntel que le fichier le stocke : colonnes " << w.bx * 8 << " a " << w.bx * 8 + 7 << ", lignes " << w.by * 8 << " a " << w.by * 8 + 7
      << " de son plan de " << w.blocksX << " x " << w.blocksY << " blocs.\n";
    if (w.walked) {
        s << "Passe " << w.scan + 1 << " (composantes " << idList(w.scanComponents) << ") : ";
        // Both conditions are needed: a 1x1 component also has one block per MCU in an interleaved
        // scan, where the MCU number is still worth showing. Numbers are shown from 1 although the
        // fields count from 0.
        if (w.perMcu == 1 && w.scanComponents.size() == 1)
            s << "bloc " << groupedInt(w.rank + 1) << " sur " << groupedInt(w.mcus) << ".\n";
        else
            s << "MCU " << groupedInt(w.mcu + 1) << " sur " << groupedInt(w.mcus) << ", bloc " << w.inMcu + 1 << " sur "
              << w.perMcu << " de cette composante dans la MCU.\n";
    }
    s << "\n1. La table de quantification " << w.table << " du fichier, en ordre naturel\n"
         "   (le fichier la stocke en zig-zag) :\n\n"
      << matrixText(w.steps);
    s << "\n2. Les coefficients quantifies tels que le fichier les stocke (lus par\n"
         "   libjpeg sans les decoder en pixels) ; le DC est deja decale de 128 :\n\n"
      << matrixText(w.coeffs);
    s << "\n3. Dans l'ordre du zig-zag, celui du fichier :\n\n" << zigzagText(w.coeffs);
    // The last three sections rest on the fields of the walk, so without one the text ends here
    // with the reason.
    if (!w.walked) {
        s << "\nLe codage du bloc n'est pas montre : " << w.why << ".\n";
        return s.str();
    }
    // previous is 0 for the first block and after a restart, so in those two cases the difference
    // is the DC itself.
    const int diff = w.coeffs[0] - w.previous;
    s << "\n4. Le DC est code comme une difference avec celui du bloc precedent de\n"
         "   la meme composante dans l'ordre du fichier :\n";
    if (w.rank == 0)
        s << "   c'est le premier bloc de la passe : il est compare a 0, difference = " << diff << ".\n";
    else if (w.afterRestart)
        s << "   c'est le premier apres un marqueur de redemarrage (RST) : il est\n   compare a 0, difference = " << diff
          << ".\n";
    else
        s << "   DC du bloc precedent = " << w.previous << ", difference = " << w.coeffs[0] << " - (" << w.previous
          << ") = " << diff << ".\n";
    s << "\n5. Les symboles, avec les mots de code des tables de Huffman du fichier\n"
         "   (DC "
      << w.dcTable << ", AC " << w.acTable << ") :\n\n"
      << symbolsText(w.symbols);
    s << "\n6. Total : " << w.bits << " bits pour ce bloc dans le fichier.\n";
    return s.str();
}

// Indexes stay counted from 0 here, unlike in the text. The keys symbols and bits are present in
// both cases, null when the block was not walked, and not_walked then gives the reason.
std::string storedBlockJson(const StoredBlock& w, const std::string& file) {
    int zz[64];
    for (int i = 0; i < 64; ++i) zz[i] = w.coeffs[zigzag[i]];
    std::ostringstream s;
    s << "{\"file\":" << jsonString(file) << ",\"block\":[" << w.bx << "," << w.by << "],\"component\":\""
      << (w.name.empty() ? "Y" : w.name) << "\",\"component_id\":" << w.componentId << ",\"table\":" << w.table
      << ",\"steps\":" << jsonArray(w.steps.data(), 64) << ",\"coefficients\":" << jsonArray(w.coeffs.data(), 64)
      << ",\"zigzag\":" << jsonArray(zz, 64);
    if (w.walked)
        s << ",\"scan\":" << w.scan << ",\"mcu\":" << w.mcu << ",\"in_mcu\":" << w.inMcu << ",\"scan_index\":" << w.rank
          << ",\"previous_dc\":" << w.previous << ",\"dc_diff\":" << w.coeffs[0] - w.previous
          << ",\"dc_table\":" << w.dcTable << ",\"ac_table\":" << w.acTable << ",\"symbols\":" << symbolsJson(w.symbols)
          << ",\"bits\":" << w.bits;
    else
        s << ",\"symbols\":null,\"bits\":null,\"not_walked\":" << jsonString(w.why);
    s << "}\n";
    return s.str();
}

namespace {

double bitsPerPixel(const JpegInspection& j) {
    // Takes the whole file, headers and metadata included: 100000 bytes for 640 x 480 pixels give
    // 800000 / 307200 = 2.604.
    return 8.0 * static_cast<double>(j.fileBytes) / (static_cast<double>(j.width) * static_cast<double>(j.height));
}

// Raw samples (8 bits each, every component at full size) against the file.
double ratioOf(const JpegInspection& j) {
    // The first factor is converted to double so that the product cannot overflow an int. Samples
    // of more than 8 bits count as two bytes; 640 x 480 with three 8-bit components is 921600
    // bytes, about 9.2 times a file of 100000.
    return static_cast<double>(j.width) * j.height * static_cast<double>(j.components.size()) *
           (j.precision > 8 ? 2 : 1) / static_cast<double>(j.fileBytes);
}

}  // namespace

std::string inspectionText(const JpegInspection& j, const std::string& name) {
    std::ostringstream s;
    s << "Fichier : " << name << ", " << groupedInt(j.fileBytes) << " octets\n";
    s << "Image : " << j.width << " x " << j.height << " pixels, " << j.precision << " bits,\nJPEG "
      << processText(j.process) << ", codage " << (j.coding == "huffman" ? "de Huffman" : "arithmetique") << "\n";
    s << "Composantes : " << j.components.size() << ", echantillonnage " << j.sampling << "\n";
    for (const JpegFrameComponent& c : j.components)
        s << "  composante " << c.id << " : facteurs " << c.h << "x" << c.v << ", table de quantification " << c.table
          << "\n";
    s << "Taille : " << frenchFixed(bitsPerPixel(j), 3) << " bits par pixel, " << frenchFixed(ratioOf(j), 1)
      << " : 1 contre les echantillons bruts\n";
    s << "\nSegments (offset, nom, longueur) :\n";
    for (const JpegSegment& g : j.segments) {
        char line[96];
        // Only the short fixed columns go through the buffer; the detail, which can hold a long
        // comment, is appended as a string. A length of 0 marks a marker without a length field
        // and prints as blank.
        std::snprintf(line, sizeof line, "  %10zu  %-5s  %5s", g.offset, g.name.c_str(),
                      g.length ? std::to_string(g.length).c_str() : "");
        std::string text = std::string(line) + "  " + g.detail;
        // Removes the padding left when the length or the detail is empty. The offset always
        // prints a digit, so the line never trims away to nothing.
        text.erase(text.find_last_not_of(' ') + 1);
        s << text << "\n";
    }
    s << "Marqueurs RST dans les passes : " << j.restarts << " ; octets apres EOI : " << j.afterEnd << "\n";
    // Lists each definition in file order, so an id the file defines twice appears twice.
    for (const JpegQuantTable& t : j.tables) {
        s << "\nTable de quantification " << t.id << " (" << t.precision << " bits), ordre naturel :\n";
        std::ostringstream m;
        printMatrix(t.steps, m);
        s << m.str();
        s << "  norme (K." << (t.id == 0 ? 1 : 2) << " a l'echelle) : qualite " << t.quality;
        if (t.exact)
            s << ", exactement\n";
        else
            s << " au plus pres, ecart moyen de " << frenchFixed(t.distance, 2) << " par pas\n";
        s << "  matrice de la suite ((r + c + 1) q + 1) : qualite " << t.suiteQuality
          << " au plus pres,\n  ecart moyen de " << frenchFixed(t.suiteDistance, 2) << " par pas\n";
    }
    s << "\nTables de Huffman (codes de 1 a 16 bits) :\n";
    for (const JpegHuffTable& h : j.huffman) {
        s << "  " << (h.ac ? "AC " : "DC ") << h.id << " :";
        for (int c : h.counts) s << " " << c;
        s << " (" << h.symbols.size() << " symboles), "
          << (h.typical ? "table typique de la norme" : "faite pour cette image") << "\n";
    }
    // An unset bitsMatch prints nothing, as it means the check was not made; the inner test reads
    // its answer.
    if (j.bitsMatch)
        s << "\nLe codeur de la suite, avec les tables et les coefficients du fichier,\n"
          << (*j.bitsMatch ? "retrouve exactement les octets de chaque passe.\n"
                           : "trouve d'autres octets que ceux du fichier.\n");
    // The first figure leaves out stuffing and restart markers, the second is the space the data
    // takes in the file.
    s << "\nPasses :\n";
    for (std::size_t k = 0; k < j.scans.size(); ++k) {
        s << "  " << k + 1 << " : composantes";
        for (int c : j.scans[k].components) s << " " << c;
        s << ", " << groupedInt(j.scans[k].bytes) << " octets codes\n      (" << groupedInt(j.scans[k].stuffedBytes)
          << " dans le fichier, avec le bourrage)\n";
    }
    return s.str();
}

// Writes the same inspection with fixed English keys. The process and coding are the internal
// words, not the French ones, and only the grey sampling needs translating. The segments' details
// and the Huffman symbols are left out.
std::string inspectionJson(const JpegInspection& j, const std::string& name) {
    std::ostringstream s;
    s << "{\"file\":" << jsonString(name) << ",\"bytes\":" << j.fileBytes << ",\"width\":" << j.width
      << ",\"height\":" << j.height << ",\"precision\":" << j.precision << ",\"process\":\"" << j.process
      << "\",\"coding\":\"" << j.coding << "\",\"sampling\":\"" << (j.sampling == "gris" ? "grey" : j.sampling)
      << "\",\"bits_per_pixel\":" << jsonNumber(bitsPerPixel(j)) << ",\"ratio\":" << jsonNumber(ratioOf(j))
      << ",\"components\":[";
    for (std::size_t k = 0; k < j.components.size(); ++k) {
        const JpegFrameComponent& c = j.components[k];
        s << (k ? "," : "") << "{\"id\":" << c.id << ",\"h\":" << c.h << ",\"v\":" << c.v << ",\"table\":" << c.table
          << "}";
    }
    s << "],\"tables\":[";
    for (std::size_t k = 0; k < j.tables.size(); ++k) {
        const JpegQuantTable& t = j.tables[k];
        s << (k ? "," : "") << "{\"id\":" << t.id << ",\"precision\":" << t.precision << ",\"steps\":[";
        // The steps are in natural order, as inspectJpeg stored them, not in the file's zig-zag.
        for (int i = 0; i < 64; ++i) s << (i ? "," : "") << t.steps[i];
        s << "],\"quality\":" << t.quality << ",\"exact\":" << (t.exact ? "true" : "false")
          << ",\"distance\":" << jsonNumber(t.distance) << ",\"suite_quality\":" << t.suiteQuality
          << ",\"suite_distance\":" << jsonNumber(t.suiteDistance) << "}";
    }
    s << "],\"huffman\":[";
    for (std::size_t k = 0; k < j.huffman.size(); ++k) {
        const JpegHuffTable& h = j.huffman[k];
        s << (k ? "," : "") << "{\"class\":\"" << (h.ac ? "AC" : "DC") << "\",\"id\":" << h.id << ",\"counts\":[";
        for (int i = 0; i < 16; ++i) s << (i ? "," : "") << h.counts[i];
        s << "],\"typical\":" << (h.typical ? "true" : "false") << "}";
    }
    s << "],\"scans\":[";
    for (std::size_t k = 0; k < j.scans.size(); ++k) {
        s << (k ? "," : "") << "{\"components\":[";
        for (std::size_t c = 0; c < j.scans[k].components.size(); ++c) s << (c ? "," : "") << j.scans[k].components[c];
        s << "],\"bytes\":" << j.scans[k].bytes << ",\"stuffed_bytes\":" << j.scans[k].stuffedBytes << "}";
    }
    s << "],\"markers\":[";
    for (std::size_t k = 0; k < j.segments.size(); ++k) {
        const JpegSegment& g = j.segments[k];
        s << (k ? "," : "") << "{\"marker\":\"" << g.name << "\",\"offset\":" << g.offset << ",\"length\":" << g.length
          << "}";
    }
    // bits_match has three states: null when checkBits gave no answer, otherwise true or false.
    // restart_interval is the value of the last DRI, while restarts counts the markers found
    // inside the scans.
    s << "],\"restarts\":" << j.restarts << ",\"restart_interval\":" << j.restartInterval
      << ",\"after_end\":" << j.afterEnd
      << ",\"bits_match\":" << (j.bitsMatch ? (*j.bitsMatch ? "true" : "false") : "null") << "}\n";
    return s.str();
}
