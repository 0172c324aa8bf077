// Printable messages, failures said as data, and the causes of failed
// system calls (failure.h).
#include "failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 character at text[i] that is not a
// C1 control (U+0080 to U+009F, which a terminal may obey as ESC does) nor
// a bidirectional mark, or 0: a byte that starts none, or an overlong,
// surrogate or out-of-range form (RFC 3629's table).
std::size_t printableCharAt(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    const auto tail = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return byte(k) >= lo && byte(k) <= hi; };
    const unsigned c = byte(0);
    if (c >= 0xC2 && c <= 0xDF) return tail(1, c == 0xC2 ? 0xA0 : 0x80) ? 2 : 0;  // C2 80..9F: the C1 controls
    if (c == 0xE0) return tail(1, 0xA0) && tail(2) ? 3 : 0;
    if (c == 0xED) return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
    // The marks and overrides of bidirectional text (U+200E, U+200F, U+2028
    // to U+202E, U+2066 to U+2069), which would reorder what follows them.
    if (c == 0xE2 && ((byte(1) == 0x80 && (byte(2) == 0x8E || byte(2) == 0x8F || (byte(2) >= 0xA8 && byte(2) <= 0xAE))) ||
                      (byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9)))
        return 0;
    if (c >= 0xE1 && c <= 0xEF) return tail(1) && tail(2) ? 3 : 0;
    if (c == 0xF0) return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
    if (c == 0xF4) return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
    return 0;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t n = c >= 0x20 && c < 0x7F ? 1 : c >= 0x80 ? printableCharAt(text, i) : 0;
        if (n == 0) {  // a control byte, or a byte of no printable character: its code
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

namespace {

// A sentence's code and values, for a debugger: 12(a, 7(b)).
std::string codeForm(const Said& s) {
    if (s.say == Say::text) return s.text;
    std::string out = std::to_string(static_cast<unsigned>(s.say)) + "(";
    for (std::size_t k = 0; k < s.values.size(); ++k) out += (k > 0 ? ", " : "") + codeForm(s.values[k]);
    return out + ")";
}

}  // namespace

Said withoutName(const Said& s) { return s.say == Say::named && s.values.size() == 2 ? s.values[1] : s; }

// The base is initialised before the members, so codeForm reads s before std::move hands its
// contents to said.
Failure::Failure(int exitStatus, Said s) : std::runtime_error(printable(codeForm(s))), status(exitStatus), said(std::move(s)) {}

Said causeOf(int error) {
    switch (error) {
        case ENOENT: return said(Say::causeNoEntry);
        case ENOSPC: return said(Say::causeNoSpace);
        case EACCES:
        case EPERM: return said(Say::causeDenied);
        case EISDIR: return said(Say::causeIsDirectory);
        case ENOTDIR: return said(Say::causeNotDirectory);
        case EROFS: return said(Say::causeReadOnly);
        case EDQUOT: return said(Say::causeQuota);
        case EPIPE: return said(Say::causePipe);
        case ELOOP: return said(Say::causeLinks);
        case ENAMETOOLONG: return said(Say::causeLongName);
        case EFBIG: return said(Say::causeFileSize);
        case EADDRINUSE: return said(Say::causeAddressInUse);
        case EMFILE:
        case ENFILE: return said(Say::causeTooManyFiles);
        default: return saidText(std::strerror(error));
    }
}
