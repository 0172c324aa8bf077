// A JPEG file's scans re-derived with the suite's coder, and one stored
// block walked (stored.h); libjpeg reads the coefficients, this counts.
#include "stored.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "codec.h"
#include "entropy.h"
#include "failure.h"
#include "jpegfile.h"
#include "storedscans.h"
#include "text.h"

namespace {

using Codes = std::array<HuffCode, 256>;

// The file's Huffman codes as the scans find them: each DHT replaces the
// one of its class and id; a file that redefines a table between scans is
// taken with the last definition (libjpeg writes each once, before the scan).
// The codes of the tables in force at a scan: the last of each class and
// slot defined before it.
std::array<std::array<std::optional<Codes>, 4>, 2> fileCodes(const JpegInspection& j, const JpegScan& scan) {
    std::array<std::array<std::optional<Codes>, 4>, 2> codes;
    for (std::size_t k = 0; k < scan.huffmanBefore && k < j.huffman.size(); ++k) {
        const JpegHuffTable& h = j.huffman[k];
        std::uint8_t counts[16];
        for (int k = 0; k < 16; ++k) counts[k] = static_cast<std::uint8_t>(h.counts[k]);
        if (h.id < 4) codes[h.ac ? 1 : 0][static_cast<std::size_t>(h.id)] = huffmanCodes(counts, h.symbols.data());
    }
    return codes;
}

// One component of a sequential scan: its plane in the frame (index f),
// its codes, and its DC prediction as the scan goes.
struct ScanPart {
    std::size_t f = 0;
    const JpegPlane* plane = nullptr;
    const Codes* dc = nullptr;
    const Codes* ac = nullptr;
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
        if (f == j.components.size() || f >= file.planes.size() || dcIndex > 3 || acIndex > 3 || !codes[0][dcIndex] ||
            !codes[1][acIndex])
            return {};
        parts.push_back({f, &file.planes[f], &*codes[0][dcIndex], &*codes[1][acIndex]});
    }
    return parts;
}

// The MCUs of an interleaved scan across and down: the frame in tiles of
// 8 hmax x 8 vmax pixels.
std::pair<int, int> mcuGrid(const JpegInspection& j) {
    const auto [hmax, vmax] = largestSampling(j);
    const Grid g = mcuGridOf(j.width, j.height, hmax, vmax);
    return {g.blocksX, g.blocksY};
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
    auto mcuDone = [&](bool last) {
        if (last || (j.restartInterval != 0 && ++mcusInInterval == static_cast<std::uint64_t>(j.restartInterval))) {
            interval(last);
            mcusInInterval = 0;
            for (ScanPart& p : parts) p.previous = 0;
        }
    };
    auto visit = [&](ScanPart& p, int bx, int by, std::size_t mcu) {
        block(p, bx, by, mcu);
        p.previous = p.plane->coeffs[(static_cast<std::size_t>(by) * p.plane->blocksX + bx) * 64];
    };
    // A lone component: its own blocks in raster order, one block an MCU.
    const bool lone = parts.size() == 1;
    const auto [mcusX, mcusY] = lone ? std::pair{parts[0].plane->realX, parts[0].plane->realY} : mcuGrid(j);
    std::vector<int> h, v;
    for (const ScanPart& p : parts) {
        h.push_back(lone ? 1 : p.plane->h);
        v.push_back(lone ? 1 : p.plane->v);
    }
    const std::size_t last = static_cast<std::size_t>(mcusX) * static_cast<std::size_t>(mcusY) - 1;
    forEachMcuBlock(
        mcusX, mcusY, h.data(), v.data(), static_cast<int>(parts.size()),
        [&](int k, int bx, int by, std::size_t mcu) { visit(parts[static_cast<std::size_t>(k)], bx, by, mcu); },
        [&](std::size_t mcu) { mcuDone(mcu == last); });
}

bool sequentialHuffman(const JpegInspection& j) {
    return j.coding == JpegCoding::huffman && (j.process == JpegProcess::baseline || j.process == JpegProcess::extended);
}

