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

std::string causeOf(int error) {
    switch (error) {
        case ENOENT: return "fichier ou dossier introuvable";
        case ENOSPC: return "plus de place sur le disque";
        case EACCES:
        case EPERM: return "permission refusée";
        case EISDIR: return "c'est un dossier";
        case ENOTDIR: return "un élément du chemin n'est pas un dossier";
        case EROFS: return "système de fichiers en lecture seule";
        case EDQUOT: return "quota dépassé";
        case EPIPE: return "le lecteur a fermé le tube";
        case ELOOP: return "trop de liens symboliques";
        case ENAMETOOLONG: return "nom de fichier trop long";
        case EFBIG: return "fichier plus grand que la taille permise, ulimit -f";
        case EADDRINUSE: return "déjà pris";
        case EMFILE:
        case ENFILE: return "trop de fichiers ouverts";
        default: return std::strerror(error);
    }
}
