// A Huffman file's scans read as a decoder reads them (storedscans.h).
#include "storedscans.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include "codec.h"
#include "failure.h"

namespace {

// The natural index of zig-zag place k, as libjpeg's decoder has it: past
// 63 (a run that overruns the band in damaged data, which libjpeg reads
// without a word), the last coefficient. A coefficient past the scan's band
// but within 63 lands where its place says, as in libjpeg.
std::size_t naturalAt(int k) {
    return k < 64 ? static_cast<std::size_t>(zigzag[static_cast<std::size_t>(k)]) : 63;
}

// naturalAt for zig-zag places 0 to 78 (63 and a run of 15), as a table
// (made once used: zigzag is another file's, not yet made when this
// file's statics are).
const std::array<std::uint8_t, 79>& naturalPastTable() {
    static const std::array<std::uint8_t, 79> table = [] {
        std::array<std::uint8_t, 79> t{};
        for (std::size_t k = 0; k < t.size(); ++k) t[k] = static_cast<std::uint8_t>(naturalAt(static_cast<int>(k)));
        return t;
    }();
    return table;
}

// A value of `size` bits as the standard extends it (F.2.2.1): below
// 2^(size - 1) it is negative, v - 2^size + 1.
// Without a branch (the sign of a term is a coin toss): value - 2^size + 1
// where value - 2^(size - 1) is negative, its sign bit making the mask.
int extend(std::uint32_t v, int size) {
    if (size == 0) return 0;
    const int value = static_cast<int>(v);
    const int negative = (value - (1 << (size - 1))) >> 31;  // -1 or 0
    return value + (negative & (static_cast<int>(~0u << size) + 1));
}

// A table as a decoder uses it (T.81 F.2.2.3): for each length L, the
// first and last codes of L bits and where their symbols start; and for
// each pattern of the next lookBits bits, what the code of at most that
// many bits it starts with decodes to (as fast decoders look codes up):
// its symbol and length, none (a longer code: found length by length), or
// a failure (the tables hold no such code).
constexpr int lookBits = 10;
struct Decoder {
    std::array<int, 17> minCode{}, maxCode{}, first{};
    std::vector<std::uint8_t> symbols;
    // symbol | length << 8; 0: longer than lookBits; failed: no code.
    static constexpr std::uint16_t failed = 0xFFFF;
    std::array<std::uint16_t, 1 << lookBits> look{};
    // Of a table that lists a symbol more than once: the one code the
    // suite's coder gives each symbol (a code read may be another).
    bool oneCodeEach = true;
    std::array<HuffCode, 256> coderCodes{};
    bool coderCode(int symbol, HuffCode code) const {
        const HuffCode& c = coderCodes[static_cast<std::size_t>(symbol)];
        return oneCodeEach || (c.code == code.code && c.length == code.length);
    }
    explicit Decoder(const JpegHuffTable& t) : symbols(t.symbols) {
        std::vector<std::uint8_t> sorted = t.symbols;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
            oneCodeEach = false;
            std::uint8_t counts[16];
            for (std::size_t l = 0; l < 16; ++l) counts[l] = static_cast<std::uint8_t>(t.counts[l]);
            coderCodes = huffmanCodes(counts, t.symbols.data());
        }
        int code = 0, k = 0;
        for (int l = 1; l <= 16; ++l) {
            const int n = t.counts[static_cast<std::size_t>(l - 1)];
            first[static_cast<std::size_t>(l)] = k;
            minCode[static_cast<std::size_t>(l)] = code;
            maxCode[static_cast<std::size_t>(l)] = n == 0 ? -1 : code + n - 1;
            code = (code + n) << 1;
            k += n;
        }
        for (std::uint32_t pattern = 0; pattern < look.size(); ++pattern) {
            const auto [symbol, length] = decode(pattern << (16 - lookBits), lookBits);
            look[pattern] = length < 0 ? failed : length == 0 ? 0 : static_cast<std::uint16_t>(symbol | length << 8);
            // An AC term whose code and extra bits both lie in the pattern,
            // or the end of the block (EOB, symbol 0).
            const int size = symbol & 15;
            if (length > 0 && size != 0 && length + size <= lookBits) {
                const auto extra = (pattern >> (lookBits - length - size)) & ((1u << size) - 1);
                term[pattern] = {static_cast<std::int16_t>(extend(extra, size)), static_cast<std::uint8_t>(symbol >> 4),
                                 static_cast<std::uint8_t>(length + size)};
            } else if (length > 0 && symbol == 0) {
                term[pattern] = {0, endOfBlock, static_cast<std::uint8_t>(length)};
            }
        }
    }
    // For each pattern that starts with a whole AC term (a code with its
    // extra bits, at most lookBits of them): its value, run and bits; or
    // with EOB's code, run endOfBlock; 0 bits for any other pattern (as
    // fast decoders keep one).
    struct Term {
        std::int16_t value = 0;
        std::uint8_t run = 0, bits = 0;  // run endOfBlock: EOB
    };
    static constexpr std::uint8_t endOfBlock = 0xFF;
    std::array<Term, 1 << lookBits> term{};
    // The code at the top of 16 bits, tried length by length up to most
    // (F.2.2.3, as Bits::symbol reads bit by bit): {symbol, length}; length
    // 0 when none of at most `most` bits matches, -1 when the tables fail.
    std::pair<int, int> decode(std::uint32_t next16, int most) const {
        for (int l = 1; l <= most; ++l) {
            const int c = static_cast<int>(next16 >> (16 - l));
            const auto L = static_cast<std::size_t>(l);
            if (maxCode[L] >= c && c >= minCode[L] && maxCode[L] >= 0) {
                const auto k = static_cast<std::size_t>(first[L] + c - minCode[L]);
                if (k >= symbols.size()) return {0, -1};
                return {symbols[k], l};
            }
        }
        return {0, most == 16 ? -1 : 0};
    }
};

// The entropy-coded bytes of a scan, bit by bit: a 0xFF is followed by a
// stuffed 0x00; a restart marker is met only where an interval ends.
class Bits {
public:
    Bits(const std::string& bytes, std::size_t at, std::size_t scan, const std::string& name)
        : bytes_(bytes), at_(at), scan_(scan), name_(name) {}

