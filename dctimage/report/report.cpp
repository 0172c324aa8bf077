// dctimage's texts, JSON and SVG (report.h) from the analysis' values.
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "ieeemath.h"
#include "entropy.h"
#include "exercises.h"
#include "jpegmarkers.h"
#include "json.h"
#include "text.h"

// The answers are clauses that orientationLine puts straight after "une visionneuse ", so each
// starts with its pronoun and verb. Codes 2 to 8 have their own wording; 1, and a number outside 1
// to 8, fall through to the last line.
std::string orientationText(int o) {
    switch (o) {
        case 2: return "la retourne de gauche à droite";
        case 3: return "la tourne d'un demi-tour";
        case 4: return "la retourne de haut en bas";
        case 5: return "la retourne selon sa diagonale";
        case 6: return "la tourne d'un quart de tour à droite";
        case 7: return "la retourne selon son autre diagonale";
        case 8: return "la tourne d'un quart de tour à gauche";
    }
    return "la montre telle qu'elle est stockée";
}

std::string perPixel(double bitsPerPixel) {
    // The plural follows the number as written: 1,9996 shows as 2,000.
    const bool plural = std::round(bitsPerPixel * 1000) >= 2000;
    // The factor 1000 in the test above goes with the 3 decimals here: change one and the other
    // must follow. French keeps the singular below 2, so 0,500 and 1,999 take "bit" and 2,000
    // takes "bits".
    return frenchFixed(bitsPerPixel, 3) + (plural ? " bits" : " bit") + " par pixel";
}

