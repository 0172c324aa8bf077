// French number forms and blocks as text (text.h).
#include "text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "entropy.h"
#include "printmatrix.h"

std::string groupedInt(std::uint64_t v) { return groupedDigits(std::to_string(v)); }

std::string groupedDigits(const std::string& digits) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return digits;
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += "\u202f";  // a narrow no-break space
        out += digits[i];
    }
    return out;
}

std::string frenchFixed(double v, int decimals) {
    char text[400];  // DBL_MAX has 309 digits before the point
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    std::string s = text;
    // A value that rounds to zero is 0,0, not -0,0.
    if (s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
    const std::size_t sign = s[0] == '-' ? 1 : 0, point = std::min(s.find('.'), s.size());
    if (point != s.size()) s[point] = ',';
    return s.substr(0, sign) + groupedDigits(s.substr(sign, point - sign)) + s.substr(point);
}

std::size_t shownWidth(const std::string& s) {
    // UTF-8: every byte but a continuation byte (10xxxxxx) starts a character.
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

std::string paddedLeft(const std::string& s, std::size_t width) {
    const std::size_t w = shownWidth(s);
    return w >= width ? s : std::string(width - w, ' ') + s;
}

std::string lowerCase(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string matrixText(const Block& b) {
    std::ostringstream s;
    printMatrix(b, s);
    return s.str();
}

std::string alignedMatrixText(const Block& b) {
    std::size_t width = 3;
    for (std::int32_t v : b) width = std::max(width, std::to_string(v).size());
    if (width == 3) return matrixText(b);
    std::string out;
    for (int n = 0; n < 64; ++n) {
        const std::string v = std::to_string(b[n]);
        out += std::string(width - v.size(), ' ') + v + "  ";
        if (n % 8 == 7) out += '\n';
    }
    return out;
}

std::string blockTableText(const Block& b) {
    std::string out;
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            if (x) out += ' ';
            out += std::to_string(b[y * 8 + x]);
        }
        out += '\n';
    }
    return out;
}

std::string zigzagText(const Block& b) {
    std::string out;
    for (int i = 0; i < 64; ++i) {
        out += i % 16 == 0 ? "  " : " ";
        out += std::to_string(b[zigzag[i]]);
        if (i % 16 == 15) out += '\n';
    }
    return out;
}
