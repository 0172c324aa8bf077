// Scan scripts, their checks, and each scan's symbols (progressive.h),
// walked once per use: counting them, then their bits per MCU.
#include "progressive.h"

#include <algorithm>
#include <cstdlib>

#include "fastcodec.h"
#include "parallel.h"

namespace {

// A scan's components by index in the frame, with their table class.
ScanComponent const& scanComponentOf(const std::vector<ScanComponent>& frame, int k) {
    return frame[static_cast<std::size_t>(k)];
}

// The frame's MCU that block (bx, by) of a component lies in (for a frame
// of one component, the block itself): (by / v) mcusX + bx / h.
std::size_t frameMcuOf(const ScanComponent& c, int bx, int by) {
    if (c.layout.mcusX == 0) return static_cast<std::size_t>(by) * c.coded->grid.blocksX + bx;
    return static_cast<std::size_t>(by / c.layout.v) * static_cast<std::size_t>(c.layout.mcusX) + bx / c.layout.h;
}

// What a scan sends, to a sink: sink.symbol(component, class, dc, symbol,
// extra bits, mcu) for each Huffman symbol, sink.raw(component, bits,
// mcu) for bits sent as they are, sink.restart() where a restart marker
// goes (every `interval` MCUs of the scan, none when 0): there the open
// end-of-band run (and its correction bits) is sent and the DC
// predictions start again from 0, as libjpeg does.
template <typename Sink>
class ScanWalk {
public:
    ScanWalk(const ScanPlan& scan, const std::vector<ScanComponent>& frame, Sink& sink, int interval = 0)
        : scan_(scan), frame_(frame), sink_(sink), last_(frame.size(), 0), interval_(interval) {}

    void run() {
        if (scan_.components.size() == 1) {
            // One component: its own blocks in raster order, no completion;
            // each block an MCU of the scan.
            const int k = scan_.components[0];
            const ScanComponent& c = scanComponentOf(frame_, k);
            const Grid& g = c.coded->grid;
            for (int by = 0; by < g.blocksY; ++by)
                for (int bx = 0; bx < g.blocksX; ++bx) {
                    nextMcu();
                    block(k, bx, by, frameMcuOf(c, bx, by));
                }
        } else {
            // Interleaved (DC or sequential scans): the frame's MCUs, each
            // component's h x v blocks in each; those past its grid are
            // completion blocks, whose DC repeats the one before them.
            const Component& layout = frame_[0].layout;
            for (int y = 0; y < layout.mcusY; ++y)
                for (int x = 0; x < layout.mcusX; ++x) {
                    const std::size_t mcu = static_cast<std::size_t>(y) * static_cast<std::size_t>(layout.mcusX) + x;
                    nextMcu();
                    for (int k : scan_.components) {
                        const ScanComponent& c = scanComponentOf(frame_, k);
                        for (int dy = 0; dy < c.layout.v; ++dy)
                            for (int dx = 0; dx < c.layout.h; ++dx) {
                                const int bx = x * c.layout.h + dx, by = y * c.layout.v + dy;
                                if (bx < c.coded->grid.blocksX && by < c.coded->grid.blocksY)
                                    block(k, bx, by, mcu);
                                else
                                    completion(k, mcu);
                            }
                    }
                }
        }
        sendRun(lastMcu_);  // the run still open at the end of the scan
    }

private:
    // Before each MCU of the scan: a restart marker before every
    // interval-th but the first.
    void nextMcu() {
        if (interval_ != 0 && mcus_ != 0 && mcus_ % static_cast<std::uint64_t>(interval_) == 0) {
            sendRun(lastMcu_);
            std::fill(last_.begin(), last_.end(), 0);
            sink_.restart();
        }
        ++mcus_;
    }

    bool dcScan() const { return scan_.ss == 0 && scan_.se == 0; }
    bool sequential() const { return scan_.ss == 0 && scan_.se == 63 && scan_.ah == 0 && scan_.al == 0; }
    int classOf(int k) const { return scanComponentOf(frame_, k).tableClass; }