// The count of a sequential file's scans as the walk reads them: each
// block coded again with the tables in force at its scan (its DC
// difference and AC terms, as the suite codes them), each restart
// interval padded to a byte; the file holds together when every scan's
// count is its coded bytes. A table missing fails the count. The bits of
// each MCU are kept for a file of one scan.
class Recount : public ScanBlockSink {
public:
    explicit Recount(const JpegInspection& j) : j_(j) {}
    void scanStart(std::size_t s, std::size_t mcus, std::size_t intervals) override {
        const JpegScan& scan = j_.scans[s];
        codes_ = fileCodes(j_, scan);
        dc_.clear();
        ac_.clear();
        for (std::size_t k = 0; k < scan.components.size(); ++k) {
            const auto d = static_cast<std::size_t>(scan.dcTables[k]), a = static_cast<std::size_t>(scan.acTables[k]);
            if (d > 3 || a > 3 || !codes_[0][d] || !codes_[1][a]) {
                broken_ = true;
                match = false;
                return;
            }
            dc_.push_back(&*codes_[0][d]);
            ac_.push_back(&*codes_[1][a]);
        }
        oneCodeEach_ = true;
        for (std::size_t k = 0; k < scan.huffmanBefore && k < j_.huffman.size(); ++k) {
            std::vector<std::uint8_t> symbols = j_.huffman[k].symbols;
            std::sort(symbols.begin(), symbols.end());
            if (std::adjacent_find(symbols.begin(), symbols.end()) != symbols.end()) oneCodeEach_ = false;
        }
        intervalBits_.assign(intervals, 0);
        missing_ = false;
        collect_ = j_.scans.size() == 1;
        if (collect_) mcuBits.assign(mcus, 0);
    }
    // From any thread, an interval's blocks from one: each interval's bits
    // and each MCU's are their own.
    void block(std::size_t k, int, int, std::size_t m, std::size_t interval, const std::int16_t* b,
               std::uint64_t canonicalBits, int predicted) override {
        if (broken_) return;
        // A block read as the suite codes it: its bits are those it took,
        // with tables in which each symbol has one code.
        std::uint64_t cost = canonicalBits;
        if (cost == 0 || !oneCodeEach_) {
            bool missing = false;
            const auto size = static_cast<std::size_t>(sizeOf(b[0] - predicted));
            if ((*dc_[k])[size].length == 0) missing = true;
            cost = (*dc_[k])[size].length + size + acBitsWith(b, *ac_[k], &missing);
            if (missing) missing_ = true;
        }
        intervalBits_[interval] += cost;
        if (collect_) mcuBits[m] += cost;
    }
    // Each restart interval padded to a byte.
    void scanEnd(std::size_t s) override {
        if (broken_) return;
        std::uint64_t counted = 0;
        for (std::uint64_t bits : intervalBits_) {
            counted += (bits + 7) / 8;
            bits_ += bits;
        }
        match = match && !missing_ && counted == j_.scans[s].bytes;
    }
    // The bits of every scan, padding left out, as coded again.
    std::uint64_t bits() const { return bits_; }
    void restartWalk() override {
        match = true;
        bits_ = 0;
        broken_ = false;
        mcuBits.clear();
    }
    bool anyOrder() const override { return true; }

    bool match = true;
    std::vector<std::uint64_t> mcuBits;

private:
    const JpegInspection& j_;
    std::array<std::array<std::optional<Codes>, 4>, 2> codes_;
    std::vector<const Codes*> dc_, ac_;
    std::vector<std::uint64_t> intervalBits_;
    std::atomic<bool> missing_{false};
    bool broken_ = false, collect_ = false, oneCodeEach_ = true;
    std::uint64_t bits_ = 0;
};

}  // namespace

