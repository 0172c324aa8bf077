// Printable messages and the causes of failed system calls (failure.h).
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
        case EADDRINUSE: return "déjà pris";
        case EMFILE:
        case ENFILE: return "trop de fichiers ouverts";
        default: return std::strerror(error);
    }
}