    void block(int k, int bx, int by, std::size_t mcu) {
        lastMcu_ = mcu;
        const ScanComponent& c = scanComponentOf(frame_, k);
        const std::int16_t* q = &c.coded->coeffs[(static_cast<std::size_t>(by) * c.coded->grid.blocksX + bx) * 64];
        const int stored = q[0] - c.shift;  // the DC as the file holds it, level-shifted
        if (sequential()) {
            dcFirst(k, stored, mcu);
            forEachAcSymbol(q, [&](int run, int size, int, int) {
                sink_.symbol(k, classOf(k), false, run << 4 | size, size, mcu);
            });
        } else if (dcScan()) {
            if (scan_.ah == 0)
                dcFirst(k, stored, mcu);
            else
                sink_.raw(k, 1, mcu);  // the DC's bit al
        } else if (scan_.ah == 0) {
            acFirst(q, k, mcu);
        } else {
            acRefine(q, k, mcu);
        }
    }

    void completion(int k, std::size_t mcu) {
        lastMcu_ = mcu;
        if (sequential()) {
            sink_.symbol(k, classOf(k), true, 0, 0, mcu);  // a DC difference of 0
            sink_.symbol(k, classOf(k), false, 0x00, 0, mcu);  // EOB
        } else if (scan_.ah == 0) {
            sink_.symbol(k, classOf(k), true, 0, 0, mcu);
        } else {
            sink_.raw(k, 1, mcu);
        }
    }

    // The DC's difference from the component's previous DC in this scan,
    // after the point transform: (stored >> al) - previous.
    void dcFirst(int k, int stored, std::size_t mcu) {
        const int value = stored >> scan_.al;  // arithmetic shift (C++20): floor(stored / 2^al)
        const int size = sizeOf(value - last_[static_cast<std::size_t>(k)]);
        last_[static_cast<std::size_t>(k)] = value;
        sink_.symbol(k, classOf(k), true, size, size, mcu);
    }

    // The end-of-band run open, sent as EOBn (n = floor(log2 run)) and n
    // bits, at the block being coded.
    void sendRun(std::size_t mcu) {
        if (run_ == 0) return;
        const int n = sizeOf(run_) - 1;
        sink_.symbol(runComponent_, runClass_, false, n << 4, n, mcu);
        run_ = 0;
        pending_ = 0;
    }

    // A first AC scan: each coefficient ss..se as |c| >> al (sign kept), in
    // run/size symbols; a block whose rest is zero joins the run.
    void acFirst(const std::int16_t* q, int k, std::size_t mcu) {
        const int cls = classOf(k);
        runClass_ = cls;
        runComponent_ = k;
        int zeros = 0;
        for (int i = scan_.ss; i <= scan_.se; ++i) {
            const int magnitude = std::abs(int{q[zigzag[static_cast<std::size_t>(i)]]}) >> scan_.al;
            if (magnitude == 0) {
                ++zeros;
                continue;
            }
            sendRun(mcu);
            for (; zeros > 15; zeros -= 16) sink_.symbol(k, cls, false, 0xF0, 0, mcu);  // ZRL
            const int size = sizeOf(magnitude);
            sink_.symbol(k, cls, false, zeros << 4 | size, size, mcu);
            zeros = 0;
        }
        if (zeros > 0 && ++run_ == 0x7FFF) sendRun(mcu);
    }

    // A refinement AC scan (T.81 figure G.7): a coefficient that becomes
    // non-zero at bit al is a run/1 symbol and its sign; one already
    // non-zero sends its bit al as a correction bit, which goes out with
    // the next symbol (or with the run it joins).
    void acRefine(const std::int16_t* q, int k, std::size_t mcu) {
        const int cls = classOf(k);
        runClass_ = cls;
        runComponent_ = k;
        int magnitude[64];
        int lastNew = 0;  // the last position that becomes non-zero (0: none)
        for (int i = scan_.ss; i <= scan_.se; ++i) {
            magnitude[i] = std::abs(int{q[zigzag[static_cast<std::size_t>(i)]]}) >> scan_.al;
            if (magnitude[i] == 1) lastNew = i;
        }
        int zeros = 0, corrections = 0;
        for (int i = scan_.ss; i <= scan_.se; ++i) {
            if (magnitude[i] == 0) {
                ++zeros;
                continue;
            }
            // ZRLs only before a newly non-zero coefficient; after the last
            // one the zeros are left to the end of band.
            while (zeros > 15 && i <= lastNew) {
                sendRun(mcu);
                sink_.symbol(k, cls, false, 0xF0, 0, mcu);
                zeros -= 16;
                corrections = 0;  // sent after the ZRL
            }
            if (magnitude[i] > 1) {
                ++corrections;
                sink_.raw(k, 1, mcu);
                continue;
            }
            sendRun(mcu);
            sink_.symbol(k, cls, false, zeros << 4 | 1, 1, mcu);
            corrections = 0;  // sent after the sign
            zeros = 0;
        }
        if (zeros > 0 || corrections > 0) {
            ++run_;
            pending_ += corrections;
            // libjpeg sends the run before its buffer of 1000 correction
            // bits could overflow with the next block's 63: above 937.
            if (run_ == 0x7FFF || pending_ > 937) sendRun(mcu);
        }
    }

