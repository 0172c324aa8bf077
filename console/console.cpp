#include "console.h"

#include <istream>
#include <ostream>

namespace {

using traits = std::istream::traits_type;

bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(int c) { return c >= '0' && c <= '9'; }

// Returns the first character that is not white space, left unread.
int skipSpace(std::streambuf& sb) {
    int c = sb.sgetc();
    while (c != traits::eof() && isSpace(c)) c = sb.snextc();
    return c;
}

}  // namespace

void endLine(std::ostream& out) { out << '\n' << std::flush; }

bool readInt(std::istream& in, std::int32_t& target) {
    std::streambuf* sb = in.rdbuf();
    if (!in.good() || sb == nullptr) {
        in.setstate(std::ios::failbit);
        return false;
    }
    // The stream buffer is used directly so that no sentry skips, flushes or
    // interprets anything behind our back.
    int c = skipSpace(*sb);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        sb->sbumpc();
        c = skipSpace(*sb);
    }
    if (!isDigit(c)) {
        in.setstate(c == traits::eof() ? std::ios::failbit | std::ios::eofbit : std::ios::failbit);
        return false;
    }
    std::uint32_t value = 0;  // unsigned: wraps modulo 2^32 by definition
    while (isDigit(c)) {
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
        c = sb->snextc();
    }
    if (c == traits::eof()) in.setstate(std::ios::eofbit);
    if (negative) value = 0u - value;
    target = static_cast<std::int32_t>(value);  // two's complement since C++20
    return true;
}

bool readIntTied(std::istream& in, std::ostream& out, std::int32_t& target) {
    if (!in.fail()) out.flush();
    return readInt(in, target);
}

std::int32_t readQuality(std::istream& in, std::ostream& out, std::ostream& err,
                         std::string_view program) {
    std::int32_t quality = 0;
    if (!readIntTied(in, out, quality)) {
        err << program << ": aucun facteur de qualite valide n'a ete lu, 0 est utilise";
        endLine(err);
    }
    return quality;
}