namespace {

// The length of the UTF-8 sequence that starts s[i], or 0 when it is not
// one (a stray byte, an overlong form, a surrogate, past U+10FFFF).
std::size_t utf8Length(const std::string& s, std::size_t i) {
    // Where char is signed, a byte from 0x80 up is negative and would pass the ASCII test below;
    // the cast keeps it in 0 to 255.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    // least is the smallest code point that needs n bytes. It catches overlong forms: C0 AF
    // decodes to 0x2F, below the 0x80 that two bytes must reach.
    std::uint32_t v = 0, least = 0;
    if ((c & 0xE0) == 0xC0) n = 2, v = c & 0x1Fu, least = 0x80;
    else if ((c & 0xF0) == 0xE0) n = 3, v = c & 0x0Fu, least = 0x800;
    else if ((c & 0xF8) == 0xF0) n = 4, v = c & 0x07u, least = 0x10000;
    else return 0;
    // Tested before the loop reads s[i + k], so a sequence cut short by the end of the string
    // counts as not UTF-8 and nothing past the end is read.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        // Six more bits from each continuation byte. For E2 82 AC, v goes from 0x02 to 0x82 and
        // then to 0x20AC, the euro sign.
        v = v << 6 | (cc & 0x3Fu);
    }
    // The masks above let through leads from F5 to F7, and F4 with a high second byte; both decode
    // past 0x10FFFF and are refused here. ED A0 80 gives 0xD800, a surrogate.
    if (v < least || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    return n;
}

// s with each character given to keep (valid UTF-8, as it is) or each
// byte that is not UTF-8 replaced by `replacement`.
template <typename Keep>
std::string cleaned(const std::string& s, const std::string& replacement, Keep keep) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8Length(s, i);
        if (n == 0) {
            out += replacement;
            // Only one byte is skipped, so reading picks up again at the very next one. In E2 82
            // followed by "<", the first two bytes each give a replacement and the "<" still
            // reaches keep. With n at least 1 in the other branch, i moves forward on each turn
            // and the loop ends.
            ++i;
        } else {
            keep(out, s.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace

// Text for an SVG (XML 1.0) document: markup escaped, control characters,
// which XML cannot hold, and bytes that are not UTF-8 replaced by U+FFFD.
std::string xmlText(const std::string& s) {
    // The replacement is a character reference that cleaned appends without passing it to keep, so
    // its "&" is not escaped a second time. ch holds at least one byte, which makes ch[0] valid.
    // Quotes are left as they are: the result belongs between tags, as plotSvg's title does,
    // rather than in an attribute value.
    return cleaned(s, "&#xFFFD;", [](std::string& out, const std::string& ch) {
        const auto c = static_cast<unsigned char>(ch[0]);
        if (ch == "&") out += "&amp;";
        else if (ch == "<") out += "&lt;";
        else if (ch == ">") out += "&gt;";
        else if (ch.size() == 1 && (c < 0x20 || c == 0x7F) && c != '\t' && c != '\n') out += "&#xFFFD;";
        else out += ch;
    });
}

namespace {

std::string percentOf(std::uint64_t part, std::uint64_t whole) {
    return frenchFixed(100.0 * static_cast<double>(part) / static_cast<double>(whole), 1) + "\u202f%";
}

// "1 octet", "2 octets", "262 144 octets".
std::string counted(std::uint64_t n, const std::string& unit) {
    // French counts 0 in the singular, hence n < 2 rather than n == 1. The plural is a bare "s",
    // so unit must be a word that forms it that way.
    return groupedInt(n) + " " + unit + (n < 2 ? "" : "s");
}

std::string stepRange(const Block& quant) {
    const auto [lo, hi] = std::minmax_element(quant.begin(), quant.end());
    return "pas de " + std::to_string(*lo) + " à " + std::to_string(*hi);
}

}  // namespace

namespace {

// "Qualite : 5 (pas de 6 a 76)", and the like for the standard's tables
// and for steps files.
std::string quantisationLine(const RunFigures& f, const Quantisation& q) {
    const bool colour = !f.sampling.empty();
    const std::string chroma = colour ? "\u202f; Cb et Cr\u00a0: " + stepRange(q.steps[1]) : "";
    if (!q.stepsFile.empty() || !q.chromaFile.empty()) {
        std::string line = "Quantification\u00a0: ";
        line += q.stepsFile.empty() ? "qualité " + std::to_string(*q.quality)
                                    : "table de " + q.stepsFile;
        line += " (" + stepRange(q.steps[0]) + ")";
        if (colour)
            line += "\u202f; Cb et Cr\u00a0: " + (q.chromaFile.empty() ? std::string("les mêmes") : "table de " + q.chromaFile) +
                    " (" + stepRange(q.steps[1]) + ")";
        return line + "\n";
    }
    if (q.standard)
        return "Qualité\u00a0: " + std::to_string(*q.quality) + " selon la norme JPEG (" +
               (colour ? "tables K.1 et K.2 mises" : "table K.1 mise") + " à l'échelle\u202f; " +
               (colour ? "Y\u00a0: " : "") + stepRange(q.steps[0]) + chroma + ")\n";
    return "Qualité\u00a0: " + std::to_string(*q.quality) + " (" + stepRange(q.steps[0]) + ")\n";
}

}  // namespace

std::string bitmapLine(std::uint64_t top) {
    return "Carte des bits\u00a0: blanc = " + counted(top, "bit") + " (la MCU la plus coûteuse), noir = 0 (échelle en racine carrée)\n";
}

std::string orientationLine(int orientation, int w, int h) {
    const bool swaps = orientationSwaps(orientation);
    return "Orientation\u00a0: EXIF " + std::to_string(orientation) + ", une visionneuse " + orientationText(orientation) +
           "\n  (" + groupedInt(static_cast<std::uint64_t>(swaps ? h : w)) + " × " + groupedInt(static_cast<std::uint64_t>(swaps ? w : h)) +
           " à l'écran)\u202f; les blocs restent ceux de l'image telle que le fichier la stocke\n";
}

// The restart markers of --restart, counted in the size: how often (the
// request's N rows of MCUs or N MCUs), how many, their bytes and the bits
// of padding before each (an interval ends on a whole byte).
std::string restartLine(const RunFigures& f) {
    RestartBytes all;
    if (f.restart) all = f.restart->bytes;
    for (const ScanFigures& scan : f.scans)
        if (scan.restart) {
            all.markers += scan.restart->bytes.markers;
            all.padding += scan.restart->bytes.padding;
        }
    const Restart& r = f.restartAsked;
    std::string every = r.mcus ? (r.count == 1 ? "après chaque MCU" : "toutes les " + groupedInt(static_cast<std::uint64_t>(r.count)) + "\u00a0MCU")
                               : (r.count == 1 ? "après chaque rangée de MCU"
                                               : "toutes les " + groupedInt(static_cast<std::uint64_t>(r.count)) + " rangées de MCU");
    if (f.restart && !r.mcus && f.restart->interval == maxRestart) every += " (au plus 65\u202f535\u00a0MCU)";
    return "Reprises (--restart)\u00a0: un marqueur RST " + every + (f.scans.empty() ? "" : " de chaque passe") + ", " +
           counted(all.markers, "marqueur") + " (" + counted(2 * all.markers, "octet") + ") et " +
           counted(all.padding, "bit") + " de bourrage, comptés dans la taille\n";
}

std::string summaryText(const RunFigures& f, const Quantisation& quant) {
    std::ostringstream s;
    const std::uint64_t pixels = static_cast<std::uint64_t>(f.width) * f.height;
    const bool colour = !f.sampling.empty();
    s << "Image\u00a0: " << f.file << ", " << groupedInt(static_cast<std::uint64_t>(f.width)) << " × " << groupedInt(static_cast<std::uint64_t>(f.height)) << " pixels, ";
    if (colour)
        s << "en couleur " << f.sampling[0] << ":" << f.sampling[1] << ":" << f.sampling[2] << "\n";
    else
        s << groupedInt(f.blocks) << (f.blocks == 1 ? " bloc" : " blocs") << " de 8 × 8\n";
    if (f.colour && !colour)
        s << "Couleur\u00a0: l'image est en couleur\u202f; seule sa luminance Y est codée, en gris (--colour pour la coder "
             "en couleur)\n";
    if (f.orientation != 1)
        s << orientationLine(f.orientation, f.width, f.height);
    s << quantisationLine(f, quant);
    for (const ComponentFigures& c : f.components) {
        s << "Composante " << c.name << (c.name.size() == 1 ? " \u00a0: " : "\u00a0: ") << groupedInt(static_cast<std::uint64_t>(c.width)) << " × "
          << groupedInt(static_cast<std::uint64_t>(c.height)) << ", "
          << groupedInt(c.blocks) << (c.blocks == 1 ? " bloc" : " blocs") << ", " << groupedInt(c.nonzero)
          << " non nuls (" << percentOf(c.nonzero, c.blocks * 64) << "), " << counted(c.bits, "bit") << ", PSNR ";
        if (c.psnr < 0)
            s << "infini\n";
        else
            s << frenchFixed(c.psnr, 2) << " dB\n";
    }
    if (colour)
        s << "Échantillons\u00a0: " << groupedInt(f.samples) << " au lieu de " << groupedInt(3 * pixels) << " (3 × "
          << groupedInt(static_cast<std::uint64_t>(f.width)) << " × " << groupedInt(static_cast<std::uint64_t>(f.height)) << "), " << percentOf(f.samples, 3 * pixels) << "\n";
    s << "Coefficients non nuls\u00a0: " << groupedInt(f.stats.nonzero) << " sur " << groupedInt(f.blocks * 64) << " ("
      << percentOf(f.stats.nonzero, f.blocks * 64) << ")\n";
    s << "Taille codée\u00a0: " << counted(f.stats.bits, "bit") << " (" << counted(f.bytes(), "octet") << ") au lieu de "
      << counted(f.rawBits(), "bit") << " (" << counted(f.rawBits() / 8, "octet") << "), " << frenchFixed(f.ratio(), 1)
      << "\u00a0: 1, " << perPixel(f.bitsPerPixel()) << "\n";
    if (f.restartAsked.count > 0) s << restartLine(f);
    if (f.optimised) {
        const std::uint64_t typical = f.optimised->typicalBits, bits = f.stats.bits;
        s << "Tables de Huffman optimisées pour l'image (--optimize)\u00a0: " << counted(bits, "bit") << " au lieu de "
          << counted(typical, "bit") << " avec les tables types de la norme (annexe K), "
          << (bits <= typical ? percentOf(typical - bits, typical) + " de moins\n"
                              : percentOf(bits - typical, typical) + " de plus\n");
    }
    if (f.progressive)
        s << "Procédé JPEG\u00a0: progressif (progressive), " << f.scans.size()
          << " passes, chacune avec des tables de Huffman optimisées pour elle\n";
    else
        s << (f.extended ? "Procédé JPEG\u00a0: séquentiel étendu (extended), un pas dépasse 255\u00a0: tables sur 16 bits\n"
                         : "Procédé JPEG\u00a0: séquentiel de base (baseline), tous les pas de 1 à 255\n");
    const char* names[3] = {"Y", "Cb", "Cr"};
    for (std::size_t n = 0; n < f.scans.size(); ++n) {
        const ScanFigures& scan = f.scans[n];
        s << "  Passe " << n + 1 << "\u00a0: ";
        if (!f.sampling.empty()) {
            for (std::size_t i = 0; i < scan.plan.components.size(); ++i)
                s << (i ? ", " : "") << names[scan.plan.components[i]];
            s << "\u202f; ";
        }
        s << "coefficients " << scan.plan.ss << " à " << scan.plan.se << ", Ah " << scan.plan.ah << ", Al "
          << scan.plan.al << "\u00a0: " << counted(scan.bits, "bit") << " ("
          << counted(scan.restart ? scan.restart->bytes.bytes : (scan.bits + 7) / 8, "octet")
          << "), PSNR " << (scan.psnr < 0 ? std::string("infini") : frenchFixed(scan.psnr, 2) + "\u00a0dB") << "\n";
    }
    if (f.bitmapTop) s << bitmapLine(*f.bitmapTop);
    const std::string psnr = colour ? "PSNR (R, V, B)\u00a0: " : "PSNR\u00a0: ";
    if (f.psnr < 0)
        s << psnr << "infini (image reconstruite identique), erreur maximale\u00a0: 0\n";
    else
        s << psnr << frenchFixed(f.psnr, 2) << " dB, erreur maximale\u00a0: " << f.stats.maxError << "\n";
    if (f.decoded) {
        const std::string decoded =
            colour ? "PSNR (R, V, B) du .jpg décodé par libjpeg\u00a0: " : "PSNR du .jpg décodé par libjpeg\u00a0: ";
        if (f.decoded->psnr < 0)
            s << decoded << "infini (image décodée identique), erreur maximale\u00a0: 0\n";
        else
            s << decoded << frenchFixed(f.decoded->psnr, 2) << " dB, erreur maximale\u00a0: " << f.decoded->error.largest << "\n";
    }
    if (f.damage) {
        const DamageFigures& d = *f.damage;
        char was[8], now[8];
        std::snprintf(was, sizeof was, "%02X", d.was);
        std::snprintf(now, sizeof now, "%02X", d.now);
        s << "Fichier abîmé\u00a0: l'octet " << groupedInt(d.offset) << " vaut " << now << " au lieu de " << was
          << " (en hexadécimal)\u202f;\n";
        if (d.warnings.empty())
            s << "  libjpeg le décode sans rien dire";
        else
            for (std::size_t k = 0; k < d.warnings.size(); ++k)
                s << (k == 0 ? "  libjpeg dit\u00a0: " : "               ") << d.warnings[k] << (k + 1 < d.warnings.size() ? "\n" : "");
        if (d.changed == 0)
            s << "\u202f;\n  l'image décodée est celle du fichier sain.\n";
        else
            s << "\u202f;\n  l'image décodée diffère de celle du fichier sain dans " << groupedInt(d.changed)
              << (d.changed == 1 ? " bloc sur " : " blocs sur ")
              << groupedInt(d.blocks);
        if (d.firstX == d.lastX && d.firstY == d.lastY)
            s << ", le bloc " << d.firstX << "," << d.firstY << ".\n";
        else
            s << ", du bloc " << d.firstX << "," << d.firstY << " au bloc " << d.lastX << "," << d.lastY << ".\n";
    }
    return s.str();
}

// A scan's restart intervals: its interval in MCUs, its markers, the bits
// of padding before them and its bytes with both.
Json restartJson(const RestartFigures& r) {
    // nlohmann makes an object of a braced list when each element is a pair that starts with a
    // string, as here. figuresJson merges the result into the run's "restart" or sets it on one
    // scan.
    return {{"interval_mcus", r.interval}, {"markers", r.bytes.markers}, {"padding_bits", r.bytes.padding},
            {"bytes", r.bytes.bytes}};
}

Json figuresJson(const RunFigures& f) {
    // These keys are present for each run; those added further down appear only when they apply,
    // so a reader must test for them. The keys come out in the order they are added, so moving a
    // statement changes the output.
    Json j{{"file", f.file},
           {"width", f.width},
           {"height", f.height},
           {"blocks", f.blocks},
           {"quality", f.quality ? Json(*f.quality) : Json(nullptr)},
           {"coefficients", f.blocks * 64},
           {"nonzero", f.stats.nonzero},
           {"psnr_db", psnrJson(f.psnr)},
           {"max_error", f.stats.maxError},
           {"bits", f.stats.bits},
           {"bytes", f.bytes()},
           {"bits_per_pixel", f.bitsPerPixel()},
           {"ratio", f.ratio()},
           {"process", f.progressive ? "progressive" : f.extended ? "extended" : "baseline"}};
    if (f.standard) j["standard"] = true;
    if (f.orientation != 1) j["orientation"] = f.orientation;
    if (f.restartAsked.count > 0) {
        j["restart"] = {{"count", f.restartAsked.count}, {"unit", f.restartAsked.mcus ? "mcus" : "rows"}};
        // update adds the measured figures next to count and unit and keeps those two. Without
        // f.restart, the object holds the request alone, and scans that have restarts carry their
        // own figures below.
        if (f.restart) j["restart"].update(restartJson(*f.restart));
    }
    if (f.bitmapTop) j["bitmap_top_bits"] = *f.bitmapTop;
    if (!f.scans.empty()) {
        Json scans = Json::array();
        const char* names[3] = {"Y", "Cb", "Cr"};
        for (const ScanFigures& scan : f.scans) {
            // Made an array at once: a Json built without a value is null, and would be written as
            // null if nothing were pushed.
            Json components = Json::array();
            for (int k : scan.plan.components) components.push_back(f.sampling.empty() ? "Y" : names[k]);
            scans.push_back({{"components", std::move(components)},
                             {"ss", scan.plan.ss},
                             {"se", scan.plan.se},
                             {"ah", scan.plan.ah},
                             {"al", scan.plan.al},
                             {"bits", scan.bits},
                             {"psnr_db", psnrJson(scan.psnr)}});
            // back() is the scan pushed just above, so this must stay after that push and inside
            // the loop.
            if (scan.restart) scans.back()["restart"] = restartJson(*scan.restart);
        }
        j["scans"] = std::move(scans);
    }
    if (f.optimised) {
        j["bits_typical"] = f.optimised->typicalBits;
        j["bits_optimised"] = f.stats.bits;
        Json tables = Json::array();
        const char* classes[2] = {"luminance", "chrominance"};
        // The first entry is the luminance set and the second the chrominance set. classes has two
        // names, so there must be no more than two entries.
        for (std::size_t k = 0; k < f.optimised->tables.size(); ++k) {
            const OptimalTables& t = f.optimised->tables[k];
            auto table = [](const HuffTable& h) { return Json{{"counts", h.counts}, {"symbols", h.symbols}}; };
            tables.push_back({{"class", classes[k]}, {"dc", table(t.dc)}, {"ac", table(t.ac)}});
        }
        j["huffman_tables"] = std::move(tables);
    }
    if (f.decoded) {
        j["decoded_psnr_db"] = psnrJson(f.decoded->psnr);
        j["decoded_max_error"] = f.decoded->error.largest;
    }
    if (f.damage) {
        const DamageFigures& d = *f.damage;
        // The block positions come out as arrays such as [3,2]: a braced pair whose first element
        // is a number is a list for nlohmann, not a key with its value.
        j["damage"] = {{"offset", d.offset},
                       {"was", d.was},
                       {"now", d.now},
                       {"warnings", d.warnings},
                       {"blocks", d.blocks},
                       {"changed_blocks", d.changed},
                       {"first_block", d.changed == 0 ? Json(nullptr) : Json{d.firstX, d.firstY}},
                       {"last_block", d.changed == 0 ? Json(nullptr) : Json{d.lastX, d.lastY}}};
    }
    if (!f.sampling.empty()) {
        // The keys from here on exist for colour runs only, so the presence of "colour" tells a
        // reader which kind of run it has.
        j["colour"] = f.sampling;
        j["samples"] = f.samples;
        Json components = Json::array();
        for (const ComponentFigures& c : f.components)
            components.push_back({{"name", c.name},
                                  {"width", c.width},
                                  {"height", c.height},
                                  {"blocks", c.blocks},
                                  {"nonzero", c.nonzero},
                                  {"bits", c.bits},
                                  {"psnr_db", psnrJson(c.psnr)}});
        j["components"] = std::move(components);
    }
    return j;
}

// jsonText writes no newline; the one added here keeps objects printed one after the other on a
// line each.
std::string jsonObject(const RunFigures& f) { return jsonText(figuresJson(f)) + "\n"; }

std::string sweepHeader() {
    return "qualité  non nuls        octets  bits/pixel  taux de compression  PSNR (dB)  erreur max\n";
}

std::string sweepLine(const RunFigures& f) {
    // The columns counted in characters: the numbers' spaces are several bytes.
    return paddedLeft(std::to_string(f.quality.value_or(-1)), 7) + "  " +
           paddedLeft(percentOf(f.stats.nonzero, f.blocks * 64), 8) + "  " + paddedLeft(groupedInt(f.bytes()), 12) +
           "  " + paddedLeft(frenchFixed(f.bitsPerPixel(), 3), 10) + "  " +
           paddedLeft(frenchFixed(f.ratio(), 1) + "\u00a0: 1", 19) + "  " +
           paddedLeft(f.psnr < 0 ? "infini" : frenchFixed(f.psnr, 2), 9) + "  " +
           paddedLeft(std::to_string(f.stats.maxError), 10) + "\n";
}

namespace {

// "(19 595 × 200 + 38 470 × 100 + 7 471 × 50 + 32 768) >> 16 = 7 737 318 >> 16 = 118",
// every number grouped (narrow no-break spaces)
std::string sumText(const FixedPointSum& f, const PixelConversion& p) {
    std::ostringstream s;
    const int values[3] = {p.r, p.g, p.b};
    s << "(";
    for (int k = 0; k < 3; ++k) {
        const std::int64_t c = f.factors[static_cast<std::size_t>(k)];
        s << (k == 0 ? (c < 0 ? "−" : "") : (c < 0 ? " − " : " + ")) << groupedInt(static_cast<std::uint64_t>(c < 0 ? -c : c))
          << " × " << values[k];
    }
    s << " + " << groupedInt(static_cast<std::uint64_t>(f.offset)) << ") >> 16 = " << groupedInt(static_cast<std::uint64_t>(f.sum))
      << " >> 16 = " << f.value;
    return s.str();
}

Json sumJson(const FixedPointSum& f) {
    return {{"factors", f.factors}, {"offset", f.offset}, {"sum", f.sum}, {"value", f.value}};
}

}  // namespace

std::string pixelText(int x, int y, const PixelConversion& p) {
    std::ostringstream s;
    s << "Pixel " << x << "," << y << "\u00a0: R = " << p.r << ", V = " << p.g << ", B = " << p.b << "\n"
      << "Y  = " << sumText(p.y, p) << "\n"
      << "Cb = " << sumText(p.cb, p) << "\n"
      << "Cr = " << sumText(p.cr, p) << "\n"
      << "(les facteurs sont 65\u202f536 fois ceux de la conversion\u00a0: 0,299\u202f; 0,587 et 0,114 pour Y\u202f;\n"
         " >> 16 divise par 65\u202f536 en arrondissant vers le bas, la constante arrondit et centre Cb et Cr\n"
         " sur 128)\n";
    return s.str();
}

std::string pixelJson(int x, int y, const PixelConversion& p) {
    const Json j{{"pixel", {x, y}}, {"rgb", {p.r, p.g, p.b}},
                 {"y", sumJson(p.y)},  {"cb", sumJson(p.cb)}, {"cr", sumJson(p.cr)}};
    return jsonText(j) + "\n";
}

std::string blockJson(int bx, int by, const Block& pixels) {
    return jsonText(Json{{"block", {bx, by}}, {"pixels", pixels}}) + "\n";
}

namespace {

std::string symbolName(const Symbol& s) {
    std::string name;
    // The DC comes first because its size 0 is an ordinary symbol, for a difference of 0. For an
    // AC symbol, size 0 means sixteen zeros when the run is 15 and the end of the block otherwise.
    // That is sequential coding; the end-of-block runs of progressive scans have no name here.
    if (s.dc)
        name = "DC taille ";
    else if (s.size == 0)
        return s.run == 15 ? "ZRL (15/0)" : "EOB (0/0)";
    else
        name = "AC " + std::to_string(s.run) + "/";
    name += std::to_string(s.size);
    return name;
}

}  // namespace

std::string explainText(const BlockWalk& w) {
    const int bx = w.bx, by = w.by;
    const ScanPlace& place = w.place;
    std::ostringstream s;
    // A file of several scans sends the same coefficients: the walk is the
    // sequential coding's, and says so first.
    if (w.scans > 1)
        s << "Le fichier est en " << w.scans << " passes (progressif)\u00a0: il envoie les mêmes coefficients, passe par "
             "passe\u202f;\nle parcours ci-dessous est celui du codage séquentiel (en une passe), et\n--inspect --explain "
          << w.bx << "," << w.by << " suit le bloc dans les passes du .jpg.\n\n";
    if (w.name.empty()) {
        s << "Bloc " << bx << "," << by << "\u00a0: colonnes " << groupedInt(bx * 8ull) << " à " << groupedInt(bx * 8ull + 7)
          << ", lignes " << groupedInt(by * 8ull) << " à " << groupedInt(by * 8ull + 7) << ",\nbloc " << groupedInt(place.rank + 1) << " sur " << groupedInt(w.blocks)
          << " dans l'ordre du balayage (de gauche à droite, de haut en bas).\n";
    } else {
        s << "Bloc " << bx << "," << by << " de la composante " << w.name << " (" << w.planeWidth << " × "
          << w.planeHeight << ")\u00a0: colonnes " << groupedInt(bx * 8ull) << " à " << groupedInt(bx * 8ull + 7)
          << ",\nlignes " << groupedInt(by * 8ull) << " à " << groupedInt(by * 8ull + 7) << "\u202f; MCU " << groupedInt(place.mcu + 1) << " sur " << groupedInt(w.mcus)
          << " (de gauche à droite, de haut en bas),\n";
        const std::string y = std::to_string(w.lumaPerMcu) + (w.lumaPerMcu == 1 ? " bloc de Y" : " blocs de Y");
        if (w.name == "Y")
            s << "bloc " << place.inMcu + 1 << " sur " << w.lumaPerMcu << " de Y dans cette MCU (puis un de Cb et un de Cr).\n";
        else if (w.name == "Cb")
            s << "le bloc de Cb de cette MCU (après " << y << ", avant celui de Cr).\n";
        else
            s << "le bloc de Cr de cette MCU (après " << y << " et celui de Cb).\n";
    }
    s << "\n1. Les pixels du bloc (au-delà du bord de l'image, la dernière colonne\n"
         "   et la dernière ligne sont répétées)\u00a0:\n\n"
      << matrixText(w.pixels);
    s << "\n2. Les coefficients quantifiés\u00a0: la DCT du bloc divisée par la matrice de\n"
         "   quantification et arrondie, comme dans dctblock. En haut à gauche le\n"
         "   terme continu (DC), vers le bas et la droite les fréquences de plus en\n"
         "   plus fines\u00a0:\n\n"
      << matrixText(w.coeffs);
    s << "\n3. Le parcours en zig-zag range les 64 coefficients des basses vers les\n"
         "   hautes fréquences, pour que les zéros de la fin se suivent\u00a0:\n\n";
    s << zigzagText(w.coeffs);
    s << "\n4. Le terme continu est codé comme une différence avec celui du bloc\n"
         "   précédent. Un décodeur JPEG ajoute 128 à chaque pixel (décalage de\n"
         "   niveau)\u202f; le DC est donc codé diminué de ⌊8 × 128 / pas + 0,5⌋\n"
         "   = ⌊1\u202f024 / "
      << w.steps[0] << " + 0,5⌋ = " << w.shift << "\u00a0:\n"
      << "   DC codé = " << w.coeffs[0] << " - " << w.shift << " = " << w.dc << "\n";
    if (place.rank == 0)
        s << "   C'est le premier bloc" << (w.name.empty() ? "" : " de " + w.name) << "\u00a0: il est comparé à 0, différence = "
          << w.diff << ".\n";
    else if (place.restarted)
        s << "   Un marqueur de reprise (RST) le précède\u00a0: la prédiction repart de 0,\n"
          << "   comme au premier bloc" << (w.name.empty() ? "" : " de " + w.name) << "\u202f; différence = " << w.diff << ".\n";
    else
        s << "   DC codé du bloc précédent (" << w.place.previousX << "," << w.place.previousY
          << ") = " << w.previous << ", différence = " << w.dc << " - (" << w.previous << ") = " << w.diff << ".\n";
    const std::string tableClass = w.tables == Tables::luminance ? "luminance" : "chrominance";
    s << "\n5. Les symboles de Huffman ("
      << (w.optimised ? "tables de " + tableClass + " optimisées pour l'image, --optimize"
                      : "tables types de " + tableClass + " de la norme JPEG, annexe K")
      << ").\n"
         "   Pour le DC, le symbole est la taille de la différence (nombre de bits de\n"
         "   sa valeur absolue). Pour chaque coefficient AC non nul, le symbole est\n"
         "   (longueur de plage, catégorie)\u00a0: le nombre de zéros qui le précèdent\n"
         "   dans le zig-zag, et sa taille. ZRL remplace 16 zéros d'affilée, EOB dit\n"
         "   que le reste du bloc est nul. Chaque mot de code est suivi d'autant de\n"
         "   bits supplémentaires que sa taille, qui donnent la valeur (pour une\n"
         "   valeur négative, ceux de valeur − 1)\u00a0:\n\n";
    s << symbolsText(w.symbols);
    s << "\n6. Total\u00a0: " << w.bits << " bits pour ce bloc, au lieu des 512 bits du bloc brut\n"
         "   (64 pixels de 8 bits), soit "
      << frenchFixed(512.0 / w.bits, 1) << "\u00a0: 1.\n";
    if (w.keep)
        s << "\n7. "
          << (*w.keep == 0   ? std::string("Sans aucun coefficient (tous à 0)")
              : *w.keep == 1 ? std::string("Avec le premier coefficient du zig-zag seulement, le DC (les autres à 0)")
                             : "Avec les " + std::to_string(*w.keep) +
                                   " premiers coefficients du zig-zag seulement (les autres à 0)")
          << ",\n   le bloc reconstruit comme dans dctblock\u00a0:\n\n"
          << matrixText(w.kept) << "\n   et son erreur (reconstruit - pixels)\u00a0:\n\n"
          << matrixText(w.keptError);
    if (w.dctKeep)
        s << "\n" << (w.keep ? "8. " : "7. ")
          << (*w.dctKeep == 0   ? std::string("Sans aucun terme de la DCT")
              : *w.dctKeep == 1 ? std::string("Avec le premier terme de la DCT seulement, le DC")
                                : "Avec les " + std::to_string(*w.dctKeep) + " premiers coefficients de la DCT, dans l'ordre du zig-zag")
          << ", avant la quantification\n   (les autres à 0), le bloc reconstruit, chaque pixel arrondi\u00a0:\n\n"
          << matrixText(w.dctKept) << "\n   et son erreur (reconstruit - pixels)\u00a0:\n\n"
          << matrixText(w.dctKeptError);
    if (w.file && !w.file->scans.empty()) {
        s << "\nDans le fichier .jpg, en " << w.scans << " passes, le bloc envoie ses bits dans "
          << w.file->scans.size() << (w.file->scans.size() == 1 ? " passe" : " passes") << "\u00a0:\n";
        for (const BlockWalk::InScan& p : w.file->scans)
            s << "   passe " << p.scan + 1 << "\u00a0: " << counted(p.bits, "bit") << ", du bit " << groupedInt(p.from)
              << " au bit " << groupedInt(p.to - 1) << "\n";
    } else if (w.file) {
        // Bit b of the file is bit b mod 8 (from the most significant) of byte b / 8.
        const std::uint64_t from = w.file->from, to = w.file->to;
        s << "\nDans le fichier .jpg\u00a0: du bit " << groupedInt(from) << " au bit " << groupedInt(to - 1)
          << ", soit de l'octet " << groupedInt(from / 8) << " (bit " << from % 8 << ") à l'octet "
          << groupedInt((to - 1) / 8) << " (bit " << (to - 1) % 8 << ")"
          << (to - from == static_cast<std::uint64_t>(w.bits) ? "" : ", octets de bourrage compris") << ".\n";
    }
    return s.str();
}

Json segmentsJson(const std::vector<JpegSegment>& segments) {
    Json all = Json::array();
    for (const JpegSegment& g : segments) all.push_back({{"marker", g.name}, {"offset", g.offset}, {"length", g.length}});
    return all;
}

std::string explainJson(const BlockWalk& w, bool exercises) {
    Json j{{"block", {w.bx, w.by}}, {"scan_index", w.place.rank}};
    // A file of several scans: the walk is the sequential coding's.
    if (w.scans > 1) {
        j["file_scan_count"] = w.scans;
        j["walk"] = "sequential";
    }
    if (!w.name.empty()) {
        j["component"] = w.name;
        j["mcu"] = w.place.mcu;
        j["in_mcu"] = w.place.inMcu;
    }
    j["pixels"] = w.pixels;
    j["dct"] = w.dct;
    j["coefficients"] = w.coeffs;
    j["zigzag"] = w.zigzagged;
    {
        Json order = Json::array();  // the natural index of each zig-zag position
        for (int i = 0; i < 64; ++i) order.push_back(zigzag[i]);
        j["zigzag_order"] = std::move(order);
    }
    j["dc_shift"] = w.shift;
    j["coded_dc"] = w.dc;
    j["previous_coded_dc"] = w.previous;
    j["dc_diff"] = w.diff;
    // The block coded just before this one in the scan (of the same
    // component), whose coded DC the difference is taken from; none for the
    // scan's first block, which is compared with 0.
    j["previous_block"] = w.place.previousX < 0 ? Json(nullptr) : Json{w.place.previousX, w.place.previousY};
    if (w.place.restarted) j["after_restart"] = true;
    j["symbols"] = symbolsJson(w.symbols);
    j["bits"] = w.bits;
    if (w.optimised) j["optimised"] = true;
    j["steps"] = w.steps;
    j["rebuilt"] = w.rebuilt;
    j["error"] = w.error;
    if (w.keep) {
        j["keep"] = *w.keep;
        j["kept"] = w.kept;
        j["kept_error"] = w.keptError;
    }
    if (w.dctKeep) {
        j["dct_keep"] = *w.dctKeep;
        j["dct_kept"] = w.dctKept;
        j["dct_kept_error"] = w.dctKeptError;
    }
    if (w.file) {
        j["file_bits"] = {w.file->from, w.file->to};
        j["file_markers"] = segmentsJson(w.file->segments);
        j["file_stuffed"] = w.file->stuffedAt;  // the offsets of the stuffed 00 bytes
        if (!w.file->restartAt.empty()) j["file_restarts"] = w.file->restartAt;  // of the RSTn markers' FF
        if (!w.file->scans.empty()) {
            Json scans = Json::array();
            for (const BlockWalk::InScan& s : w.file->scans)
                scans.push_back({{"scan", s.scan + 1}, {"file_bits", {s.from, s.to}}, {"bits", s.bits}});
            j["file_scans"] = std::move(scans);
        }
    }
    if (exercises) j["exercises"] = exercisesJson(w);
    return jsonText(j) + "\n";
}

std::string symbolsText(const std::vector<Symbol>& symbols) {
    std::string out;
    char line[160];
    std::snprintf(line, sizeof line, "   %-8s %-12s %7s  %-16s %-12s %4s\n", "position", "symbole", "valeur",
                  "mot de code", "bits suppl.", "bits");
    out += line;
    for (const Symbol& sym : symbols) {
        const std::string position = sym.dc ? "DC" : sym.position == 64 ? "fin" : std::to_string(sym.position);
        const std::string value = sym.size == 0 && !sym.dc ? "" : std::to_string(sym.value);
        std::snprintf(line, sizeof line, "   %-8s %-12s %7s  %-16s %-12s %4d\n", position.c_str(),
                      symbolName(sym).c_str(), value.c_str(), bitText(sym.code.code, sym.code.length).c_str(),
                      bitText(sym.extra, sym.size).c_str(), sym.bits());
        out += line;
    }
    return out;
}

Json symbolsJson(const std::vector<Symbol>& symbols) {
    // The kinds are told apart by the same tests as in symbolName, so the two must change
    // together. Unlike the text table, this gives ZRL and EOB a value too.
    Json all = Json::array();
    for (const Symbol& sym : symbols)
        all.push_back({{"kind", sym.dc ? "DC" : sym.size != 0 ? "AC" : sym.run == 15 ? "ZRL" : "EOB"},
                       {"position", sym.position},
                       {"run", sym.run},
                       {"size", sym.size},
                       {"value", sym.value},
                       {"code", bitText(sym.code.code, sym.code.length)},
                       {"extra", bitText(sym.extra, sym.size)},
                       {"bits", sym.bits()}});
    return all;
}