    int bit() {
        if (left_ == 0) {
            if (at_ >= bytes_.size() || (byte(at_) == 0xFF && (at_ + 1 >= bytes_.size() || byte(at_ + 1) != 0x00)))
                fail(said(Say::walkDataEnds));
            current_ = byte(at_);
            at_ += current_ == 0xFF ? 2 : 1;
            left_ = 8;
        }
        ++read_;
        return (current_ >> --left_) & 1;
    }
    std::uint32_t bits(int n) {
        std::uint32_t v = 0;
        for (int k = 0; k < n; ++k) v = v << 1 | static_cast<std::uint32_t>(bit());
        return v;
    }
    // A symbol of the table, and its code word.
    int symbol(const Decoder& d, HuffCode& code) {
        int c = bit();
        for (int l = 1; l <= 16; ++l) {
            if (d.maxCode[static_cast<std::size_t>(l)] >= c && c >= d.minCode[static_cast<std::size_t>(l)] &&
                d.maxCode[static_cast<std::size_t>(l)] >= 0) {
                code = {static_cast<std::uint16_t>(c), static_cast<std::uint8_t>(l)};
                const auto k = static_cast<std::size_t>(d.first[static_cast<std::size_t>(l)] + c - d.minCode[static_cast<std::size_t>(l)]);
                if (k >= d.symbols.size()) break;
                return d.symbols[k];
            }
            if (l < 16) c = c << 1 | bit();
        }
        fail(said(Say::walkNoCode));
    }
    // The end of an interval: the rest of the byte is padding, then RSTn.
    void restart(int n) {
        left_ = 0;
        if (at_ + 1 >= bytes_.size() || byte(at_) != 0xFF || byte(at_ + 1) != 0xD0 + (n & 7))
            fail(said(Say::walkNoRestart, n & 7));
        at_ += 2;
    }
    std::uint64_t read() const { return read_; }
    // Its state, kept in an index's mark and set back from it.
    void save(StoredWalkIndex::Mark& m) const {
        m.at = at_;
        m.current = current_;
        m.left = left_;
        m.read = read_;
    }
    void load(const StoredWalkIndex::Mark& m) {
        at_ = m.at;
        current_ = m.current;
        left_ = m.left;
        read_ = m.read;
    }
    // Whether the rest of the byte being read is all ones (padding).
    bool paddingOnes() const {
        const int rest = (1 << left_) - 1;
        return (current_ & rest) == rest;
    }
    // The file position of the next bit to read: in the byte being read,
    // or at the start of the next one (after its stuffed 0x00 when the one
    // read was 0xFF).
    std::uint64_t filePosition() const {
        if (left_ > 0) return 8 * static_cast<std::uint64_t>(at_ - (current_ == 0xFF ? 2 : 1)) + static_cast<std::uint64_t>(8 - left_);
        return 8 * static_cast<std::uint64_t>(at_);
    }
    [[noreturn]] void fail(Said why) const {
        throw ScanDataFault(said(Say::named, name_, said(Say::walkFault, scan_ + 1, std::move(why), at_)), at_);
    }

private:
    int byte(std::size_t i) const { return static_cast<unsigned char>(bytes_[i]); }
    const std::string& bytes_;
    std::size_t at_;
    std::size_t scan_;
    const std::string& name_;
    int current_ = 0, left_ = 0;
    std::uint64_t read_ = 0;
};

// A scan's data not read as it should be by the fast reader: the walk is
// done again bit by bit, which names the fault where it is.
struct FastReadFailed {};

// The same bits 64 at a time, for the walk of a whole file: a buffer
// filled a byte at a time (0xFF 0x00 as 0xFF), zeros past a marker or the
// end of the data; reading any of those zeros is a failure, as is any
// code the tables do not have. It knows no file positions (a watched
// block is walked by Bits).
class FastBits {
public:
    FastBits(const std::string& bytes, std::size_t at, std::size_t, const std::string&)
        : p_(reinterpret_cast<const unsigned char*>(bytes.data()) + at),
          end_(reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size()) {}

    int bit() { return static_cast<int>(bits(1)); }
    std::uint32_t bits(int n) {
        if (n == 0) return 0;
        if (count_ < n) fill();
        const auto v = static_cast<std::uint32_t>(buffer_ >> (64 - n));
        drop(n);
        return v;
    }
    int symbol(const Decoder& d, HuffCode& code) {
        int length = 0;
        const int s = peekSymbol(d, length);
        code = {static_cast<std::uint16_t>(buffer_ >> (64 - length)), static_cast<std::uint8_t>(length)};
        drop(length);
        return s;
    }
    // A symbol and the `size` extra bits its low four bits announce (an
    // AC term, or with sizeMask 0xFF a DC difference), read at once:
    // the symbol, and the extra bits in extra. At most 16 + 15 bits.
    int term(const Decoder& d, std::uint32_t& extra, int sizeMask) {
        if (count_ < 32) fill();
        int length = 0;
        const int s = peekSymbol(d, length);
        const int size = s & sizeMask;
        if (size > 15) throw FastReadFailed{};
        extra = size == 0 ? 0 : static_cast<std::uint32_t>((buffer_ << length) >> (64 - size));
        drop(length + size);
        return s;
    }
    // An AC term the table knows whole (Decoder::term), read at once; or
    // nothing read, and null.
    // Past the data, the terms read are the zeros after it: the caller
    // asks pastData() once its block is read.
    const Decoder::Term* shortTerm(const Decoder& d) {
        if (count_ < 16) fill();
        const Decoder::Term& t = d.term[static_cast<std::size_t>(buffer_ >> (64 - lookBits))];
        if (t.bits == 0) return nullptr;
        buffer_ <<= t.bits;
        count_ -= t.bits;
        return &t;
    }
    bool pastData() const { return count_ < zeros_; }
    // The end of an interval: the rest of the byte is padding (fewer than
    // 8 bits of data left), then RSTn.
    void restart(int n) {
        if (count_ - zeros_ >= 8 || end_ - p_ < 2 || p_[0] != 0xFF || p_[1] != 0xD0 + (n & 7)) throw FastReadFailed{};
        p_ += 2;
        loaded_ = read();
        buffer_ = 0;
        count_ = zeros_ = 0;
    }
    // Bits read so far: those loaded less those still in the buffer.
    std::uint64_t read() const { return loaded_ - static_cast<std::uint64_t>(count_ - zeros_); }
    // Whether the data bits still in the buffer (fewer than 8, at an
    // interval's end) are all ones (padding).
    bool paddingOnes() const {
        const int rest = count_ - zeros_;
        return rest <= 0 || buffer_ >> (64 - rest) == (std::uint64_t{1} << rest) - 1;
    }
    std::uint64_t filePosition() const { return 0; }
    void save(StoredWalkIndex::Mark&) const {}
    void load(const StoredWalkIndex::Mark&) {}
    [[noreturn]] void fail(const Said&) const { throw FastReadFailed{}; }

private:
    // The symbol the next bits start with (at least 16 in the buffer), and
    // its code's length.
    int peekSymbol(const Decoder& d, int& length) {
        if (count_ < 16) fill();
        const std::uint16_t e = d.look[static_cast<std::size_t>(buffer_ >> (64 - lookBits))];
        if (e == Decoder::failed) throw FastReadFailed{};
        if (e != 0) {
            length = e >> 8;
            return e & 0xFF;
        }
        const auto [s, l] = d.decode(static_cast<std::uint32_t>(buffer_ >> 48), 16);
        if (l <= 0) throw FastReadFailed{};
        length = l;
        return s;
    }
    // At least 57 bits in the buffer: data bytes, then zeros at a marker.
    // Where the next 8 bytes hold no 0xFF, as many as fit at once (most of
    // a scan's data: 0xFF is one byte in 256), inline; else byte by byte.
    [[gnu::always_inline]] void fill() {
        if (end_ - p_ >= 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, p_, 8);
            w = __builtin_bswap64(w);  // the first byte on top
            const std::uint64_t v = ~w;  // a byte 0xFF of w is 0 in v
            if (((v - 0x0101010101010101u) & ~v & 0x8080808080808080u) == 0) {
                const int n = (64 - count_) >> 3;  // whole bytes that fit, 1 to 8
                buffer_ |= (n == 8 ? w : w >> (64 - 8 * n)) << (64 - count_ - 8 * n);
                p_ += n;
                count_ += 8 * n;
                loaded_ += static_cast<std::uint64_t>(8 * n);
                return;
            }
        }
        fillBytes();
    }
    [[gnu::noinline]] void fillBytes() {
        while (count_ <= 56) {
            std::uint64_t b = 0;
            if (p_ < end_ && *p_ != 0xFF) {
                b = *p_++;
            } else if (end_ - p_ >= 2 && p_[1] == 0x00) {
                b = 0xFF;
                p_ += 2;
            } else {  // a marker or the end: zeros from here
                zeros_ += 64 - count_;
                count_ = 64;
                return;
            }
            buffer_ |= b << (56 - count_);
            count_ += 8;
            loaded_ += 8;
        }
    }
    void drop(int n) {
        buffer_ <<= n;
        count_ -= n;
        if (count_ < zeros_) throw FastReadFailed{};  // past the data
    }
    const unsigned char* p_;
    const unsigned char* end_;
    std::uint64_t buffer_ = 0;  // the next bits, from the top
    int count_ = 0;             // bits in the buffer
    int zeros_ = 0;             // of which the last are zeros past the data
    std::uint64_t loaded_ = 0;  // data bits put in the buffer since the start
};


