// Baseline JPEG entropy coding of quantised blocks, bit for bit as a JPEG
// file holds it, no restart intervals, with the typical Huffman tables of
// ITU-T T.81 Annex K: for luminance (grey, or Y) table K.3 for the DC
// differences and K.5 for the AC terms, for chrominance (Cb, Cr) K.4 and
// K.6. The order of the blocks (raster, or MCU by MCU) is the caller's.
//
// Per block: the DC term as the difference from the previous block's coded
// DC (the first block against 0), then the 63 AC terms in zig-zag order as
// (run, size) symbols, ZRL (0xF0) for each 16 zeros before a non-zero term
// and EOB (0x00) after the last non-zero term unless that is the 63rd. Each
// symbol's code word is followed by `size` extra bits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// zigzag[i]: natural (row-major) index of the i-th coefficient of the scan
// (T.81 figure 5).
extern const std::array<int, 64> zigzag;
// zigzagRank[k]: the scan position of natural index k (zigzag's inverse).
extern const std::array<int, 64> zigzagRank;

struct HuffCode {
    std::uint16_t code = 0;
    std::uint8_t length = 0;  // 0: the symbol has no code
};

enum class Tables { luminance, chrominance };

// A typical table as the standard prints it: code counts of 1..16 bits
// and the symbols in code order.
struct TypicalTable {
    const std::uint8_t* counts;
    const std::uint8_t* symbols;
    int size;
};
TypicalTable typicalTable(Tables t, bool ac);

// The codes of any table given as a file's DHT gives it (T.81 Annex C).
std::array<HuffCode, 256> huffmanCodes(const std::uint8_t counts[16], const std::uint8_t* symbols);

// Codes of the DC categories 0..11 (K.3 or K.4) and of the AC symbols
// run << 4 | size (K.5 or K.6), built from the tables' code-length counts as
// T.81 Annex C does.
const std::array<HuffCode, 256>& dcCodes(Tables t = Tables::luminance);
const std::array<HuffCode, 256>& acCodes(Tables t = Tables::luminance);

// Size category of v: the number of bits of |v| (0 for 0).
int sizeOf(int v);
// The extra bits of v in its category: v itself when v > 0, v - 1 in the
// low `size` bits (the ones' complement of |v|) when v < 0.
std::uint32_t extraBitsOf(int v, int size);

// The level shift a JPEG decoder adds back, in units of the DC step:
// floor(1024 / step + 0.5), in integers as (2048 + step) / (2 step), step > 0.
int dcShift(std::int32_t step);

struct Symbol {
    bool dc = false;
    int run = 0;    // zeros before the term (AC only)
    int size = 0;   // size category; 0 with run 0 is EOB, run 15 is ZRL
    int value = 0;  // the DC difference or the AC term
    int position = 0;  // zig-zag position of the term (0 for DC, 64 for EOB)
    HuffCode code;
    std::uint32_t extra = 0;
    int bits() const { return code.length + size; }
};

// The AC symbols of a block in zig-zag order: emit(run, size, value,
// position) for each, with size 0 for ZRL (run 15) and EOB (run 0).
template <typename Emit>
void forEachAcSymbol(const std::int16_t coeffs[64], Emit emit) {
    int run = 0;
    for (int i = 1; i < 64; ++i) {
        const int v = coeffs[zigzag[i]];
        if (v == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16) emit(15, 0, 0, i);  // ZRL: sixteen zeros
        emit(run, sizeOf(v), v, i);
        run = 0;
    }
    if (run > 0) emit(0, 0, 0, 64);  // EOB: only zeros from here
}

// The symbols of one block of quantised coefficients (natural order) whose
// coded DC differs by dcDiff from the previous block's.
std::vector<Symbol> blockSymbols(const std::int16_t coeffs[64], int dcDiff, Tables t = Tables::luminance);
// The same with any DC and AC codes (a symbol without a code has length 0).
std::vector<Symbol> blockSymbolsWith(const std::int16_t coeffs[64], int dcDiff, const std::array<HuffCode, 256>& dc,
                                     const std::array<HuffCode, 256>& ac);

// The bits of the 63 AC terms of one block (natural order).
std::uint32_t acBits(const std::int16_t coeffs[64], Tables t = Tables::luminance);
// The same with any AC codes; *missing is set when a symbol has no code.
std::uint32_t acBitsWith(const std::int16_t coeffs[64], const std::array<HuffCode, 256>& ac, bool* missing = nullptr);
// The bits of one DC difference.
int dcBits(int dcDiff, Tables t = Tables::luminance);

// How often each symbol of a scan's part occurs: the DC categories, the
// AC symbols run << 4 | size, and the extra bits after them all. The bits
// with any tables are then sum(count x code length) + extra, in integers.
struct SymbolCounts {
    std::array<std::uint64_t, 16> dc{};
    std::array<std::uint64_t, 256> ac{};
    std::uint64_t extra = 0;
    void add(const SymbolCounts& other);
    // The bits with these codes; *missing is set when a symbol that occurs
    // has none.
    std::uint64_t bitsWith(const std::array<HuffCode, 256>& dcTable, const std::array<HuffCode, 256>& acTable,
                           bool* missing = nullptr) const;
};
// Counts one block's 63 AC terms (natural order), and one DC difference.
void countAc(const std::int16_t coeffs[64], SymbolCounts& counts);
// The same from the block's non-zero AC terms alone: bit i of nonzero set
// for each zig-zag position i (1..63) whose term is not 0, coeffs read
// (natural order) at those positions only.
void countAcTerms(std::uint64_t nonzero, const std::int16_t coeffs[64], SymbolCounts& counts);
void countDc(int dcDiff, SymbolCounts& counts);

// A Huffman table as a DHT segment holds it: counts[n] codes of n + 1 bits
// and the symbols in code order.
struct HuffTable {
    std::array<std::uint8_t, 16> counts{};
    std::vector<std::uint8_t> symbols;
    std::array<HuffCode, 256> codes() const { return huffmanCodes(counts.data(), symbols.data()); }
};

// The table made for these frequencies (freq[v] for symbol v of 0..255),
// by T.81 Annex K.2: code lengths by merging the two least frequent
// (among equal frequencies the larger symbol value first), with one
// reserved code point (a symbol 256 of frequency 1) so that no code is all
// ones, lengths above 16 shortened as figure K.3 does, then the symbols
// listed by length and by value. Symbols of frequency 0 get no code; with
// no symbol at all, the table holds the reserved point's length only.
HuffTable optimalTable(const std::uint64_t* freq, int symbols);

// A scan's tables made for its symbols: DC and AC, for one table class.
struct OptimalTables {
    HuffTable dc, ac;
};
OptimalTables optimalTables(const SymbolCounts& counts);

// A code word or extra bits as 0/1 text, most significant bit first.
std::string bitText(std::uint32_t bits, int length);