void checkBits(JpegInspection& j, const std::string& bytes, std::uint64_t pixelLimit, const Progress* progress) {
    j.bitsMatch.reset();
    j.bitsDifference.reset();
    j.mcuBits.clear();
    j.bitsUnchecked.reset();
    j.scansReadWhole = false;
    if (j.coding != JpegCoding::huffman) {
        j.bitsUnchecked = said(Say::uncheckedArithmetic);
        return;
    }
    if (j.process == JpegProcess::lossless) {
        j.bitsUnchecked = said(Say::uncheckedLossless);
        return;
    }
    // Samples of another precision than 8 bits (12): read, not coded again.
    const bool twelve = j.precision != 8;
    if (static_cast<std::uint64_t>(j.width) * static_cast<std::uint64_t>(j.height) > pixelLimit) {
        j.bitsUnchecked = said(Say::uncheckedPixels, groupedInt(pixelLimit));
        return;
    }
    try {
        checkScanWork(j, "");
    } catch (const Failure& f) {
        j.bitsUnchecked = withoutName(f.said);  // "N passes ... sont refusées"
        return;  // too many scans or blocks to read back
    }
    // Every scan read as stored: a progressive file's symbols are those
    // the suite's coder sends but where the walk notes the file chose
    // otherwise (its end-of-band runs, ZRLs before an end); a sequential
    // file's blocks are coded again as they are read, with the file's
    // tables, and its bits proved by that count. A scan that does not
    // decode is refused, except in a file of one sequential scan, whose
    // fault libjpeg then names (the engine asks it beside this walk).
    Recount recount(j);
    const bool sequential = sequentialHuffman(j) && !twelve;
    StoredWalk walk;
    try {
        walk = walkStoredScans(j, bytes, -1, -1, -1, progress, sequential ? &recount : nullptr);
    } catch (const Failure&) {
        if (!sequential || j.scans.size() > 1) throw;
        j.bitsMatch = false;
        return;
    }
    j.mcusX = walk.mcusX;
    j.mcuW = walk.mcuW;
    j.mcuH = walk.mcuH;
    bool whole = walk.scanBytes.size() == j.scans.size();
    for (std::size_t s = 0; whole && s < j.scans.size(); ++s) whole = walk.scanBytes[s] == j.scans[s].bytes;
    j.scansReadWhole = whole;
    if (twelve) {  // read, not coded again: the bits' match is not known
        j.mcuBits = walk.mcuBits;
        j.bitsUnchecked = said(Say::uncheckedPrecision, j.precision);
        return;
    }
    if (!sequential) {
        // A progressive scan's symbols follow from its coefficients but
        // where the coder chooses (its end-of-band runs, ZRLs before an
        // end of band): the walk notes where the file chose otherwise. The
        // same symbols under the same codes, read to each scan's end and
        // padded with ones, are the same bytes.
        j.mcuBits = std::move(walk.mcuBits);
        j.bitsMatch = whole && walk.paddingOnes && !walk.difference;
    } else {
        // The bits map: of one scan, its blocks as coded again; of several, as read.
        j.mcuBits = j.scans.size() == 1 ? std::move(recount.mcuBits) : std::move(walk.mcuBits);
        // The same bytes: the same count of the scans' bits as coded again
        // (the symbols of a block coded as the suite codes it are the fewest
        // any coding of its coefficients with those tables takes: another
        // coding, ZRLs before an EOB, say, takes more bits, though perhaps not
        // more bytes), and the padding of ones the suite's coder writes.
        j.bitsMatch = recount.match && recount.bits() == walk.dataBits && walk.paddingOnes;
    }
    if (j.bitsMatch == false && walk.difference) {
        // The byte of a block's part of its scan: the block walked again
        // bit by bit (the whole file's walk knows no file positions).
        JpegCodingDifference d = *walk.difference;
        if (d.kind != JpegRecoding::padding) {
            const StoredWalk at = walkStoredScans(j, bytes, static_cast<int>(d.component), d.bx, d.by, progress);
            for (const StoredScanPart& part : at.block)
                if (part.scan == d.scan) d.offset = part.fileBitFrom / 8;
        }
        j.bitsDifference = d;
    }
}

std::uint64_t StoredFileIndex::bytes() const {
    std::uint64_t n = sizeof(*this) + walk.bytes();
    for (const JpegPlane& p : file.planes) n += sizeof(p) + p.coeffs.size() * sizeof(p.coeffs[0]);
    return n;
}

