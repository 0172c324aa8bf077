// Scan script files (scanscript.h): read character by character as
// jpegtran reads them, so that the same files are accepted.
#include "scanscript.h"

#include <cctype>

#include "failure.h"

namespace {

constexpr int end = -1;

class ScriptReader {
public:
    explicit ScriptReader(const std::string& text) : text_(text) {}

    // The next character, a comment ('#' to the line feed, as jpegtran
    // ends it: a CR alone does not end it) read as the line's end.
    int get() {
        if (at_ >= text_.size()) return end;
        int c = static_cast<unsigned char>(text_[at_++]);
        if (c == '#') {
            while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            c = at_ < text_.size() ? static_cast<unsigned char>(text_[at_++]) : end;
        }
        return c;
    }
    void unget() { --at_; }

    // An unsigned decimal after any white space, and the character after
    // it; false (term the character met) when there is none. A number
    // beyond 10^9 stays 10^9: no script can use it.
    bool number(long& value, int& term) {
        int c;
        do {
            c = get();
            if (c == end) {
                term = end;
                return false;
            }
        } while (std::isspace(c));
        if (!std::isdigit(c)) {
            term = c;
            return false;
        }
        value = c - '0';
        while ((c = get()) != end && std::isdigit(c)) value = std::min(1000000000L, value * 10 + (c - '0'));
        term = c;
        return true;
    }

    // The same, its terminator then the next character that is not white
    // space: ':' or ';' as they are, the end as it is, a digit put back
    // (as a ' '), anything else a ' ' (a separator).
    bool scanNumber(long& value, int& term) {
        if (!number(value, term)) return false;
        int c = term;
        while (c != end && std::isspace(c)) c = get();
        if (c != end && std::isdigit(c)) {
            unget();
            c = ' ';
        } else if (c != end && c != ';' && c != ':') {
            c = ' ';
        }
        term = c;
        return true;
    }

private:
    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

std::vector<ScanPlan> parseScanScript(const std::string& text, const std::string& name) {
    auto refuse = [&](const Said& why) { throw Failure(usageStatus, said(Say::named, "--scans " + name, why)); };
    ScriptReader in(text);
    std::vector<ScanPlan> scans;
    long value = 0;
    int term = 0;
    while (in.scanNumber(value, term)) {
        const std::size_t at = scans.size() + 1;
        if (scans.size() >= maxScriptScans) refuse(said(Say::tooManyScriptScans, maxScriptScans));
        ScanPlan s;
        s.components.push_back(static_cast<int>(value));
        while (term == ' ') {
            if (s.components.size() >= 4) refuse(said(Say::scanAt, at, said(Say::tooManyScriptComponents)));
            if (!in.scanNumber(value, term)) refuse(said(Say::scanAt, at, said(Say::scriptForm)));
            s.components.push_back(static_cast<int>(value));
        }
        if (term == ':') {
            int* fields[4] = {&s.ss, &s.se, &s.ah, &s.al};
            for (int f = 0; f < 4; ++f) {
                if (!in.scanNumber(value, term) || (f < 3 && term != ' '))
                    refuse(said(Say::scanAt, at, said(Say::scriptForm)));
                *fields[f] = static_cast<int>(value);
            }
        }
        if (term != ';' && term != end) refuse(said(Say::scanAt, at, said(Say::scriptForm)));
        scans.push_back(s);
    }
    if (term != end) refuse(said(Say::scriptOther));
    return scans;  // none: the file is coded as without a script
}