// One component of the frame: its blocks (padded to whole MCUs) and the
// coefficients known so far.
struct Plane {
    int id = 0, h = 1, v = 1;
    int realX = 0, realY = 0, blocksX = 0, blocksY = 0;
    std::vector<std::int16_t> coeffs;
};

// The walk, with the bit reader In (Bits, or FastBits when no block is
// watched). A progressive file's coefficients are kept from scan to scan
// (refinements need them); a sequential scan codes each block whole, and
// its coefficients are those of the block being read.
template <class In>
class Walker {
public:
    Walker(const JpegInspection& j, const std::string& bytes, int component, int bx, int by, ScanBlockSink* sink,
           bool keepAll = false)
        : j_(j), bytes_(bytes), watch_(component), watchX_(bx), watchY_(by), sink_(sink),
          keep_(j.process == JpegProcess::progressive || keepAll), keepAll_(keepAll) {
        const auto [hmax, vmax] = largestSampling(j);
        const Grid mcus = mcuGridOf(j.width, j.height, hmax, vmax);
        mcusX_ = mcus.blocksX;
        mcusY_ = mcus.blocksY;
        for (const JpegFrameComponent& c : j.components) {
            Plane p;
            p.id = c.id;
            p.h = c.h;
            p.v = c.v;
            const int w = (j.width * c.h + hmax - 1) / hmax, h = (j.height * c.v + vmax - 1) / vmax;
            p.realX = (w + 7) / 8;
            p.realY = (h + 7) / 8;
            p.blocksX = mcusX_ * c.h;
            p.blocksY = mcusY_ * c.v;
            p.coeffs.assign(keep_ ? static_cast<std::size_t>(p.blocksX) * static_cast<std::size_t>(p.blocksY) * 64 : 64, 0);
            own_.push_back(std::move(p));
        }
        planes_ = &own_;
        previous_.assign(own_.size(), 0);
        lone_ = own_.size() == 1;
        if (lone_) {
            out_.mcusX = own_[0].realX;
            out_.mcuW = 8 * hmax / own_[0].h;
            out_.mcuH = 8 * vmax / own_[0].v;
            out_.mcuBits.assign(static_cast<std::size_t>(own_[0].realX) * static_cast<std::size_t>(own_[0].realY), 0);
        } else {
            out_.mcusX = mcusX_;
            out_.mcuW = 8 * hmax;
            out_.mcuH = 8 * vmax;
            out_.mcuBits.assign(static_cast<std::size_t>(mcusX_) * static_cast<std::size_t>(mcusY_), 0);
        }
    }

    // A walker of some of the same file's scans, on the same coefficients:
    // its own DC predictions, end-of-band run and counts.
    // (Without kept coefficients, each walker reads its blocks into room of
    // its own, and tells the main walker's sink.)
    // With shared, its blocks' bits go to that bits map (the main
    // walker's, where walkers take MCUs of their own), else to its own.
    Walker(const Walker& main, bool, std::vector<std::uint64_t>* shared = nullptr)
        : j_(main.j_), bytes_(main.bytes_), watch_(-1), watchX_(-1), watchY_(-1), sink_(main.keep_ ? nullptr : main.sink_),
          keep_(main.keep_), mcusX_(main.mcusX_), mcusY_(main.mcusY_), lone_(main.lone_), planes_(main.planes_),
          previous_(main.previous_.size(), 0), sharedBits_(shared) {
        if (!keep_) {
            own_ = *main.planes_;  // a block's room each
            planes_ = &own_;
        }
        if (shared == nullptr) out_.mcuBits.assign(main.out_.mcuBits.size(), 0);
    }

    // With index, its marks made (each scan's, at each row of MCUs).
    StoredWalk run(const Progress* progress, StoredWalkIndex* index = nullptr) {
        if (index != nullptr) index->scans.assign(j_.scans.size(), {});
        for (std::size_t s = 0; s < j_.scans.size(); ++s) {
            if (progress != nullptr && progress->stopped()) throw Stopped();
            marks_ = index != nullptr ? &index->scans[s] : nullptr;
            scan(s);
        }
        marks_ = nullptr;
        out_.paddingOnes = padOnes_;
        out_.dataBits = bitsRead_;
        out_.difference = difference_;
        keptPlanes();
        return std::move(out_);
    }

