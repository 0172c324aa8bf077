/*
 * Turns the figures of a run into a French summary, table lines, JSON, and an SVG chart of PSNR
 * against bits per pixel. figuresOf() gathers the numbers into one RunFigures, which the report
 * functions then read, so that they agree. explainText() and explainJson() instead describe one
 * block, both from the same walkOf() steps. Functions here return their result and keep no state
 * between calls. A negative PSNR marks a picture rebuilt exactly, and becomes "infini", null, or a
 * point left out of the chart.
 */
#include "report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "dctblock.h"
#include "entropy.h"

// Counts the picture's real pixels, not those of whole blocks. 131072 bits for 512 x 512 pixels
// give 0.5. Neither side may be zero.
double RunFigures::bitsPerPixel() const {
    return static_cast<double>(stats.bits) / (static_cast<double>(width) * static_cast<double>(height));
}

// Raw size at 8 bits per pixel over coded size: 8 x 262144 / 131072 = 16 for the same picture.
// stats.bits must not be zero.
double RunFigures::ratio() const {
    return 8.0 * static_cast<double>(width) * static_cast<double>(height) / static_cast<double>(stats.bits);
}

RunFigures figuresOf(const std::string& file, const Picture& picture, std::optional<int> quality,
                     const Stats& stats) {
    RunFigures f;
    f.file = file;
    f.width = picture.width;
    f.height = picture.height;
    f.blocks = gridOf(picture).blocks();
    f.quality = quality;
    f.stats = stats;
    f.psnr = psnrOf(stats, picture);
    return f;
}

// A space goes before each digit that has a multiple of three digits left, itself included: in
// 1234567 at i = 1 (6 left) and i = 4 (3 left), giving "1 234 567". The test i > 0 keeps 123456
// from starting with a space.
std::string groupedInt(std::uint64_t v) {
    std::string digits = std::to_string(v), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
        out += digits[i];
    }
    return out;
}

// 38.456 with 2 decimals gives "38,46". The comma makes the result fit for French text only; JSON
// and SVG coordinates need a point and use jsonNumber() and svgNumber().
std::string frenchFixed(double v, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    std::string s = text;
    std::replace(s.begin(), s.end(), '.', ',');
    return s;
}