    const ScanPlan& scan_;
    const std::vector<ScanComponent>& frame_;
    Sink& sink_;
    std::vector<int> last_;  // each component's previous DC in the scan
    int run_ = 0;            // blocks in the open end-of-band run
    int runClass_ = 0, runComponent_ = 0;
    int pending_ = 0;        // correction bits waiting for the run
    std::size_t lastMcu_ = 0;
    int interval_ = 0;        // MCUs per restart interval; 0: none
    std::uint64_t mcus_ = 0;  // MCUs of the scan begun
};

struct Counter {
    ScanCounts& out;
    void symbol(int, int cls, bool dc, int symbol, int extra, std::size_t) {
        SymbolCounts& c = out.counts[cls];
        ++(dc ? c.dc[static_cast<std::size_t>(symbol)] : c.ac[static_cast<std::size_t>(symbol)]);
        c.extra += static_cast<std::uint64_t>(extra);
    }
    void raw(int, int bits, std::size_t) { out.rawBits += static_cast<std::uint64_t>(bits); }
    void restart() {}
};

// The bits of each MCU and of each component.
struct BitsAdder {
    const ScanTables& tables;
    std::vector<std::uint64_t>& mcus;
    std::vector<std::uint64_t>& components;
    void symbol(int k, int cls, bool dc, int symbol, int extra, std::size_t mcu) {
        const HuffCode& code = (dc ? tables.dc[cls] : tables.ac[cls])[static_cast<std::size_t>(symbol)];
        raw(k, code.length + extra, mcu);
    }
    void raw(int k, int n, std::size_t mcu) {
        mcus[mcu] += static_cast<std::uint64_t>(n);
        components[static_cast<std::size_t>(k)] += static_cast<std::uint64_t>(n);
    }
    void restart() {}
};

// A scan's bytes with restart markers: each interval's bits padded to a
// whole byte (with 1 bits), and 2 bytes for each marker between them.
struct IntervalBytes {
    const ScanTables& tables;
    std::uint64_t bits = 0, bytes = 0, markers = 0, padding = 0;
    void symbol(int k, int cls, bool dc, int symbol, int extra, std::size_t mcu) {
        const HuffCode& code = (dc ? tables.dc[cls] : tables.ac[cls])[static_cast<std::size_t>(symbol)];
        raw(k, code.length + extra, mcu);
    }
    void raw(int, int n, std::size_t) { bits += static_cast<std::uint64_t>(n); }
    void endInterval() {
        bytes += (bits + 7) / 8;
        padding += (8 - bits % 8) % 8;
        bits = 0;
    }
    void restart() {
        endInterval();
        bytes += 2;
        ++markers;
    }
};

}  // namespace

std::vector<ScanPlan> defaultProgression(int components) {
    if (components == 1)
        return {{{0}, 0, 0, 0, 1}, {{0}, 1, 5, 0, 2}, {{0}, 6, 63, 0, 2},
                {{0}, 1, 63, 2, 1}, {{0}, 0, 0, 1, 0}, {{0}, 1, 63, 1, 0}};
    return {{{0, 1, 2}, 0, 0, 0, 1}, {{0}, 1, 5, 0, 2},     {{2}, 1, 63, 0, 1},   {{1}, 1, 63, 0, 1},
            {{0}, 6, 63, 0, 2},      {{0}, 1, 63, 2, 1},    {{0, 1, 2}, 0, 0, 1, 0}, {{2}, 1, 63, 1, 0},
            {{1}, 1, 63, 1, 0},      {{0}, 1, 63, 1, 0}};
}

bool isProgressive(const std::vector<ScanPlan>& scans) {
    return !scans.empty() && (scans[0].ss != 0 || scans[0].se != 63);
}