    // The watched block's walk from the index: each scan that codes its
    // component from the mark of the block's row (the last at or before
    // its MCU) to the block itself. The scans of a component walk its
    // blocks in the same order, so that the blocks before the watched one
    // in its row have their coefficients from the scans before, as the
    // refinements read them.
    StoredWalk fromIndex(const StoredWalkIndex& index, const Progress* progress) {
        const Plane& watched = own_[static_cast<std::size_t>(watch_)];
        for (std::size_t s = 0; s < j_.scans.size() && s < index.scans.size(); ++s) {
            const JpegScan& sc = j_.scans[s];
            if (std::find(sc.components.begin(), sc.components.end(), watched.id) == sc.components.end()) continue;
            if (progress != nullptr && progress->stopped()) throw Stopped();
            const std::size_t m = sc.components.size() == 1
                                      ? static_cast<std::size_t>(watchY_) * static_cast<std::size_t>(watched.realX) +
                                            static_cast<std::size_t>(watchX_)
                                      : static_cast<std::size_t>(watchY_ / watched.v) * static_cast<std::size_t>(mcusX_) +
                                            static_cast<std::size_t>(watchX_ / watched.h);
            const std::vector<StoredWalkIndex::Mark>& marks = index.scans[s];
            auto after = std::upper_bound(marks.begin(), marks.end(), m,
                                          [](std::size_t v, const StoredWalkIndex::Mark& k) { return v < k.mcu; });
            if (after == marks.begin()) throw FastReadFailed{};  // no mark: the index is not this file's
            scan(s, &*std::prev(after), m + 1);
        }
        return std::move(out_);
    }

    // With keepAll, the planes' coefficients and steps into the result.
    void keptPlanes() {
        if (!keepAll_) return;
        for (std::size_t f = 0; f < own_.size(); ++f) {
            Plane& p = own_[f];
            JpegPlane q;
            q.h = p.h;
            q.v = p.v;
            q.realX = p.realX;
            q.realY = p.realY;
            q.blocksX = p.blocksX;
            q.blocksY = p.blocksY;
            for (const JpegQuantTable& t : j_.tables)  // the last definition counts, as for a decoder
                if (t.id == j_.components[f].table) q.quant = t.steps;
            q.coeffs = std::move(p.coeffs);
            out_.planes.push_back(std::move(q));
        }
    }

    // A progressive file's scans in groups that share no coefficient: the
    // DC scans (all components, the DC alone) and each component's AC scans
    // (a band of one component). Each scan on a thread of its own: within
    // a group, a scan reads an MCU only once the scan before it has read
    // it (when both walk the same components in the same order; else once
    // that scan has ended), so each block's coefficients see the scans in
    // the file's order. What each counts is the same as in one walk: its
    // scans' bytes, and the bits of each MCU added up.
    StoredWalk runGrouped(const Progress* progress) {
        std::vector<std::vector<std::size_t>> groups(1 + own_.size());
        for (std::size_t s = 0; s < j_.scans.size(); ++s) {
            const JpegScan& sc = j_.scans[s];
            std::size_t g = 0;
            if (sc.ss != 0 && sc.components.size() == 1)
                while (g < own_.size() && own_[g].id != sc.components[0]) ++g;
            groups[sc.ss != 0 && sc.components.size() == 1 && g < own_.size() ? 1 + g : 0].push_back(s);
        }
        // Each scan's pace, and the one it follows.
        std::vector<Pace> paces(j_.scans.size());
        std::vector<std::pair<const Pace*, bool>> follows(j_.scans.size(), {nullptr, false});
        for (const std::vector<std::size_t>& group : groups)
            for (std::size_t i = 1; i < group.size(); ++i)
                follows[group[i]] = {&paces[group[i - 1]], j_.scans[group[i]].components == j_.scans[group[i - 1]].components};
        std::vector<std::optional<Walker>> walkers(j_.scans.size());
        std::vector<std::uint64_t> bytes(j_.scans.size(), 0);
        // Asked before each scan, one thread at a time; once told to stop,
        // no thread asks again.
        std::mutex asking;
        bool stop = false;
        auto stopped = [&] {
            std::lock_guard<std::mutex> guard(asking);
            stop = stop || (progress != nullptr && progress->stopped());
            return stop;
        };
        // Scans are taken in the file's order, and each waits only for one
        // before it, already taken: none waits for ever, on any number of
        // threads (on one, each scan is read whole before the next).
        parallelFor(j_.scans.size(), defaultThreads(), [&](std::size_t s) {
            Pace& pace = paces[s];
            struct Ended {  // however the scan ends, the one after it goes on
                Pace& pace;
                bool ok = false;
                ~Ended() {
                    pace.failed.store(!ok, std::memory_order_relaxed);
                    pace.read.store(Pace::ended, std::memory_order_release);
                }
            } ended{pace};
            if (stopped()) throw Stopped();
            Walker& w = walkers[s].emplace(*this, true);
            w.after_ = follows[s].first;
            w.inStep_ = follows[s].second;
            w.pace_ = &pace;
            w.scan(s);
            bytes[s] = w.out_.scanBytes.back();
            ended.ok = true;
        });
        out_.scanBytes = bytes;
        for (const std::optional<Walker>& w : walkers)
            if (w) {
                for (std::size_t m = 0; m < out_.mcuBits.size(); ++m) out_.mcuBits[m] += w->out_.mcuBits[m];
                padOnes_ = padOnes_ && w->padOnes_;
                bitsRead_ += w->bitsRead_;
                if (!difference_) difference_ = w->difference_;  // the walkers in the scans' order
            }
        out_.paddingOnes = padOnes_;
        out_.difference = difference_;
        out_.dataBits = bitsRead_;
        keptPlanes();
        return std::move(out_);
    }

private:
    // How far a scan's walk has read: its MCUs read, `ended` once it is
    // over (failed, if it did not read them all).
    struct Pace {
        static constexpr std::size_t ended = SIZE_MAX;
        std::atomic<std::size_t> read{0};
        std::atomic<bool> failed{false};
    };

    // Before MCU m of a scan that follows another: that scan past m (in
    // step) or ended. A scan after one that failed fails too (the walk is
    // then done again bit by bit).
    void waitFor(std::size_t m) {
        const std::size_t need = inStep_ ? m + 1 : Pace::ended;
        while ((seen_ = after_->read.load(std::memory_order_acquire)) < need) std::this_thread::yield();
        if (seen_ == Pace::ended && after_->failed.load(std::memory_order_relaxed)) throw FastReadFailed{};
    }