std::string jsonNumber(double v) {
    // JSON has no infinity or NaN. to_chars() below writes the shortest digits that read back as
    // the same double, with a point whatever the locale.
    if (!std::isfinite(v)) return "null";
    char text[64];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

namespace {

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

template <typename T>
std::string jsonArray(const T* values, int n) {
    std::string out = "[";
    for (int i = 0; i < n; ++i) {
        if (i) out += ',';
        out += std::to_string(values[i]);
    }
    return out + "]";
}

std::string percentOf(std::uint64_t part, std::uint64_t whole) {
    return frenchFixed(100.0 * static_cast<double>(part) / static_cast<double>(whole), 1) + " %";
}

std::string stepRange(const Block& quant) {
    const auto [lo, hi] = std::minmax_element(quant.begin(), quant.end());
    return "pas de " + std::to_string(*lo) + " a " + std::to_string(*hi);
}

}  // namespace

std::string summaryText(const RunFigures& f, const Block& quant, const std::string& stepsFile) {
    std::ostringstream s;
    const std::uint64_t pixels = static_cast<std::uint64_t>(f.width) * f.height;
    s << "Image : " << f.file << ", " << f.width << " x " << f.height << " pixels, " << groupedInt(f.blocks)
      << (f.blocks == 1 ? " bloc" : " blocs") << " de 8x8\n";
    if (f.quality)
        s << "Qualite : " << *f.quality << " (" << stepRange(quant) << ")\n";
    else
        s << "Quantification : table de " << stepsFile << " (" << stepRange(quant) << ")\n";
    s << "Coefficients non nuls : " << groupedInt(f.stats.nonzero) << " sur " << groupedInt(f.blocks * 64) << " ("
      << percentOf(f.stats.nonzero, f.blocks * 64) << ")\n";
    // At a byte per pixel, the pixel count is also the raw size in bytes.
    s << "Taille codee : " << groupedInt(f.bytes()) << " octets au lieu de " << groupedInt(pixels) << " ("
      << frenchFixed(f.ratio(), 1) << " : 1), " << frenchFixed(f.bitsPerPixel(), 3) << " bit par pixel\n";
    if (f.psnr < 0)
        s << "PSNR : infini (image reconstruite identique), erreur maximale : 0\n";
    else
        s << "PSNR : " << frenchFixed(f.psnr, 2) << " dB, erreur maximale : " << f.stats.maxError << "\n";
    return s.str();
}

// One object on one line, ending with a newline, so that several in a row stay one per line.
// quality is null when the run has none, psnr_db when the copy is exact.
std::string jsonObject(const RunFigures& f) {
    std::ostringstream s;
    s << "{\"file\":" << jsonString(f.file) << ",\"width\":" << f.width << ",\"height\":" << f.height
      << ",\"blocks\":" << f.blocks << ",\"quality\":" << (f.quality ? std::to_string(*f.quality) : "null")
      << ",\"coefficients\":" << f.blocks * 64 << ",\"nonzero\":" << f.stats.nonzero
      << ",\"psnr_db\":" << (f.psnr < 0 ? "null" : jsonNumber(f.psnr)) << ",\"max_error\":" << f.stats.maxError
      << ",\"bits\":" << f.stats.bits << ",\"bytes\":" << f.bytes()
      << ",\"bits_per_pixel\":" << jsonNumber(f.bitsPerPixel()) << ",\"ratio\":" << jsonNumber(f.ratio()) << "}\n";
    return s.str();
}

// The column widths are those of sweepLine()'s format (7, 8, 12, 10, 10, 9 and 10, two spaces
// apart); change both together.
std::string sweepHeader() {
    return "qualite  non nuls        octets  bits/pixel        taux  PSNR (dB)  erreur max\n";
}

std::string sweepLine(const RunFigures& f) {
    char line[160];
    std::snprintf(line, sizeof line, "%7d  %8s  %12s  %10s  %10s  %9s  %10d\n", f.quality.value_or(-1),
                  percentOf(f.stats.nonzero, f.blocks * 64).c_str(), groupedInt(f.bytes()).c_str(),
                  frenchFixed(f.bitsPerPixel(), 3).c_str(), (frenchFixed(f.ratio(), 1) + " : 1").c_str(),
                  f.psnr < 0 ? "infini" : frenchFixed(f.psnr, 2).c_str(), f.stats.maxError);
    return line;
}

std::string blockTable(const Picture& picture, int bx, int by) {
    const Block b = blockAt(picture, bx, by);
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

namespace {

// The block's place in the scan and the DC chain around it.
struct BlockWalk {
    std::size_t index;
    Block pixels, coeffs;
    // shift is taken from the quantised DC before coding; dc and previous are the coded DCs of
    // this block and of the one before it in the scan, and diff is dc - previous, the value the DC
    // symbol carries.
    int shift, dc, previous, diff;
    std::vector<Symbol> symbols;
    int bits = 0;
};

// Gathers what both explanations show. bx and by must lie inside the grid, as they index
// coded.coeffs directly, and coded and quant must belong to this picture.
BlockWalk walkOf(const Picture& picture, const Coded& coded, const Block& quant, int bx, int by) {
    BlockWalk w;
    // Blocks are numbered row by row: with 10 to a row, block (3, 2) is 2 * 10 + 3 = 23, and its
    // coefficients start at 23 * 64 = 1472.
    w.index = static_cast<std::size_t>(by) * coded.grid.blocksX + bx;
    w.pixels = blockAt(picture, bx, by);
    const std::int16_t* q = &coded.coeffs[w.index * 64];
    for (int k = 0; k < 64; ++k) w.coeffs[k] = q[k];
    w.shift = dcShift(quant[0]);
    w.dc = codedDc(coded, w.index, quant);
    // The chain runs over row ends: the first block of a row follows the last of the row above.
    // Block 0 is compared with 0; index is unsigned, so index - 1 would wrap round there.
    w.previous = w.index == 0 ? 0 : codedDc(coded, w.index - 1, quant);
    w.diff = w.dc - w.previous;
    w.symbols = blockSymbols(q, w.diff);
    for (const Symbol& s : w.symbols) w.bits += s.bits();
    return w;
}

std::string matrixText(const Block& b) {
    std::ostringstream s;
    printMatrix(b, s);
    return s.str();
}

std::string symbolName(const Symbol& s) {
    std::string name;
    // DC comes first because a DC difference of 0 also has size 0 and would otherwise be named as
    // one of the two AC symbols without a value.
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

std::string explainText(const Picture& picture, const Coded& coded, const Block& quant, int bx, int by) {
    const BlockWalk w = walkOf(picture, coded, quant, bx, by);
    std::ostringstream s;
    s << "Bloc " << bx << "," << by << " : colonnes " << bx * 8 << " a " << bx * 8 + 7 << ", lignes " << by * 8
      << " a " << by * 8 + 7 << ",\nbloc " << groupedInt(w.index + 1) << " sur " << groupedInt(coded.grid.blocks())
      << " dans l'ordre du balayage (de gauche a droite, de haut en bas).\n";
    s << "\n1. Les pixels du bloc (au-dela du bord de l'image, la derniere colonne\n"
         "   et la derniere ligne sont repetees) :\n\n"
      << matrixText(w.pixels);
    s << "\n2. Les coefficients quantifies : la DCT du bloc divisee par la matrice de\n"
         "   quantification et arrondie, comme dans dctblock. En haut a gauche le\n"
         "   terme continu (DC), vers le bas et la droite les frequences de plus en\n"
         "   plus fines :\n\n"
      << matrixText(w.coeffs);
    s << "\n3. Le parcours en zig-zag range les 64 coefficients des basses vers les\n"
         "   hautes frequences, pour que les zeros de la fin se suivent :\n\n";
    // w.coeffs is in row order; zigzag[i] gives the place there of the i-th coefficient of the
    // scan. Printed 16 to a line, in four lines.
    for (int i = 0; i < 64; ++i) s << (i % 16 == 0 ? "  " : " ") << w.coeffs[zigzag[i]] << (i % 16 == 15 ? "\n" : "");
    // The formula in this text is written out by hand while w.shift comes from dcShift(), so the
    // two must be kept in step. With a first step of 16 the formula gives floor(64 + 0.5) = 64,
    // and a quantised DC of 70 is then coded as 6.
    s << "\n4. Le terme continu est code comme une difference avec celui du bloc\n"
         "   precedent. Un decodeur JPEG ajoute 128 a chaque pixel (decalage de\n"
         "   niveau) ; le DC est donc code diminue de floor(1024 / pas + 0,5)\n"
         "   = floor(1024 / "
      << quant[0] << " + 0,5) = " << w.shift << " :\n"
      << "   DC code = " << w.coeffs[0] << " - " << w.shift << " = " << w.dc << "\n";
    if (w.index == 0)
        s << "   C'est le premier bloc : il est compare a 0, difference = " << w.diff << ".\n";
    else
        s << "   DC code du bloc precedent = " << w.previous << ", difference = " << w.dc << " - (" << w.previous
          << ") = " << w.diff << ".\n";
    s << "\n5. Les symboles de Huffman (tables typiques de luminance de la norme JPEG).\n"
         "   Pour le DC, le symbole est la taille de la difference (nombre de bits de\n"
         "   sa valeur absolue). Pour chaque coefficient AC non nul, le symbole est\n"
         "   course/taille : le nombre de zeros qui le precedent dans le zig-zag, et sa\n"
         "   taille. ZRL remplace 16 zeros de suite, EOB dit que le reste du bloc est\n"
         "   nul. Chaque mot de code est suivi de `taille` bits supplementaires qui\n"
         "   donnent la valeur (pour une valeur negative, ceux de valeur - 1) :\n\n";
    char line[160];
    std::snprintf(line, sizeof line, "   %-8s %-12s %7s  %-16s %-11s %4s\n", "position", "symbole", "valeur",
                  "mot de code", "bits sup.", "bits");
    s << line;
    for (const Symbol& sym : w.symbols) {
        const std::string position = sym.dc ? "DC" : sym.position == 64 ? "fin" : std::to_string(sym.position);
        // ZRL and EOB carry no value, so the column stays blank; a DC difference of 0 is still
        // printed.
        const std::string value = sym.size == 0 && !sym.dc ? "" : std::to_string(sym.value);
        std::snprintf(line, sizeof line, "   %-8s %-12s %7s  %-16s %-11s %4d\n", position.c_str(),
                      symbolName(sym).c_str(), value.c_str(), bitText(sym.code.code, sym.code.length).c_str(),
                      bitText(sym.extra, sym.size).c_str(), sym.bits());
        s << line;
    }
    s << "\n6. Total : " << w.bits << " bits pour ce bloc, au lieu des 512 bits du bloc brut\n"
         "   (64 pixels de 8 bits), soit "
      << frenchFixed(512.0 / w.bits, 1) << " : 1.\n";
    return s.str();
}

std::string explainJson(const Picture& picture, const Coded& coded, const Block& quant, int bx, int by) {
    const BlockWalk w = walkOf(picture, coded, quant, bx, by);
    int zz[64];
    for (int i = 0; i < 64; ++i) zz[i] = w.coeffs[zigzag[i]];
    std::ostringstream s;
    s << "{\"block\":[" << bx << "," << by << "],\"scan_index\":" << w.index
      << ",\"pixels\":" << jsonArray(w.pixels.data(), 64) << ",\"coefficients\":" << jsonArray(w.coeffs.data(), 64)
      << ",\"zigzag\":" << jsonArray(zz, 64) << ",\"dc_shift\":" << w.shift << ",\"coded_dc\":" << w.dc
      << ",\"previous_coded_dc\":" << w.previous << ",\"dc_diff\":" << w.diff << ",\"symbols\":[";
    for (std::size_t i = 0; i < w.symbols.size(); ++i) {
        const Symbol& sym = w.symbols[i];
        const char* kind = sym.dc ? "DC" : sym.size != 0 ? "AC" : sym.run == 15 ? "ZRL" : "EOB";
        s << (i ? "," : "") << "{\"kind\":\"" << kind << "\",\"position\":" << sym.position << ",\"run\":" << sym.run
          << ",\"size\":" << sym.size << ",\"value\":" << sym.value << ",\"code\":\""
          << bitText(sym.code.code, sym.code.length) << "\",\"extra\":\"" << bitText(sym.extra, sym.size)
          << "\",\"bits\":" << sym.bits() << "}";
    }
    s << "],\"bits\":" << w.bits << "}\n";
    return s.str();
}

namespace {

// Round tick step for a range: 1, 2 or 5 times a power of ten, giving about
// five to ten ticks.
double tickStep(double range) {
    // range must be above zero, for log10(). A range of 4.2 gives raw = 0.7 and power = 0.1; 0.1,
    // 0.2 and 0.5 are too small, so the step is 10 * 0.1 = 1.
    const double raw = range / 6;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    return 10 * power;
}

std::string svgNumber(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string tickLabel(double v, double step) {
    // Enough decimals to tell ticks apart: a step of 0.05 has -log10 of about 1.3, so 2. The 1e-9
    // keeps a step of 0.1 at 1 decimal if its logarithm comes out a hair above 1.
    const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return frenchFixed(v, decimals);
}

}  // namespace

// The curve joins the points in the order of all, with no sorting, so the caller decides that
// order.
std::string plotSvg(const std::vector<RunFigures>& all, const std::string& title) {
    std::vector<const RunFigures*> points;
    for (const RunFigures& f : all)
        if (f.psnr >= 0) points.push_back(&f);  // an identical picture has no finite PSNR
    constexpr double W = 800, H = 520, left = 80, right = 30, top = 50, bottom = 70;
    double xmax = 0, ymin = 1e9, ymax = 0;
    for (const RunFigures* f : points) {
        xmax = std::max(xmax, f->bitsPerPixel());
        ymin = std::min(ymin, f->psnr);
        ymax = std::max(ymax, f->psnr);
    }
    // With no point to draw, fixed axes still give a valid chart. The two lines below keep both
    // ranges above zero for tickStep() and the divisions in px and py; a single point at 36 dB
    // gets 35 to 37.
    if (points.empty()) ymin = 0, ymax = 50, xmax = 1;
    if (xmax <= 0) xmax = 1;
    if (ymax - ymin < 1) ymin -= 1, ymax += 1;
    const double xstep = tickStep(xmax), ystep = tickStep(ymax - ymin);
    // A 5 % margin, then out to a whole tick: xmax = 2 has a step of 0.5, and 2.1 / 0.5 = 4.2
    // rounds up to 5 ticks, so x1 = 2.5.
    const double x1 = std::ceil(xmax * 1.05 / xstep) * xstep;
    const double y0 = std::floor((ymin - 0.05 * (ymax - ymin)) / ystep) * ystep;
    const double y1 = std::ceil((ymax + 0.05 * (ymax - ymin)) / ystep) * ystep;
    // x from 0 to x1 becomes 80 to 770. SVG's y grows downwards, so py subtracts: y0 lands at 450,
    // the foot of the chart, and y1 at 50.
    auto px = [&](double x) { return left + x / x1 * (W - left - right); };
    auto py = [&](double y) { return H - bottom - (y - y0) / (y1 - y0) * (H - top - bottom); };

    std::ostringstream s;
    s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H << "\" viewBox=\"0 0 " << W
      << " " << H << "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"13\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    std::string escaped;
    // An & or < left as it is in the title would break the XML.
    for (char c : title) escaped += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    s << "<text x=\"" << W / 2 << "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">" << escaped << "</text>\n";
    // Grid and ticks.
    s << "<g stroke=\"#d0d0d0\" stroke-width=\"1\">\n";
    // Adding xstep repeatedly gathers rounding errors, so the bound is half a step beyond x1;
    // otherwise the last line could be missed. The label loops below use the same bounds, so that
    // labels meet their lines.
    for (double x = 0; x <= x1 + xstep / 2; x += xstep)
        s << "<line x1=\"" << svgNumber(px(x)) << "\" y1=\"" << top << "\" x2=\"" << svgNumber(px(x)) << "\" y2=\""
          << H - bottom << "\"/>\n";
    for (double y = y0; y <= y1 + ystep / 2; y += ystep)
        s << "<line x1=\"" << left << "\" y1=\"" << svgNumber(py(y)) << "\" x2=\"" << W - right << "\" y2=\""
          << svgNumber(py(y)) << "\"/>\n";
    s << "</g>\n<g stroke=\"black\" stroke-width=\"1.5\">\n"
      << "<line x1=\"" << left << "\" y1=\"" << H - bottom << "\" x2=\"" << W - right << "\" y2=\"" << H - bottom
      << "\"/>\n<line x1=\"" << left << "\" y1=\"" << top << "\" x2=\"" << left << "\" y2=\"" << H - bottom
      << "\"/>\n</g>\n<g>\n";
    for (double x = 0; x <= x1 + xstep / 2; x += xstep)
        s << "<line x1=\"" << svgNumber(px(x)) << "\" y1=\"" << H - bottom << "\" x2=\"" << svgNumber(px(x))
          << "\" y2=\"" << H - bottom + 6 << "\" stroke=\"black\"/><text x=\"" << svgNumber(px(x)) << "\" y=\""
          << H - bottom + 22 << "\" text-anchor=\"middle\">" << tickLabel(x, xstep) << "</text>\n";
    for (double y = y0; y <= y1 + ystep / 2; y += ystep)
        s << "<line x1=\"" << left - 6 << "\" y1=\"" << svgNumber(py(y)) << "\" x2=\"" << left << "\" y2=\""
          << svgNumber(py(y)) << "\" stroke=\"black\"/><text x=\"" << left - 10 << "\" y=\"" << svgNumber(py(y) + 4)
          << "\" text-anchor=\"end\">" << tickLabel(y, ystep) << "</text>\n";
    s << "</g>\n<text x=\"" << (left + W - right) / 2 << "\" y=\"" << H - 20
      << "\" text-anchor=\"middle\">debit (bits par pixel)</text>\n"
      << "<text transform=\"translate(22," << (top + H - bottom) / 2
      << ") rotate(-90)\" text-anchor=\"middle\">PSNR (dB)</text>\n";
    // The curve, its points and their qualities.
    if (!points.empty()) {
        s << "<polyline fill=\"none\" stroke=\"#1f4e9c\" stroke-width=\"2\" points=\"";
        for (const RunFigures* f : points) s << svgNumber(px(f->bitsPerPixel())) << "," << svgNumber(py(f->psnr)) << " ";
        s << "\"/>\n<g fill=\"#1f4e9c\">\n";
        // Where points crowd (high qualities, low rates), a label is drawn
        // only at 22 pixels or more from the last one drawn.
        double lastX = -1e9, lastY = -1e9;
        for (std::size_t i = 0; i < points.size(); ++i) {
            const RunFigures* f = points[i];
            const double x = px(f->bitsPerPixel()), y = py(f->psnr);
            s << "<circle cx=\"" << svgNumber(x) << "\" cy=\"" << svgNumber(y) << "\" r=\"4\"/>\n";
            // The last point always gets its label. lastX and lastY move only when one is drawn:
            // after a label at x = 100, points at 112 and 124 on the same height are 12 and 24
            // away, so the first is skipped and the second labelled.
            if (std::hypot(x - lastX, y - lastY) < 22 && i + 1 != points.size()) continue;
            s << "<text x=\"" << svgNumber(x + 7) << "\" y=\"" << svgNumber(y - 7)
              << "\" font-size=\"11\" fill=\"black\">q=" << f->quality.value_or(0) << "</text>\n";
            lastX = x;
            lastY = y;
        }
        s << "</g>\n";
    }
    s << "</svg>\n";
    return s.str();
}