std::optional<Said> scriptProblem(const std::vector<ScanPlan>& scans, int components) {
    if (scans.empty()) return said(Say::scriptNoScan);
    const bool progressive = isProgressive(scans);
    std::vector<std::array<int, 64>> last(static_cast<std::size_t>(components));
    for (auto& l : last) l.fill(-1);
    std::vector<bool> sent(static_cast<std::size_t>(components), false);
    for (std::size_t n = 0; n < scans.size(); ++n) {
        const ScanPlan& s = scans[n];
        auto at = [n](Said why) { return said(Say::scanAt, n + 1, std::move(why)); };
        if (s.components.empty() || s.components.size() > 4) return at(said(Say::scriptComponentCount));
        for (std::size_t i = 0; i < s.components.size(); ++i) {
            const int k = s.components[i];
            if (k < 0 || k >= components)
                return at(components == 1 ? said(Say::scriptNoComponentOne, k)
                                          : said(Say::scriptNoComponent, k, components, components - 1));
            if (i > 0 && k <= s.components[i - 1]) return at(said(Say::scriptComponentOrder));
        }
        if (!progressive) {
            if (s.ss != 0 || s.se != 63 || s.ah != 0 || s.al != 0) return at(said(Say::scriptSequentialBands));
            for (int k : s.components) {
                if (sent[static_cast<std::size_t>(k)]) return at(said(Say::scriptComponentSent, k));
                sent[static_cast<std::size_t>(k)] = true;
            }
            continue;
        }
        if (s.ss < 0 || s.ss > 63 || s.se < s.ss || s.se > 63) return at(said(Say::scriptBand));
        if (s.ah < 0 || s.ah > 10 || s.al < 0 || s.al > 10) return at(said(Say::scriptBits));
        if (s.ss == 0 && s.se != 0) return at(said(Say::scriptDcApart));
        if (s.ss != 0 && s.components.size() != 1) return at(said(Say::scriptAcAlone));
        for (int k : s.components) {
            std::array<int, 64>& bits = last[static_cast<std::size_t>(k)];
            if (s.ss != 0 && bits[0] < 0) return at(said(Say::scriptAcBeforeDc, k));
            for (int i = s.ss; i <= s.se; ++i) {
                const int before = bits[static_cast<std::size_t>(i)];
                if (before < 0 ? s.ah != 0 : s.ah != before || s.al != s.ah - 1)
                    return at(before < 0 ? said(Say::scriptNotSentYet, i, k) : said(Say::scriptSentTo, i, k, before));
                bits[static_cast<std::size_t>(i)] = s.al;
            }
        }
    }
    for (int k = 0; k < components; ++k)
        if (progressive ? last[static_cast<std::size_t>(k)][0] < 0 : !sent[static_cast<std::size_t>(k)])
            return said(progressive ? Say::scriptNoDc : Say::scriptNotSent, k);
    return std::nullopt;
}

ScanCounts countScan(const ScanPlan& scan, const std::vector<ScanComponent>& frame, int interval) {
    ScanCounts out;
    Counter counter{out};
    ScanWalk<Counter>(scan, frame, counter, interval).run();
    const bool sequential = scan.ss == 0 && scan.se == 63;
    for (int k : scan.components) {
        const int cls = frame[static_cast<std::size_t>(k)].tableClass;
        if (scan.ah == 0 && scan.ss == 0) out.usesDc[cls] = true;
        if (scan.ss != 0 || sequential) out.usesAc[cls] = true;
    }
    return out;
}

ScanTables scanTables(const ScanCounts& counts, bool typical) {
    ScanTables t;
    for (int c = 0; c < 2; ++c) {
        const Tables cls = c == 0 ? Tables::luminance : Tables::chrominance;
        if (counts.usesDc[c])
            t.dc[c] = typical ? dcCodes(cls) : optimalTable(counts.counts[c].dc.data(), 16).codes();
        if (counts.usesAc[c]) t.ac[c] = typical ? acCodes(cls) : optimalTable(counts.counts[c].ac.data(), 256).codes();
    }
    return t;
}

std::uint64_t scanBits(const ScanCounts& counts, const ScanTables& tables) {
    std::uint64_t bits = counts.rawBits;
    for (int c = 0; c < 2; ++c) bits += counts.counts[c].bitsWith(tables.dc[c], tables.ac[c]);
    return bits;
}