    // The tables defined before scan s: the last of each class and id.
    std::array<std::optional<Decoder>, 8> tablesOf(const JpegScan& scan) const {
        std::array<std::optional<Decoder>, 8> t;
        for (std::size_t k = 0; k < scan.huffmanBefore && k < j_.huffman.size(); ++k) {
            const JpegHuffTable& h = j_.huffman[k];
            if (h.id >= 0 && h.id < 4) t[static_cast<std::size_t>((h.ac ? 4 : 0) + h.id)].emplace(h);
        }
        return t;
    }

    // Scan s, whole; or from a mark of the index to MCU `to` (not included).
    void scan(std::size_t s, const StoredWalkIndex::Mark* from = nullptr, std::size_t to = 0) {
        const JpegScan& sc = j_.scans[s];
        scanIndex_ = s;
        In in(bytes_, sc.dataOffset, s, j_.name);
        const auto tables = tablesOf(sc);
        std::vector<std::size_t> parts;
        for (std::size_t k = 0; k < sc.components.size(); ++k) {
            std::size_t f = 0;
            while (f < planes_->size() && (*planes_)[f].id != sc.components[k]) ++f;
            if (f == planes_->size()) in.fail(said(Say::walkNoComponent));
            parts.push_back(f);
        }
        auto decoder = [&](bool ac, std::size_t k) -> const Decoder* {
            const int id = ac ? sc.acTables[k] : sc.dcTables[k];
            if (id < 0 || id > 3 || !tables[static_cast<std::size_t>((ac ? 4 : 0) + id)])
                in.fail(said(Say::walkNoTable, ac ? "AC" : "DC", id));
            return &*tables[static_cast<std::size_t>((ac ? 4 : 0) + id)];
        };
        const bool progressive = j_.process == JpegProcess::progressive;
        // What libjpeg reads of a progressive scan (G.1.1.1.1): a band
        // within 0..63, the DC alone, AC for one component, bits up to 13.
        if (progressive && (sc.ss > sc.se || sc.se > 63 || (sc.ss == 0 && sc.se != 0) ||
                            (sc.ss != 0 && sc.components.size() != 1) || sc.ah > 13 || sc.al > 13))
            in.fail(said(Say::walkBadScan, sc.ss, sc.se, sc.ah, sc.al));
        const bool dcScan = sc.ss == 0, first = sc.ah == 0;
        std::vector<const Decoder*> dc(parts.size(), nullptr), ac(parts.size(), nullptr);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (!progressive || (dcScan && first)) dc[k] = decoder(false, k);  // a sequential scan: DC and AC, whatever its Ss
            if (!progressive || !dcScan) ac[k] = decoder(true, k);
        }
        const bool lone = parts.size() == 1;
        const Plane& only = (*planes_)[parts[0]];
        const std::size_t total = lone ? static_cast<std::size_t>(only.realX) * static_cast<std::size_t>(only.realY)
                                       : static_cast<std::size_t>(mcusX_) * static_cast<std::size_t>(mcusY_);
        const Range range{&sc, s, &parts, &dc, &ac, total, progressive};
        if (from != nullptr) {
            walkRange(in, range, from->mcu, std::min(to, total), from);
            return;
        }
        std::uint64_t bytesCounted = 0;
        // A sequential scan's restart intervals are each a file of their
        // own (byte-aligned, predictions from 0): read side by side, a task
        // a few intervals, where their markers were all found, no block is
        // watched and what sees the blocks takes them in any order. A lone
        // component of a frame of several shares MCUs of the bits map
        // across intervals: it is read in order.
        const std::size_t interval = static_cast<std::size_t>(sc.restartInterval);
        const std::size_t intervals = interval == 0 ? 1 : (total + interval - 1) / interval;
        if (sink_ != nullptr) sink_->scanStart(s, total, intervals);
        const bool apart = std::is_same_v<In, FastBits> && !progressive && watch_ < 0 && intervals > 1 &&
                           sc.restartAt.size() == intervals - 1 && (!lone || lone_) &&
                           (sink_ == nullptr || sink_->anyOrder());
        if (!apart) {
            bytesCounted = walkRange(in, range, 0, total);
        } else {
            // One core left to libjpeg's reading, which the engine runs
            // beside for a file it cannot vouch for before the walk.
            const int threads = std::max(1, defaultThreads() - 1);
            const std::size_t tasks = std::min<std::size_t>(intervals, 8 * static_cast<std::size_t>(threads));
            std::vector<std::uint64_t> counted(tasks, 0);
            std::vector<std::optional<Walker>> workers(tasks);
            parallelFor(tasks, threads, [&](std::size_t t) {
                const std::size_t first = intervals * t / tasks, last = intervals * (t + 1) / tasks;
                if (first == last) return;
                Walker& w = workers[t].emplace(*this, true, &out_.mcuBits);  // intervals: MCUs apart
                w.scanIndex_ = s;
                In part(bytes_, first == 0 ? sc.dataOffset : sc.restartAt[first - 1] + 2, s, j_.name);
                counted[t] = w.walkRange(part, range, first * interval, std::min(total, last * interval));
            });
            for (std::size_t t = 0; t < tasks; ++t) {
                bytesCounted += counted[t];
                if (workers[t]) {
                    padOnes_ = padOnes_ && workers[t]->padOnes_;
                    bitsRead_ += workers[t]->bitsRead_;
                    if (!difference_) difference_ = workers[t]->difference_;  // the tasks in the intervals' order
                }
            }
        }
        out_.scanBytes.push_back(bytesCounted);
        if (sink_ != nullptr) sink_->scanEnd(s);
    }

    // What a scan's MCUs are read with.
    struct Range {
        const JpegScan* sc;
        std::size_t s;
        const std::vector<std::size_t>* parts;
        const std::vector<const Decoder*>* dc;
        const std::vector<const Decoder*>* ac;
        std::size_t total;
        bool progressive;
    };

    // MCUs [from, to) of a scan, whole restart intervals, the first starting
    // where `in` is: each interval ends on a whole byte, its DC predictions
    // and end-of-band run starting anew, then its RST marker (but after the
    // scan's last MCU). The bytes of its intervals.
    // With mark, the walk's state is the mark's (the index's); with marks_,
    // one is kept at the start of each row of MCUs.
    std::uint64_t walkRange(In& in, const Range& r, std::size_t from, std::size_t to,
                            const StoredWalkIndex::Mark* mark = nullptr) {
        const JpegScan& sc = *r.sc;
        const std::vector<std::size_t>& parts = *r.parts;
        const bool lone = parts.size() == 1;
        const Plane& only = (*planes_)[parts[0]];
        std::fill(previous_.begin(), previous_.end(), 0);
        lastDc_.assign(parts.size(), 0);
        eobrun_ = 0;
        freeRunEnded_ = false;
        std::uint64_t intervalStart = in.read(), bytesCounted = 0;
        if (mark != nullptr) {
            in.load(*mark);
            previous_ = mark->previous;
            lastDc_ = mark->lastDc;
            eobrun_ = mark->eobrun;
            runBlocks_ = mark->runBlocks;
            runCorrections_ = mark->runCorrections;
            freeRunEnded_ = mark->freeRunEnded;
            intervalStart = mark->intervalStart;
        }
        const std::uint64_t interval = static_cast<std::uint64_t>(sc.restartInterval);
        const std::size_t row = lone ? static_cast<std::size_t>(only.realX) : static_cast<std::size_t>(mcusX_);
        for (std::size_t m = from; m < to; ++m) {
            if (marks_ != nullptr && m % row == 0) {
                StoredWalkIndex::Mark& k = marks_->emplace_back();
                k.mcu = m;
                in.save(k);
                k.previous = previous_;
                k.lastDc = lastDc_;
                k.eobrun = eobrun_;
                k.runBlocks = runBlocks_;
                k.runCorrections = runCorrections_;
                k.freeRunEnded = freeRunEnded_;
                k.intervalStart = intervalStart;
            }
            if (after_ != nullptr && m >= seen_) waitFor(m);
            interval_ = interval == 0 ? 0 : m / interval;
            if (lone) {
                const int bx = static_cast<int>(m % static_cast<std::size_t>(only.realX));
                const int by = static_cast<int>(m / static_cast<std::size_t>(only.realX));
                block(in, sc, r.s, 0, parts[0], (*r.dc)[0], (*r.ac)[0], bx, by, m, r.progressive);
            } else {
                const int x = static_cast<int>(m % static_cast<std::size_t>(mcusX_));
                const int y = static_cast<int>(m / static_cast<std::size_t>(mcusX_));
                for (std::size_t k = 0; k < parts.size(); ++k) {
                    const Plane& p = (*planes_)[parts[k]];
                    for (int dy = 0; dy < p.v; ++dy)
                        for (int dx = 0; dx < p.h; ++dx)
                            block(in, sc, r.s, k, parts[k], (*r.dc)[k], (*r.ac)[k], x * p.h + dx, y * p.v + dy, m,
                                  r.progressive);
                }
            }
            if (pace_ != nullptr) pace_->read.store(m + 1, std::memory_order_release);
            const bool last = m + 1 == r.total;
            if (last || (interval != 0 && (m + 1) % interval == 0)) {
                bytesCounted += (in.read() - intervalStart + 7) / 8;
                if (!in.paddingOnes() && !difference_) {
                    // The interval's last byte: before its RST marker, or the scan's last.
                    const std::size_t i = interval == 0 ? 0 : static_cast<std::size_t>(m / interval);
                    difference_ = JpegCodingDifference{JpegRecoding::padding, r.s, 0, 0, 0, i,
                                                       i < sc.restartAt.size() ? sc.restartAt[i] - 1
                                                                               : sc.dataOffset + sc.stuffedBytes - 1};
                }
                padOnes_ = padOnes_ && in.paddingOnes();
                bitsRead_ += in.read() - intervalStart;
                if (!last) in.restart(static_cast<int>(m / interval));
                intervalStart = in.read();
                std::fill(previous_.begin(), previous_.end(), 0);
                std::fill(lastDc_.begin(), lastDc_.end(), 0);
                eobrun_ = 0;
                freeRunEnded_ = false;
            }
        }
        return bytesCounted;
    }

    // Block (bx, by) of plane f, the scan's component k, in MCU m.
    void block(In& in, const JpegScan& sc, std::size_t s, std::size_t k, std::size_t f, const Decoder* dc, const Decoder* ac,
               int bx, int by, std::size_t m, bool progressive) {
        Plane& p = (*planes_)[f];
        std::int16_t* q = p.coeffs.data();
        if (keep_)
            q += (static_cast<std::size_t>(by) * static_cast<std::size_t>(p.blocksX) + static_cast<std::size_t>(bx)) * 64;
        else
            std::fill_n(q, 64, std::int16_t{0});
        if constexpr (std::is_same_v<In, FastBits>) {
            if (!progressive) {  // a sequential block of the whole file's walk
                const std::uint64_t before = in.read();
                sequentialBlock(in, *dc, *ac, previous_[f], q);
                finishBlock(k, f, bx, by, m, q, in.read() - before);
                return;
            }
        }
        const bool watched = static_cast<int>(f) == watch_ && bx == watchX_ && by == watchY_;
        StoredScanPart part;
        part.scan = s;
        std::vector<StoredSymbol>* record = watched ? &part.symbols : nullptr;
        const std::uint64_t before = in.read();
        if (watched) part.fileBitFrom = in.filePosition();
        if (!progressive) {
            dcFirst(in, *dc, previous_[f], q, 0, record);
            acFirst(in, *ac, q, 1, 63, 0, record, part, false);
        } else if (sc.ss == 0) {
            if (sc.ah == 0) {
                dcFirst(in, *dc, previous_[f], q, sc.al, record);
            } else {
                const int b = in.bit();  // the DC's bit al
                if (b) q[0] = static_cast<std::int16_t>(q[0] | (1 << sc.al));
                if (record) record->push_back({"DC+1", 0, 1, b, 0, {}, static_cast<std::uint32_t>(b), 1});
            }
        } else if (sc.ah == 0) {
            acFirst(in, *ac, q, sc.ss, sc.se, sc.al, record, part, true);
        } else {
            acRefine(in, *ac, q, sc.ss, sc.se, sc.al, record, part);
        }
        part.bits = in.read() - before;
        if (watched) {
            part.fileBitTo = in.filePosition();
            if (part.bits == 0) part.fileBitFrom = part.fileBitTo;
        }
        finishBlock(k, f, bx, by, m, q, part.bits);
        if (watched) out_.block.push_back(std::move(part));
    }

    // What a block read counts for: its bits in the bits map (its MCU, or
    // a lone component's block), and the sink told.
    void finishBlock(std::size_t k, std::size_t f, int bx, int by, std::size_t m, const std::int16_t* q, std::uint64_t bits) {
        const Plane& p = (*planes_)[f];
        if (sink_ != nullptr) sink_->block(k, bx, by, m, interval_, q, blockRecoding_ ? 0 : bits, lastDc_[k]);
        lastDc_[k] = q[0];
        if (blockRecoding_ && !difference_)
            difference_ = JpegCodingDifference{*blockRecoding_, scanIndex_, f, bx, by, m, 0};
        blockRecoding_.reset();
        std::vector<std::uint64_t>& map = sharedBits_ != nullptr ? *sharedBits_ : out_.mcuBits;
        if (lone_) {
            if (bx < p.realX && by < p.realY)
                map[static_cast<std::size_t>(by) * static_cast<std::size_t>(p.realX) + static_cast<std::size_t>(bx)] += bits;
        } else {
            map[static_cast<std::size_t>(by / p.v) * static_cast<std::size_t>(mcusX_) + static_cast<std::size_t>(bx / p.h)] +=
                bits;
        }
    }

    // A sequential block read whole by the fast reader, as dcFirst and
    // acFirst read it (each symbol with its extra bits at once), the
    // reader's state in a copy of its own (registers: a failure drops it,
    // the walk is then done again by Bits).
    void sequentialBlock(In& in, const Decoder& dc, const Decoder& ac, std::int64_t& previous, std::int16_t* q) {
        In r = in;
        std::uint32_t extra = 0;
        const int size = r.term(dc, extra, 0xFF);
        previous += extend(extra, size);
        q[0] = static_cast<std::int16_t>(previous);
        bool pastBand = false, afterZrl = false;
        for (int k = 1; k <= 63; ++k) {
            if (const Decoder::Term* t = r.shortTerm(ac)) {
                if (t->run == Decoder::endOfBlock) break;
                k += t->run;
                pastBand = pastBand || k > 63;
                q[naturalPast_[static_cast<std::size_t>(k)]] = t->value;
                afterZrl = false;
                continue;
            }
            const int rs = r.term(ac, extra, 15);
            const int run = rs >> 4, s = rs & 15;
            if (s != 0) {
                k += run;  // at most 63 + 15: naturalPast's range
                pastBand = pastBand || k > 63;
                q[naturalPast_[static_cast<std::size_t>(k)]] = static_cast<std::int16_t>(extend(extra, s));
                afterZrl = false;
            } else if (run == 15) {
                k += 15;
                afterZrl = true;
            } else {
                break;
            }
        }
        if (r.pastData()) throw FastReadFailed{};
        if (q[0] != previous) recode(JpegRecoding::dcRange);
        if (pastBand) recode(JpegRecoding::pastBand);
        if (afterZrl) recode(JpegRecoding::zrlBeforeEnd);
        in = r;
    }

    // The symbols are put in words (StoredSymbol) only for the block
    // watched: the walk of a whole file only decodes.
    void dcFirst(In& in, const Decoder& d, std::int64_t& previous, std::int16_t* q, int al, std::vector<StoredSymbol>* record) {
        HuffCode code;
        const int size = in.symbol(d, code);
        if (size > 15) in.fail(said(Say::walkDcCategory));
        if (!d.coderCode(size, code)) recode(JpegRecoding::otherCode);
        const std::uint32_t extra = in.bits(size);
        const int value = extend(extra, size);
        previous += value;
        q[0] = static_cast<std::int16_t>(previous * (std::int64_t{1} << al));
        if (q[0] != previous * (std::int64_t{1} << al)) recode(JpegRecoding::dcRange);
        if (record) record->push_back({"DC", 0, size, value, 0, code, extra, size});
    }

    // A band's first scan (or, without runs, a sequential block's AC
    // terms: there every EOBn ends the block alone, as libjpeg reads it).
    // What the suite's coder would code otherwise is noted (recode): a ZRL
    // right before the end of the block, a run past the band, an
    // end-of-band run that ends before a block it could have taken (one
    // whose band is all zeros, when the run is shorter than 32 767).
    void acFirst(In& in, const Decoder& d, std::int16_t* q, int ss, int se, int al, std::vector<StoredSymbol>* record,
                 StoredScanPart& part, bool runs) {
        if (eobrun_ > 0) {
            --eobrun_;
            part.inRun = true;
            ++runBlocks_;
            if (eobrun_ == 0) endRun();
            return;
        }
        const bool afterFreeRun = freeRunEnded_;
        freeRunEnded_ = false;
        bool afterZrl = false;
        for (int k = ss; k <= se; ++k) {
            HuffCode code;
            const int rs = in.symbol(d, code);
            if (!d.coderCode(rs, code)) recode(JpegRecoding::otherCode);
            int run = rs >> 4;
            const int size = rs & 15;
            if (size != 0) {
                k += run;
                if (k > se) recode(JpegRecoding::pastBand);
                const std::uint32_t extra = in.bits(size);
                const int value = extend(extra, size);
                q[naturalAt(k)] = static_cast<std::int16_t>(value * (1 << al));
                if (record) record->push_back({"AC", run, size, value, k, code, extra, size});
                afterZrl = false;
            } else if (run == 15) {
                if (record) record->push_back({"ZRL", run, size, 0, k, code, 0, 0});
                k += 15;
                afterZrl = true;
            } else {
                if (!runs) run = 0;
                const std::uint32_t extra = in.bits(run);
                eobrun_ = (1 << run) + static_cast<int>(extra) - 1;
                if (record) record->push_back({"EOB", run, size, eobrun_ + 1, k, code, extra, run});
                if (afterZrl) recode(JpegRecoding::zrlBeforeEnd);
                if (runs) {
                    if (k == ss && afterFreeRun) recode(JpegRecoding::runCut);  // this block could have joined it
                    runBlocks_ = 1;
                    runCorrections_ = 0;
                    if (eobrun_ == 0) endRun();
                }
                return;
            }
        }
        if (afterZrl) recode(JpegRecoding::zrlBeforeEnd);
    }

    // Where the block being read is not coded as the suite's coder codes
    // it: the first reason.
    void recode(JpegRecoding why) {
        if (!blockRecoding_) blockRecoding_ = why;
    }
    // An end-of-band run ends with this block: the coder ends it here only
    // when it must (32 767 blocks, or more than 937 correction bits
    // waiting), or when the next block needs a symbol.
    void endRun() { freeRunEnded_ = runBlocks_ < 0x7FFF && runCorrections_ <= 937; }

    // A refinement scan of a band (T.81 G.1.2.3): run/1 symbols for the
    // coefficients that become non-zero at bit al, a correction bit for each
    // one already non-zero on the way, and end-of-band runs.
    void acRefine(In& in, const Decoder& d, std::int16_t* q, int ss, int se, int al, std::vector<StoredSymbol>* record,
                  StoredScanPart& part) {
        const int plus = 1 << al, minus = -(1 << al);
        part.inRun = eobrun_ > 0;
        std::uint64_t corrections = 0;  // correction bits read (those of the run's part of the band, once in it)
        auto correct = [&](int k) {
            std::int16_t& c = q[zigzag[static_cast<std::size_t>(k)]];
            const int b = in.bit();
            ++corrections;
            if (b && (c & plus) == 0) c = static_cast<std::int16_t>(c + (c >= 0 ? plus : minus));
            if (record) record->push_back({"correction", 0, 1, b, k, {}, static_cast<std::uint32_t>(b), 1});
        };
        int k = ss;
        if (eobrun_ == 0) {
            const bool afterFreeRun = freeRunEnded_;
            freeRunEnded_ = false;
            bool afterZrl = false;
            for (; k <= se; ++k) {
                HuffCode code;
                const int rs = in.symbol(d, code);
                if (!d.coderCode(rs, code)) recode(JpegRecoding::otherCode);
                int run = rs >> 4;
                const int size = rs & 15;
                int value = 0;
                std::size_t at = 0;
                if (size != 0) {
                    if (size != 1) in.fail(said(Say::walkRefinementSize, size));
                    const auto extra = static_cast<std::uint32_t>(in.bit());
                    value = extra ? plus : minus;
                    at = record ? record->size() : 0;
                    if (record) record->push_back({"AC", run, size, extra ? 1 : -1, k, code, extra, 1});
                    afterZrl = false;
                } else if (run != 15) {
                    const std::uint32_t extra = in.bits(run);
                    eobrun_ = (1 << run) + static_cast<int>(extra);
                    if (record) record->push_back({"EOB", run, size, eobrun_, k, code, extra, run});
                    if (afterZrl) recode(JpegRecoding::zrlBeforeEnd);
                    if (k == ss && afterFreeRun) recode(JpegRecoding::runCut);
                    runBlocks_ = 0;
                    runCorrections_ = 0;
                    break;
                } else {
                    at = record ? record->size() : 0;
                    if (record) record->push_back({"ZRL", run, size, 0, k, code, 0, 0});
                    afterZrl = true;
                }
                // Past the coefficients already non-zero (each a correction
                // bit) and `run` zeros, to the one that becomes non-zero.
                for (; k <= se; ++k) {
                    if (q[zigzag[static_cast<std::size_t>(k)]] != 0)
                        correct(k);
                    else if (--run < 0)
                        break;
                }
                if (value != 0) {
                    q[naturalAt(k)] = static_cast<std::int16_t>(value);
                    if (record) (*record)[at].position = k;
                }
            }
            if (afterZrl && eobrun_ == 0) recode(JpegRecoding::zrlBeforeEnd);  // ZRLs to the band's end
        }
        if (eobrun_ > 0) {
            // In the run: only the correction bits of the rest of the band.
            corrections = 0;
            for (; k <= se; ++k)
                if (q[zigzag[static_cast<std::size_t>(k)]] != 0) correct(k);
            --eobrun_;
            // The block joins the run with its correction bits, which the
            // coder sends at once past 32 767 blocks or 937 bits.
            ++runBlocks_;
            runCorrections_ += corrections;
            if (eobrun_ == 0)
                endRun();
            else if (runBlocks_ == 0x7FFF || runCorrections_ > 937)
                recode(JpegRecoding::runTooLong);
        }
    }

    const JpegInspection& j_;
    const std::string& bytes_;
    int watch_, watchX_, watchY_;
    ScanBlockSink* sink_;
    bool keep_;
    bool keepAll_ = false;  // every plane's coefficients kept and given back (sequential files too)
    // Where the block being read is not coded as the suite's coder codes
    // it, and the first such place of the walk.
    std::optional<JpegRecoding> blockRecoding_;
    std::optional<JpegCodingDifference> difference_;
    std::size_t scanIndex_ = 0;
    // The end-of-band run being read: its blocks so far and the correction
    // bits they sent; and whether the one that ended with the block before
    // ended where the coder need not end it (endRun).
    int runBlocks_ = 0;
    std::uint64_t runCorrections_ = 0;
    bool freeRunEnded_ = false;
    std::vector<StoredWalkIndex::Mark>* marks_ = nullptr;  // the index's marks of the scan being walked, to fill
    const std::array<std::uint8_t, 79>& naturalPast_ = naturalPastTable();
    int mcusX_ = 0, mcusY_ = 0;
    bool lone_ = false;
    std::vector<Plane> own_;     // the frame's planes (the main walker's)
    std::vector<Plane>* planes_ = nullptr;  // those walked: its own, or the main walker's
    std::vector<std::int64_t> previous_;  // each plane's DC prediction (a damaged file's differences may add up past an int)
    std::vector<int> lastDc_;  // the DC of the scan component's block before, as stored (0 after a restart)
    std::size_t interval_ = 0;  // the restart interval being read, from 0
    int eobrun_ = 0;
    StoredWalk out_;
    bool padOnes_ = true;       // every interval read so far padded with ones
    std::uint64_t bitsRead_ = 0;  // their data bits
    std::vector<std::uint64_t>* sharedBits_ = nullptr;
    // Of a scan read beside others (runGrouped): the scan it follows, and
    // whether MCU by MCU; how far that scan was last seen; its own pace.
    const Pace* after_ = nullptr;
    bool inStep_ = false;
    std::size_t seen_ = 0;
    Pace* pace_ = nullptr;
};

}  // namespace