StoredBlock storedBlock(const JpegInspection& j, const std::string& bytes, int component, int bx, int by,
                        std::uint64_t pixelLimit, const Progress* progress, const StoredFileIndex* from,
                        StoredFileIndex* fill) {
    // The option names the component by its place (Y, Cb, Cr, K); the walk
    // by the file's own colour space (componentName).
    static const char* const places[] = {"Y", "Cb", "Cr", "K"};
    auto nameOf = [&j](int c) {
        const std::string name = componentName(j, c);
        return name.empty() ? std::string("Y") : name;
    };
    if (component < 0 || static_cast<std::size_t>(component) >= j.components.size())
        throw Failure(usageStatus, said(j.components.size() == 1 ? Say::fileHasOneComponent : Say::fileHasComponents,
                                        component >= 0 && component < 4 ? places[component] : "?", j.components.size()));
    if (static_cast<std::uint64_t>(j.width) * static_cast<std::uint64_t>(j.height) > pixelLimit)
        throw Failure(failureStatus, said(Say::explainPixels, groupedInt(pixelLimit)));
    checkScanWork(j, "--explain");
    // The coefficients as libjpeg reads them; of 12-bit samples, which
    // Debian's libjpeg does not read, as the suite's walk reads them.
    JpegContents decoded;
    if (from != nullptr) {
        // read as the index's walk read them
    } else if (j.precision == 8) {
        decoded = decodeJpegCoefficients(bytes);
    } else {
        if (j.coding != JpegCoding::huffman || j.process == JpegProcess::lossless)
            throw Failure(failureStatus, said(Say::explainPrecision, j.precision));
        decoded.planes = walkStoredScans(j, bytes, -1, -1, -1, progress, nullptr, true).planes;
    }
    if (fill != nullptr && from == nullptr) fill->file = std::move(decoded);
    const JpegContents& file = from != nullptr ? from->file : fill != nullptr ? fill->file : decoded;
    const StoredWalkIndex* walkFrom = from != nullptr ? &from->walk : nullptr;
    StoredWalkIndex* walkFill = from == nullptr && fill != nullptr ? &fill->walk : nullptr;
    const auto k = static_cast<std::size_t>(component);
    if (k >= file.planes.size()) throw Failure(failureStatus, said(Say::explainComponent));
    const JpegPlane& plane = file.planes[k];
    if (bx >= plane.realX || by >= plane.realY)
        throw Failure(usageStatus, said(Say::outsideComponent, std::to_string(bx), std::to_string(by), nameOf(component), plane.realX, plane.realY, plane.realX - 1,
                                        plane.realY - 1));
    StoredBlock w;
    w.component = component;
    w.name = componentName(j, component);
    w.componentId = j.components[k].id;
    w.table = j.components[k].table;
    w.bx = bx;
    w.by = by;
    w.blocksX = plane.realX;
    w.blocksY = plane.realY;
    w.steps = plane.quant;
    const std::int16_t* coeffs = &plane.coeffs[(static_cast<std::size_t>(by) * plane.blocksX + bx) * 64];
    for (int i = 0; i < 64; ++i) w.coeffs[i] = coeffs[i];
    if (j.process == JpegProcess::progressive && j.coding == JpegCoding::huffman) {
        w.parts = walkStoredScans(j, bytes, component, bx, by, progress, nullptr, false, walkFrom, walkFill).block;
        for (const StoredScanPart& p : w.parts) w.bits += static_cast<int>(p.bits);
        w.walked = true;
        return w;
    }
    if (!sequentialHuffman(j)) {
        w.otherCoding = true;
        return w;
    }
    for (std::size_t n = 0; n < j.scans.size(); ++n) {
        const JpegScan& scan = j.scans[n];
        if (std::find(scan.components.begin(), scan.components.end(), w.componentId) == scan.components.end()) continue;
        const auto codes = fileCodes(j, scan);
        std::vector<ScanPart> parts = scanParts(j, file, scan, codes);
        if (parts.empty()) {
            w.why = said(Say::storedTableMissing);
            return w;
        }
        w.scan = n;
        w.scanComponents = scan.components;
        std::size_t rank = 0;
        bool fresh = true;  // no block of the component yet since the start or a restart
        forEachScanBlock(
            j, parts,
            [&](const ScanPart& p, int x, int y, std::size_t mcu) {
                if (p.f != k) return;
                if (x == bx && y == by) {
                    w.mcu = mcu;
                    w.inMcu = parts.size() == 1 ? 0 : (y % p.plane->v) * p.plane->h + x % p.plane->h;
                    w.perMcu = parts.size() == 1 ? 1 : p.plane->h * p.plane->v;
                    w.rank = rank;
                    w.previous = p.previous;
                    w.afterRestart = fresh && rank != 0;
                    const std::size_t f = std::find(scan.components.begin(), scan.components.end(), w.componentId) -
                                          scan.components.begin();
                    w.dcTable = scan.dcTables[f];
                    w.acTable = scan.acTables[f];
                    w.symbols = blockSymbolsWith(coeffs, coeffs[0] - p.previous, *p.dc, *p.ac);
                }
                ++rank;
                fresh = false;
            },
            [&](bool) { fresh = true; });
        const auto [mcusX, mcusY] = parts.size() == 1 ? std::pair{plane.realX, plane.realY} : mcuGrid(j);
        w.mcus = static_cast<std::size_t>(mcusX) * static_cast<std::size_t>(mcusY);
        for (const Symbol& sym : w.symbols) {
            if (sym.code.length == 0) w.why = said(Say::storedNoCode);
            w.bits += sym.bits();
        }
        if (!w.why) w.walked = true;
        // The file's own bits read back, for where the block lies in it;
        // none when the file does not read back whole.
        try {
            StoredWalk read = walkStoredScans(j, bytes, component, bx, by, progress, nullptr, false, walkFrom, walkFill);
            if (read.block.size() == 1 && read.block[0].bits == static_cast<std::uint64_t>(w.bits)) {
                w.fileBits = {read.block[0].fileBitFrom, read.block[0].fileBitTo};
            } else if (read.block.size() == 1 && w.walked) {
                // The file codes the block otherwise than the suite would
                // (ZRLs before its EOB, say): its symbols are the ones it
                // stores, as read, and the suite's count is kept beside.
                w.recodedBits = w.bits;
                w.bits = static_cast<int>(read.block[0].bits);
                w.fileBits = {read.block[0].fileBitFrom, read.block[0].fileBitTo};
                w.symbols.clear();
                for (const StoredSymbol& s : read.block[0].symbols) {
                    Symbol sym;
                    sym.dc = s.kind == "DC";
                    sym.run = s.run;
                    sym.size = s.size;
                    sym.value = s.value;
                    sym.position = s.kind == "EOB" ? 64 : s.position;
                    sym.code = s.code;
                    sym.extra = s.extra;
                    w.symbols.push_back(sym);
                }
            }
        } catch (const Failure&) {
        }
        return w;
    }
    w.why = said(Say::storedNoScan);
    return w;
}