void addScanBits(const ScanPlan& scan, const std::vector<ScanComponent>& frame, const ScanTables& tables,
                 std::vector<std::uint64_t>& mcuBits, std::vector<std::uint64_t>& componentBits, int interval) {
    BitsAdder adder{tables, mcuBits, componentBits};
    ScanWalk<BitsAdder>(scan, frame, adder, interval).run();
}

int scanRestart(const ScanPlan& scan, const std::vector<ScanComponent>& frame, const Restart& restart) {
    if (restart.count == 0) return 0;
    // MCUs a row: a lone component's blocks across, else the frame's MCUs.
    const ScanComponent& first = frame[static_cast<std::size_t>(scan.components[0])];
    const int perRow = scan.components.size() == 1 || first.layout.mcusX == 0 ? first.coded->grid.blocksX : first.layout.mcusX;
    return restartMcus(restart, perRow);
}

RestartBytes scanRestartBytes(const ScanPlan& scan, const std::vector<ScanComponent>& frame, const ScanTables& tables,
                              int interval) {
    IntervalBytes sink{tables};
    ScanWalk<IntervalBytes>(scan, frame, sink, interval).run();
    sink.endInterval();
    return {sink.bytes, sink.markers, sink.padding};
}

Picture planeAfter(const ScanComponent& c, const Block& quant, const std::array<int, 64>& knownAl, int threads) {
    const Coded& coded = *c.coded;
    Picture plane;
    plane.width = coded.rebuilt.width;
    plane.height = coded.rebuilt.height;
    plane.pixels.resize(static_cast<std::size_t>(plane.width) * static_cast<std::size_t>(plane.height));
    const Grid& g = coded.grid;
    const KnownBits bits(knownAl);
    parallelFor(static_cast<std::size_t>(g.blocksY), threads, [&](std::size_t by) {
        for (int bx = 0; bx < g.blocksX; ++bx) {
            std::int16_t known[64];
            knownCoefficients(&coded.coeffs[(by * g.blocksX + bx) * 64], c.shift, bits, known);
            // The known terms not 0, u-major: the inverse from them alone.
            std::uint8_t at[64];
            std::int32_t values[64];
            int terms = 0;
            for (int u = 0; u < 8; ++u)
                for (int v = 0; v < 8; ++v) {
                    at[terms] = static_cast<std::uint8_t>(v * 8 + u);
                    values[terms] = known[v * 8 + u];
                    terms += known[v * 8 + u] != 0;
                }
            std::uint8_t back[64];
            sparseDCTquant2pix(terms, at, values, quant, back);
            const int w = std::min(8, plane.width - bx * 8), h = std::min(8, plane.height - static_cast<int>(by) * 8);
            for (int y = 0; y < h; ++y)
                std::copy_n(&back[y * 8], w, &plane.pixels[(by * 8 + y) * static_cast<std::size_t>(plane.width) + bx * 8]);
        }
    });
    return plane;
}

std::vector<std::array<int, 64>> knownAfter(const std::vector<ScanPlan>& scans, std::size_t count, int components) {
    std::vector<std::array<int, 64>> known(static_cast<std::size_t>(components));
    for (auto& k : known) k.fill(-1);
    for (std::size_t n = 0; n < count && n < scans.size(); ++n)
        for (int k : scans[n].components)
            for (int i = scans[n].ss; i <= scans[n].se; ++i)
                known[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)] = scans[n].al;
    return known;
}

KnownBits::KnownBits(const std::array<int, 64>& knownAl) : dcAl(knownAl[0]) {
    for (std::size_t i = 1; i < 64; ++i) {
        const int al = knownAl[i];
        mask[static_cast<std::size_t>(zigzag[i])] = al < 0 ? 0 : ~((1 << al) - 1);
    }
}

void knownCoefficients(const std::int16_t coeffs[64], int shift, const KnownBits& known, std::int16_t out[64]) {
    // The stored DC, its low al bits not yet known: (stored >> al) << al.
    const int al = known.dcAl;
    const int stored = al < 0 ? 0 : ((coeffs[0] - shift) >> al) * (1 << al);
    // An AC coefficient's magnitude with its bits below al cleared,
    // (|v| >> al) << al = |v| & ~(2^al - 1), its sign kept (in lanes).
    for (std::size_t at = 0; at < 64; ++at) {
        const int v = coeffs[at], magnitude = std::abs(v) & known.mask[at];
        out[at] = static_cast<std::int16_t>(v < 0 ? -magnitude : magnitude);
    }
    out[0] = static_cast<std::int16_t>(stored + shift);
}