StoredWalk walkStoredScans(const JpegInspection& j, const std::string& bytes, int component, int bx, int by,
                           const Progress* progress, ScanBlockSink* sink, bool keepCoefficients,
                           const StoredWalkIndex* from, StoredWalkIndex* fill) {
    if (j.coding != JpegCoding::huffman)
        throw Failure(failureStatus, said(Say::named, j.name, said(Say::walkArithmetic)));
    checkScanWork(j, "");
    // A whole file 64 bits at a time; where it does not read as it should,
    // bit by bit, which says where and why (and a watched block, whose
    // every bit's place in the file is shown).
    if (component < 0) {
        try {
            Walker<FastBits> walker(j, bytes, component, bx, by, sink, keepCoefficients);
            if (j.process == JpegProcess::progressive && sink == nullptr) return walker.runGrouped(progress);
            return walker.run(progress);
        } catch (const FastReadFailed&) {
            if (sink != nullptr) sink->restartWalk();
        }
    }
    if (from != nullptr && !from->scans.empty() && component >= 0) {
        try {
            return Walker<Bits>(j, bytes, component, bx, by, nullptr, keepCoefficients).fromIndex(*from, progress);
        } catch (const FastReadFailed&) {
            // not this file's index: the whole walk below
        }
    }
    return Walker<Bits>(j, bytes, component, bx, by, sink, keepCoefficients)
        .run(progress, component >= 0 && sink == nullptr ? fill : nullptr);
}

std::uint64_t StoredWalkIndex::bytes() const {
    std::uint64_t n = sizeof(*this);
    for (const std::vector<Mark>& marks : scans)
        for (const Mark& m : marks)
            n += sizeof(Mark) + m.previous.size() * sizeof(std::int64_t) + m.lastDc.size() * sizeof(int);
    return n;
}
