// The exercises on one coded block (exercises.h): the questions, their
// answers and working, all from the block's walk, so that the page and the
// command line ask the same and the page computes nothing.
#include "exercises.h"

#include <algorithm>
#include <string>

#include "codec.h"
#include "text.h"

namespace {

// A number as a French text sets it: the decimal comma, and the minus
// sign (U+2212) rather than a hyphen.
std::string shown(const std::string& digits) {
    if (!digits.empty() && digits[0] == '-') return "\u2212" + digits.substr(1);
    return digits;
}
std::string shown(int n) { return shown(std::to_string(n)); }
// A decimal as frenchFixed writes it, with a minus sign.
std::string shownFixed(double x, int decimals) { return shown(frenchFixed(x, decimals)); }
std::string bits(const std::string& what, int n) { return std::to_string(n) + (n >= 2 ? " " + what + "s" : " " + what); }

const char* const rounding = "Arrondi de dctimage\u00a0: \u230ax + 0,5\u230b, les demis vers le haut (\u22122,5 donne \u22122).";

Json question(const char* kind, const char* form, const std::string& ask, const std::string& answer,
              const std::string& rule, const std::string& working) {
    return Json{{"kind", kind}, {"form", form}, {"question", ask}, {"answer", answer}, {"rule", rule}, {"working", working}};
}

}  // namespace

Json exercisesJson(const BlockWalk& w) {
    Json all = Json::array();
    // The first AC coefficient of the zig-zag that is not 0 (position 1 when
    // all are): its natural index, row and column, and its symbol.
    int place = 1;
    for (int i = 1; i < 64; ++i)
        if (w.coeffs[zigzag[static_cast<std::size_t>(i)]] != 0) {
            place = i;
            break;
        }
    const int k = zigzag[static_cast<std::size_t>(place)], row = k / 8, col = k % 8;
    const Symbol* symbol = nullptr;
    for (const Symbol& s : w.symbols)
        if (!s.dc && s.size != 0 && s.position == place) symbol = &s;
    const std::string where = "la ligne " + std::to_string(row) + ", colonne " + std::to_string(col);
    all.push_back(question(
        "dc", "entier",
        "Le coefficient DC quantifié\u00a0: la DCT en (0, 0) vaut " + shownFixed(w.dct[0], 3) + ", le pas " +
            std::to_string(w.steps[0]) + ". Formule\u00a0: \u230aDCT / pas + 0,5\u230b.",
        std::to_string(w.coeffs[0]), rounding,
        "\u230a" + shownFixed(w.dct[0], 3) + " / " + std::to_string(w.steps[0]) + " + 0,5\u230b = " + shown(w.coeffs[0])));
    all.push_back(question(
        "ac", "entier",
        "Le coefficient AC de " + where + "\u00a0: sa DCT vaut " + shownFixed(w.dct[static_cast<std::size_t>(k)], 3) +
            ", son pas " + std::to_string(w.steps[k]) + ". Que vaut-il une fois quantifié\u00a0?",
        std::to_string(w.coeffs[k]), rounding,
        "\u230a" + shownFixed(w.dct[static_cast<std::size_t>(k)], 3) + " / " + std::to_string(w.steps[k]) +
            " + 0,5\u230b = " + shown(w.coeffs[k])));
    all.push_back(question("zigzag", "entier",
                           "À quelle position du zig-zag (de 0 à 63) est le coefficient de " + where + "\u00a0?",
                           std::to_string(place), "Le zig-zag part de 0 en haut à gauche et parcourt les diagonales.",
                           "Le zig-zag lit les positions dans cet ordre\u00a0; " + where + " est la position " +
                               std::to_string(place) + "."));
    if (symbol != nullptr)
        all.push_back(question(
            "symbol", "plage/catégorie",
            "Le symbole du coefficient " + shown(symbol->value) + " (position " + std::to_string(place) +
                " du zig-zag)\u00a0: sa longueur de plage (les zéros qui le précèdent) et sa catégorie (le nombre de "
                "bits de sa valeur), sous la forme «\u00a0plage/catégorie\u00a0»\u00a0?",
            std::to_string(symbol->run) + "/" + std::to_string(symbol->size),
            "Seize zéros d'affilée ou plus passent d'abord par des ZRL (15/0).",
            bits("zéro", symbol->run) + " avant lui, et " + shown(symbol->value) + " s'écrit sur " +
                bits("bit", symbol->size) + "\u00a0: " + std::to_string(symbol->run) + "/" + std::to_string(symbol->size) +
                "."));
    const bool first = w.place.previousX < 0;
    all.push_back(question(
        "dc_diff", "entier",
        first ? "La différence de DC codée\u00a0: le DC codé de ce bloc vaut " + shown(w.dc) +
                    ", et c'est le premier bloc de la passe (comparé à 0)."
              : "La différence de DC codée\u00a0: le DC codé de ce bloc vaut " + shown(w.dc) + ", celui du bloc précédent " +
                    shown(w.previous) + ".",
        std::to_string(w.diff), "La différence est le DC de ce bloc moins celui du précédent.",
        shown(w.dc) + " \u2212 (" + shown(w.previous) + ") = " + shown(w.diff)));
    if (symbol != nullptr) {
        const std::string code = bitText(symbol->code.code, symbol->code.length), extra = bitText(symbol->extra, symbol->size);
        all.push_back(question(
            "bits", "bits",
            "Les bits du coefficient " + shown(symbol->value) + " (symbole " + std::to_string(symbol->run) + "/" +
                std::to_string(symbol->size) + ")\u00a0: son mot de code dans la table est " + code +
                "\u00a0; écrivez le mot de code puis " +
                (symbol->size == 1 ? std::string("son bit supplémentaire.")
                                   : "ses " + std::to_string(symbol->size) + "\u00a0bits supplémentaires."),
            code + extra,
            "Une valeur positive s'écrit en binaire\u00a0; une négative, comme la valeur + 2 puissance catégorie \u2212 1.",
            code + " puis " + shown(symbol->value) + " sur " + bits("bit", symbol->size) + " (" + extra + ")\u00a0: " +
                code + extra));
    }
    std::string sum;
    for (const Symbol& s : w.symbols) sum += (sum.empty() ? "" : " + ") + std::to_string(s.bits());
    all.push_back(question("total", "entier",
                           "Le total des bits du bloc (mots de code et bits supplémentaires de tous ses symboles)\u00a0: " +
                               sum + " =\u00a0?",
                           std::to_string(w.bits), "Chaque symbole compte son mot de code et ses bits supplémentaires.",
                           sum + " = " + std::to_string(w.bits)));
    return all;
}

std::string exercisesText(const BlockWalk& w) {
    const Json all = exercisesJson(w);
    std::string out = "Exercices sur le bloc " + std::to_string(w.bx) + "," + std::to_string(w.by) +
                      (w.name.empty() ? std::string() : " de " + w.name) + "\u00a0:\n";
    int n = 0;
    for (const Json& q : all) {
        out += "\nQuestion " + std::to_string(++n) + " sur " + std::to_string(all.size()) + ". " +
               q["question"].get<std::string>() + "\n  " + q["rule"].get<std::string>() + "\n  Réponse\u00a0: " +
               shown(q["answer"].get<std::string>()) + "\n  Calcul\u00a0: " + q["working"].get<std::string>() + "\n";
    }
    return out;
}
