// The typical Huffman tables of T.81 Annex K and the symbols and bits of
// one block (entropy.h).
#include "entropy.h"

#include <bit>
#include <cstring>

namespace {

// zig-zag: the anti-diagonals d = row + column, walked upwards (row falling)
// when d is even and downwards when d is odd.
std::array<int, 64> makeZigzag() {
    std::array<int, 64> z{};
    int i = 0;
    for (int d = 0; d < 15; ++d)
        for (int k = 0; k < 8; ++k) {
            const int row = d % 2 == 0 ? d - k : k;
            const int col = d - row;
            if (row >= 0 && row < 8 && col >= 0 && col < 8) z[i++] = row * 8 + col;
        }
    return z;
}

// T.81 table K.3: luminance DC differences. counts[n]: codes of n + 1 bits.
constexpr std::uint8_t dcCounts[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::uint8_t dcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// T.81 table K.5: luminance AC terms, 162 symbols run << 4 | size.
constexpr std::uint8_t acCounts[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr std::uint8_t acSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// T.81 table K.4: chrominance DC differences.
constexpr std::uint8_t chromaDcCounts[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};

// T.81 table K.6: chrominance AC terms, 162 symbols.
constexpr std::uint8_t chromaAcCounts[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::uint8_t chromaAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Canonical Huffman codes (T.81 Annex C): symbols in table order take
// consecutive codes; moving to the next length appends a 0 (code <<= 1).
std::array<HuffCode, 256> makeCodes(const std::uint8_t counts[16], const std::uint8_t* symbols) {
    std::array<HuffCode, 256> codes{};
    unsigned code = 0;
    int k = 0;
    for (int length = 1; length <= 16; ++length) {
        for (int n = 0; n < counts[length - 1]; ++n, ++k)
            codes[symbols[k]] = {static_cast<std::uint16_t>(code++), static_cast<std::uint8_t>(length)};
        code <<= 1;
    }
    return codes;
}

}  // namespace

const std::array<int, 64> zigzag = makeZigzag();

const std::array<int, 64> zigzagRank = [] {
    std::array<int, 64> r{};
    for (int i = 0; i < 64; ++i) r[static_cast<std::size_t>(zigzag[static_cast<std::size_t>(i)])] = i;
    return r;
}();

std::array<HuffCode, 256> huffmanCodes(const std::uint8_t counts[16], const std::uint8_t* symbols) {
    return makeCodes(counts, symbols);
}

TypicalTable typicalTable(Tables t, bool ac) {
    const bool luma = t == Tables::luminance;
    if (!ac) return {luma ? dcCounts : chromaDcCounts, dcSymbols, 12};
    return {luma ? acCounts : chromaAcCounts, luma ? acSymbols : chromaAcSymbols, 162};
}

const std::array<HuffCode, 256>& dcCodes(Tables t) {
    static const auto luminance = makeCodes(dcCounts, dcSymbols);
    static const auto chrominance = makeCodes(chromaDcCounts, dcSymbols);
    return t == Tables::luminance ? luminance : chrominance;
}

const std::array<HuffCode, 256>& acCodes(Tables t) {
    static const auto luminance = makeCodes(acCounts, acSymbols);
    static const auto chrominance = makeCodes(chromaAcCounts, chromaAcSymbols);
    return t == Tables::luminance ? luminance : chrominance;
}

int sizeOf(int v) {
    // |v| in unsigned arithmetic (defined for every int), and its bits.
    const unsigned m = v < 0 ? 0u - static_cast<unsigned>(v) : static_cast<unsigned>(v);
    return static_cast<int>(std::bit_width(m));
}

std::uint32_t extraBitsOf(int v, int size) {
    if (size == 0) return 0;
    const std::uint32_t mask = (std::uint32_t{1} << size) - 1;
    return static_cast<std::uint32_t>(v < 0 ? v - 1 : v) & mask;
}

int dcShift(std::int32_t step) { return static_cast<int>((2048 + std::int64_t{step}) / (2 * std::int64_t{step})); }


std::vector<Symbol> blockSymbols(const std::int16_t coeffs[64], int dcDiff, Tables t) {
    return blockSymbolsWith(coeffs, dcDiff, dcCodes(t), acCodes(t));
}

std::vector<Symbol> blockSymbolsWith(const std::int16_t coeffs[64], int dcDiff, const std::array<HuffCode, 256>& dcTable,
                                     const std::array<HuffCode, 256>& acTable) {
    std::vector<Symbol> out;
    Symbol dc;
    dc.dc = true;
    dc.value = dcDiff;
    dc.size = sizeOf(dcDiff);
    dc.code = dcTable[static_cast<std::size_t>(dc.size)];
    dc.extra = extraBitsOf(dcDiff, dc.size);
    out.push_back(dc);
    forEachAcSymbol(coeffs, [&](int run, int size, int value, int position) {
        Symbol s;
        s.run = run;
        s.size = size;
        s.value = value;
        s.position = position;
        s.code = acTable[static_cast<std::size_t>(run << 4 | size)];
        s.extra = extraBitsOf(value, size);
        out.push_back(s);
    });
    return out;
}

std::uint32_t acBits(const std::int16_t coeffs[64], Tables t) { return acBitsWith(coeffs, acCodes(t)); }

std::uint32_t acBitsWith(const std::int16_t coeffs[64], const std::array<HuffCode, 256>& ac, bool* missing) {
    std::uint32_t bits = 0;
    forEachAcSymbol(coeffs, [&](int run, int size, int, int) {
        const HuffCode& c = ac[run << 4 | size];
        if (c.length == 0 && missing != nullptr) *missing = true;
        bits += c.length + size;
    });
    return bits;
}

void SymbolCounts::add(const SymbolCounts& other) {
    for (std::size_t i = 0; i < dc.size(); ++i) dc[i] += other.dc[i];
    for (std::size_t i = 0; i < ac.size(); ++i) ac[i] += other.ac[i];
    extra += other.extra;
}

std::uint64_t SymbolCounts::bitsWith(const std::array<HuffCode, 256>& dcTable, const std::array<HuffCode, 256>& acTable,
                                     bool* missing) const {
    std::uint64_t bits = extra;
    auto add = [&](std::uint64_t count, const HuffCode& code) {
        if (count != 0 && code.length == 0 && missing != nullptr) *missing = true;
        bits += count * code.length;
    };
    for (std::size_t i = 0; i < dc.size(); ++i) add(dc[i], dcTable[i]);
    for (std::size_t i = 0; i < ac.size(); ++i) add(ac[i], acTable[i]);
    return bits;
}

void countAc(const std::int16_t coeffs[64], SymbolCounts& counts) {
    // forEachAcSymbol's symbols, from the non-zero terms alone: bit i of
    // nonzero is zig-zag position i, and each symbol runs from one set bit
    // to the next (runs past 15 as ZRLs first; EOB unless position 63 ends
    // the block). Most blocks have a few terms: no test for each zero.
    // The places are found a row of eight terms (16 bytes) at a time: a
    // block's high rows are mostly all 0, and so skipped at once.
    std::uint64_t nonzero = 0;
    for (int row = 0; row < 8; ++row) {
        std::uint64_t half[2];
        std::memcpy(half, &coeffs[row * 8], sizeof half);
        if ((half[0] | half[1]) == 0) continue;
        for (int k = row * 8; k < row * 8 + 8; ++k)
            nonzero |= std::uint64_t{k != 0 && coeffs[k] != 0} << zigzagRank[static_cast<std::size_t>(k)];
    }
    countAcTerms(nonzero, coeffs, counts);
}

void countAcTerms(std::uint64_t nonzero, const std::int16_t coeffs[64], SymbolCounts& counts) {
    int last = 0;
    while (nonzero != 0) {
        const int i = std::countr_zero(nonzero);
        nonzero &= nonzero - 1;
        int run = i - last - 1;
        for (; run > 15; run -= 16) ++counts.ac[0xF0];
        const int size = sizeOf(coeffs[zigzag[i]]);
        ++counts.ac[static_cast<std::size_t>(run << 4 | size)];
        counts.extra += static_cast<std::uint64_t>(size);
        last = i;
    }
    if (last < 63) ++counts.ac[0x00];
}

void countDc(int dcDiff, SymbolCounts& counts) {
    const int size = sizeOf(dcDiff);
    ++counts.dc[static_cast<std::size_t>(size)];
    counts.extra += static_cast<std::uint64_t>(size);
}

HuffTable optimalTable(const std::uint64_t* given, int symbols) {
    // freq over the symbols and the reserved point 256; codeSize[v] the
    // code length so far; others[v] the next symbol of v's branch of the
    // tree (-1 at its end), as figure K.1 chains them.
    constexpr int points = 257;
    std::array<std::uint64_t, points> freq{};
    for (int v = 0; v < symbols; ++v) freq[static_cast<std::size_t>(v)] = given[v];
    freq[256] = 1;
    std::array<int, points> codeSize{}, others;
    others.fill(-1);
    // The least frequent point other than `not`; among equals the largest.
    auto least = [&](int notThis) {
        int at = -1;
        for (int v = 0; v < points; ++v)
            if (freq[static_cast<std::size_t>(v)] != 0 && v != notThis &&
                (at < 0 || freq[static_cast<std::size_t>(v)] <= freq[static_cast<std::size_t>(at)]))
                at = v;
        return at;
    };
    for (;;) {
        int v1 = least(-1);
        int v2 = least(v1);
        if (v2 < 0) break;
        // Merge v2's branch into v1's: each symbol of both is one bit longer.
        freq[static_cast<std::size_t>(v1)] += freq[static_cast<std::size_t>(v2)];
        freq[static_cast<std::size_t>(v2)] = 0;
        for (++codeSize[static_cast<std::size_t>(v1)]; others[static_cast<std::size_t>(v1)] >= 0;)
            ++codeSize[static_cast<std::size_t>(v1 = others[static_cast<std::size_t>(v1)])];
        others[static_cast<std::size_t>(v1)] = v2;
        for (++codeSize[static_cast<std::size_t>(v2)]; others[static_cast<std::size_t>(v2)] >= 0;)
            ++codeSize[static_cast<std::size_t>(v2 = others[static_cast<std::size_t>(v2)])];
    }
    // bits[n]: codes of n bits; a tree of 257 points is at most 256 deep.
    std::array<int, points + 1> bits{};
    for (int v = 0; v < points; ++v)
        if (codeSize[static_cast<std::size_t>(v)] != 0) ++bits[static_cast<std::size_t>(codeSize[static_cast<std::size_t>(v)])];
    // Figure K.3: while a code is longer than 16 bits, take two of the
    // longest (i bits), give one i - 1 bits and put the other, with a code
    // of the longest length j < i - 1 that has one, under two of j + 1.
    for (int i = points; i > 16; --i)
        while (bits[static_cast<std::size_t>(i)] > 0) {
            int j = i - 2;
            while (bits[static_cast<std::size_t>(j)] == 0) --j;
            bits[static_cast<std::size_t>(i)] -= 2;
            ++bits[static_cast<std::size_t>(i - 1)];
            bits[static_cast<std::size_t>(j + 1)] += 2;
            --bits[static_cast<std::size_t>(j)];
        }
    // The reserved point leaves the longest length in use.
    int longest = 16;
    while (longest > 0 && bits[static_cast<std::size_t>(longest)] == 0) --longest;
    if (longest > 0) --bits[static_cast<std::size_t>(longest)];
    HuffTable t;
    for (int n = 1; n <= 16; ++n) t.counts[static_cast<std::size_t>(n - 1)] = static_cast<std::uint8_t>(bits[static_cast<std::size_t>(n)]);
    // Figure K.4: the symbols by code length, then by value (the lengths
    // before the adjustment: K.3 keeps their order).
    for (int n = 1; n < points; ++n)
        for (int v = 0; v < symbols; ++v)
            if (codeSize[static_cast<std::size_t>(v)] == n) t.symbols.push_back(static_cast<std::uint8_t>(v));
    return t;
}

OptimalTables optimalTables(const SymbolCounts& counts) {
    return {optimalTable(counts.dc.data(), static_cast<int>(counts.dc.size())), optimalTable(counts.ac.data(), 256)};
}

int dcBits(int dcDiff, Tables t) {
    const int size = sizeOf(dcDiff);
    return dcCodes(t)[size].length + size;
}

std::string bitText(std::uint32_t bits, int length) {
    std::string s;
    for (int k = length - 1; k >= 0; --k) s += (bits >> k) & 1 ? '1' : '0';
    return s;
}
