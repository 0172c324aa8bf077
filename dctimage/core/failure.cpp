// Printable messages, failures said as data, and the causes of failed
// system calls (failure.h).
#include "failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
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
