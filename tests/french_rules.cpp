// The checker of french_rules.h: each line scanned once a rule, by hand
// (std::regex has no look-behind, and counts bytes where UTF-8 has
// characters of several).
#include "french_rules.h"

#include <cctype>
#include <sstream>

namespace {

const std::string nbsp = "\u00a0", narrow = "\u202f";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || (static_cast<unsigned char>(c) & 0x80) != 0;
}
bool startsWith(const std::string& s, std::size_t at, const std::string& what) { return s.compare(at, what.size(), what) == 0; }

// A line of a hexadecimal dump: its address, a tab, the bytes and their
// characters.
bool hexDump(const std::string& line) {
    const std::size_t tab = line.find('\t');
    return tab == 8 && line.find_first_not_of("0123456789abcdef") == tab;
}

// A line made of numbers and the spaces between them: a matrix's row, or a
// table.txt line.
bool numbersOnly(const std::string& line) {
    bool digit = false;
    for (char c : line) {
        if (isDigit(c)) digit = true;
        else if (c != ' ' && c != '-' && c != '\t') return false;
    }
    return digit;
}

// « a :b » is a word, « a : b » or « a : » a colon set with a plain space.
void spaceBeforePunctuation(const std::string& l, std::vector<std::string>& found) {
    for (std::size_t i = 1; i + 1 < l.size(); ++i) {
        if (l[i] != ' ' || l[i - 1] == ' ' || std::string(":;?!%").find(l[i + 1]) == std::string::npos) continue;
        const std::size_t after = i + 2;
        if (after == l.size() || std::string(" \t),.»\"").find(l[after]) != std::string::npos ||
            startsWith(l, after, nbsp) || startsWith(l, after, narrow) || startsWith(l, after, "»"))
            found.push_back("plain space before « " + std::string(1, l[i + 1]) + " »");
    }
}

void spaceInsideQuotes(const std::string& l, std::vector<std::string>& found) {
    if (l.find("« ") != std::string::npos || l.find(" »") != std::string::npos)
        found.push_back("plain space inside « »");
}

void asciiQuotes(const std::string& l, std::vector<std::string>& found) {
    for (char q : {'"', '`'}) {
        const std::size_t open = l.find(q);
        if (open != std::string::npos && l.find(q, open + 1) != std::string::npos)
            found.push_back(std::string("ASCII quotes ") + q + "…" + q);
    }
}

// 512 x 512, 2x2: a number, « x », a number; 0x1F is hexadecimal.
void letterX(const std::string& l, std::vector<std::string>& found) {
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (l[i] != 'x') continue;
        std::size_t before = i, after = i + 1;
        if (before > 0 && l[before - 1] == ' ') --before;
        if (after < l.size() && l[after] == ' ') ++after;
        if (before == 0 || after >= l.size() || !isDigit(l[before - 1]) || !isDigit(l[after])) continue;
        std::size_t first = before;  // the number before the x
        while (first > 0 && isDigit(l[first - 1])) --first;
        const bool hex = before == i && i == first + 1 && l[first] == '0' && (first == 0 || !isLetter(l[first - 1]));
        if (!hex && (first == 0 || !isLetter(l[first - 1]))) found.push_back("« x » between two numbers");
    }
}

// The words of a line, split at plain spaces.
std::vector<std::string> wordsOfLine(const std::string& l) {
    std::vector<std::string> words;
    std::istringstream in(l);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// Digits that a user types stay as typed: an option's value (the word after
// --damage), a word that is itself an option, a file's name, a byte 0x….
void ungrouped(const std::string& l, std::vector<std::string>& found) {
    const std::vector<std::string> words = wordsOfLine(l);
    for (std::size_t w = 0; w < words.size(); ++w) {
        const std::string& word = words[w];
        if (word[0] == '-' || (w > 0 && startsWith(words[w - 1], 0, "--"))) continue;
        for (std::size_t i = 0; i < word.size();) {
            if (!isDigit(word[i])) {
                ++i;
                continue;
            }
            std::size_t end = i;
            while (end < word.size() && isDigit(word[end])) ++end;
            const auto joined = [](char c) { return isLetter(c) || c == '.' || c == '_' || c == '/' || c == '-'; };
            const bool inName = (i > 0 && (joined(word[i - 1]) || (i > 1 && word[i - 1] == ',' && isDigit(word[i - 2])))) ||
                                (end < word.size() && joined(word[end]) && !(word[end] == '.' && end + 1 == word.size()));
            // A code word's bits (111001) and a hexadecimal address with its leading
            // zeros (00000020) are not numbers; ISO 14495 is a name.
            const bool bits = word.find_first_not_of("01", i) >= end || word[i] == '0';  // 0001f0: a hex address
            const bool standard = w > 0 && (words[w - 1] == "ISO" || words[w - 1] == "(ISO/CEI" || words[w - 1] == "ISO/CEI");
            if (end - i >= 5 && !inName && !bits && !standard)
                found.push_back("ungrouped number " + word.substr(i, end - i));
            i = end;
        }
    }
}

// A count under 2 takes the singular: « 0 bit », « 1 octet ».
void pluralUnderTwo(const std::string& l, std::vector<std::string>& found) {
    static const char* const plurals[] = {"bits", "octets", "blocs", "coefficients", "pixels", "échantillons",
                                          "symboles", "termes", "passes", "lignes", "marqueurs", "composantes",
                                          "valeurs", "nombres", "chiffres", "caractères", "zéros", "pas"};
    for (std::size_t i = 0; i < l.size(); ++i) {
        if (l[i] != '0' && l[i] != '1') continue;
        if (i > 0 && (isDigit(l[i - 1]) || l[i - 1] == ',' || l[i - 1] == '.')) continue;
        if (i >= 3 && (startsWith(l, i - 3, narrow) || startsWith(l, i - 2, nbsp))) continue;
        std::size_t at = i + 1;
        if (startsWith(l, at, " ")) at += 1;
        else if (startsWith(l, at, nbsp)) at += nbsp.size();
        else continue;
        for (const char* p : plurals) {
            const std::string word = p;
            if (word == "pas") continue;  // « pas » is also the singular
            if (startsWith(l, at, word) && (at + word.size() == l.size() || !isLetter(l[at + word.size()])))
                found.push_back("plural after " + std::string(1, l[i]) + ": « " + std::string(1, l[i]) + " " + word + " »");
        }
    }
}

}  // namespace

std::vector<FrenchFault> frenchFaults(const std::string& text) {
    std::vector<FrenchFault> faults;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (numbersOnly(line) || hexDump(line)) continue;
        std::vector<std::string> found;
        spaceBeforePunctuation(line, found);
        spaceInsideQuotes(line, found);
        asciiQuotes(line, found);
        letterX(line, found);
        ungrouped(line, found);
        pluralUnderTwo(line, found);
        for (std::string& rule : found) faults.push_back({std::move(rule), line});
    }
    return faults;
}

std::string faultsText(const std::vector<FrenchFault>& faults) {
    std::string out;
    for (const FrenchFault& f : faults) out += f.rule + ": " + f.line + "\n";
    return out;
}
