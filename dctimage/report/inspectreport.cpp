// A JPEG file's inspection and one stored block as text and JSON
// (inspectreport.h).
#include "inspectreport.h"

#include <optional>
#include <sstream>

#include "entropy.h"
#include "json.h"
#include "report.h"
#include "jpegmarkers.h"
#include "text.h"
#include "words.h"

// The text is a French phrase that the other functions set inside their own sentences. The
// hierarchical case leaves the switch and shares the final return, so a value outside the
// enumeration also reads as hierarchical.
std::string processText(JpegProcess process) {
    switch (process) {
        case JpegProcess::baseline: return "séquentiel de base (baseline)";
        case JpegProcess::extended: return "séquentiel étendu (extended)";
        case JpegProcess::progressive: return "progressif";
        case JpegProcess::lossless: return "sans perte (lossless)";
        case JpegProcess::hierarchical: break;
    }
    return "hiérarchique";
}

namespace {

// Why a stored block's symbols are not shown.
std::string whyNotWalked(const StoredBlock& w, const JpegInspection& j) {
    if (!w.otherCoding) return w.why ? wordsOf(*w.why) : std::string();
    return "le parcours des symboles ne se montre que pour un fichier codé par Huffman\u202f; ce fichier est " +
           processText(j.process) + (j.coding == JpegCoding::huffman ? ", codé par Huffman" : ", à codage arithmétique");
}

// Where and why the file's coding first differs from the suite's coder's.
Said differenceWhy(const JpegCodingDifference& d) {
    switch (d.kind) {
        case JpegRecoding::runCut: return said(Say::codingRunCut);
        case JpegRecoding::runTooLong: return said(Say::codingRunTooLong);
        case JpegRecoding::zrlBeforeEnd: return said(Say::codingZrlBeforeEnd);
        case JpegRecoding::pastBand: return said(Say::codingPastBand);
        case JpegRecoding::dcRange: return said(Say::codingDcRange);
        case JpegRecoding::otherCode: return said(Say::codingOtherCode);
        case JpegRecoding::padding: break;
    }
    return said(Say::codingPadding);
}

std::optional<Said> differenceWhere(const JpegInspection& j) {
    if (!j.bitsDifference) return std::nullopt;
    const JpegCodingDifference& d = *j.bitsDifference;
    if (d.kind == JpegRecoding::padding) return said(Say::codingByteAt, d.scan + 1, groupedInt(d.offset));
    const std::string name = componentName(j, static_cast<int>(d.component));
    return said(Say::codingBlockAt, d.scan + 1, d.bx, d.by, name.empty() ? std::string("Y") : name, groupedInt(d.offset));
}

}  // namespace

std::string segmentDetail(const JpegSegment& g) {
    const Marker m = static_cast<Marker>(g.marker);
    std::string d;
    auto listed = [&d](const std::string& item) {
        if (!d.empty()) d.append(", ");
        d.append(item);
    };
    if (isFrame(m) && g.ids.size() == 2)
        return processText(static_cast<JpegProcess>(g.ids[0])) + ", " +
               (static_cast<JpegCoding>(g.ids[1]) == JpegCoding::huffman ? "Huffman" : "arithmétique");
    if (m == Marker::DQT)
        for (int id : g.ids) listed("table " + std::to_string(id));
    if (m == Marker::DHT)
        for (int tcth : g.ids) listed((tcth >= 16 ? "AC " : "DC ") + std::to_string(tcth % 16));
    if (m == Marker::DRI && g.length >= 4) return "intervalle de " + std::to_string(g.value) + "\u00a0MCU";
    if (m == Marker::SOS) {
        d = g.ids.size() == 1 ? "composante" : "composantes";
        for (int c : g.ids) {  // two appends: GCC 12 warns wrongly (-Wrestrict) of " " + text
            d.push_back(' ');
            d.append(std::to_string(c));
        }
    }
    if (m == Marker::COM) return "«\u202f" + g.text + "\u202f»";
    if (isApplication(m)) {
        d = g.text;
        if (m == Marker::APP1 && g.value != 1) d += ", orientation " + std::to_string(g.value);
    }
    return d;
}

namespace {

// The separator goes before every id but the first: 1, 2 and 3 give "1, 2, 3", and an empty list
// gives an empty string.
std::string idList(const std::vector<int>& ids) {
    std::string out;
    for (int id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id);
    return out;
}

}  // namespace

namespace {

// What one scan reads for a block of a progressive file, a line a symbol.
std::string scanPartText(const StoredScanPart& p, const JpegScan& scan) {
    std::ostringstream s;
    s << "   Passe " << p.scan + 1 << " (composantes " << idList(scan.components) << ", coefficients " << scan.ss << " à "
      << scan.se << ", Ah " << scan.ah << ", Al " << scan.al << ")\u00a0: " << p.bits << (p.bits < 2 ? " bit" : " bits");
    if (p.inRun) s << (p.symbols.empty() ? ", dans une fin de bande lue à un bloc précédent" : ", dans une fin de bande");
    s << "\n";
    for (const StoredSymbol& sym : p.symbols) {
        s << "      ";
        if (sym.kind == "DC")
            s << "DC taille " << sym.size << ", différence " << sym.value;
        else if (sym.kind == "AC")
            s << "AC " << sym.run << "/" << sym.size << " en " << sym.position << ", valeur " << sym.value;
        else if (sym.kind == "ZRL")
            s << "ZRL (16 zéros)";
        else if (sym.kind == "EOB")
            s << "EOB" << sym.run << "\u00a0: fin de bande pour " << sym.value << (sym.value == 1 ? " bloc" : " blocs");
        else if (sym.kind == "DC+1")
            s << "bit " << scan.al << " du DC\u00a0: " << sym.value;
        else
            s << "correction du coefficient " << sym.position << "\u00a0: bit " << sym.value;
        s << "\u00a0: ";
        if (sym.code.length > 0) s << bitText(sym.code.code, sym.code.length);
        if (sym.extraBits > 0) s << (sym.code.length > 0 ? " " : "") << bitText(sym.extra, sym.extraBits);
        s << " (" << sym.bits() << (sym.bits() < 2 ? " bit)\n" : " bits)\n");
    }
    return s.str();
}

// Writes the same fields for each symbol whatever its kind, so a reader must look at kind before
// using run, value or position, as scanPartText does.
Json scanPartJson(const StoredScanPart& p, const JpegScan& scan) {
    Json symbols = Json::array();
    for (const StoredSymbol& sym : p.symbols)
        symbols.push_back({{"kind", sym.kind},
                           {"run", sym.run},
                           {"size", sym.size},
                           {"value", sym.value},
                           {"position", sym.position},
                           {"code", bitText(sym.code.code, sym.code.length)},
                           {"extra", bitText(sym.extra, sym.extraBits)},
                           {"bits", sym.bits()}});
    return {{"scan", p.scan},  {"components", scan.components}, {"ss", scan.ss}, {"se", scan.se},
            {"ah", scan.ah},   {"al", scan.al},                 {"in_run", p.inRun}, {"symbols", std::move(symbols)},
            {"bits", p.bits},  {"file_bits", {p.fileBitFrom, p.fileBitTo}}};
}

}  // namespace

std::string storedBlockText(const StoredBlock& w, const std::string& file, const JpegInspection& j) {
    std::ostringstream s;
    s << "Bloc " << w.bx << "," << w.by << (w.name.empty() ? "" : " de la composante " + w.name) << " (id "
      << w.componentId << ") de " << file << ",\ntel que le fichier le stocke\u00a0: colonnes " << groupedInt(w.bx * 8ull) << " à "
      << groupedInt(w.bx * 8ull + 7) << ", lignes " << groupedInt(w.by * 8ull) << " à " << groupedInt(w.by * 8ull + 7)
      << " de son plan de " << groupedInt(static_cast<std::uint64_t>(w.blocksX)) << " × " << groupedInt(static_cast<std::uint64_t>(w.blocksY)) << " blocs.\n";
    if (w.walked && w.parts.empty()) {
        s << "Passe " << w.scan + 1 << " (composantes " << idList(w.scanComponents) << ")\u00a0: ";
        if (w.perMcu == 1 && w.scanComponents.size() == 1)
            s << "bloc " << groupedInt(w.rank + 1) << " sur " << groupedInt(w.mcus) << ".\n";
        else
            s << "MCU " << groupedInt(w.mcu + 1) << " sur " << groupedInt(w.mcus) << ", bloc " << w.inMcu + 1 << " sur "
              << w.perMcu << " de cette composante dans la MCU.\n";
    }
    s << "\n1. La table de quantification " << w.table << " du fichier, en ordre naturel\n"
         "   (le fichier la stocke en zig-zag)\u00a0:\n\n"
      << matrixText(w.steps);
    s << "\n2. Les coefficients quantifiés tels que le fichier les stocke (lus par\n"
         "   libjpeg sans les décoder en pixels)\u202f; le DC est déjà décalé de 128\u00a0:\n\n"
      << matrixText(w.coeffs);
    s << "\n3. Dans l'ordre du zig-zag, celui du fichier\u00a0:\n\n" << zigzagText(w.coeffs);
    if (!w.walked) {
        s << "\nLe codage du bloc n'est pas montré\u00a0: " << whyNotWalked(w, j) << ".\n";
        return s.str();
    }
    if (!w.parts.empty()) {
        s << "\n4. Le fichier est progressif\u00a0: chaque passe envoie une partie des\n"
             "   coefficients (Ss à Se) ou un bit de plus (Ah, Al), avec ses propres\n"
             "   tables de Huffman. Ce que chaque passe lit pour ce bloc (une fin de\n"
             "   bande compte au bloc où elle est lue, une correction au bloc qu'elle\n"
             "   corrige)\u00a0:\n\n";
        for (const StoredScanPart& p : w.parts) s << scanPartText(p, j.scans[p.scan]);
        s << "\n5. Total\u00a0: " << w.bits << " bits pour ce bloc dans le fichier, sur " << w.parts.size()
          << (w.parts.size() == 1 ? " passe.\n" : " passes.\n");
        return s.str();
    }
    const int diff = w.coeffs[0] - w.previous;
    s << "\n4. Le DC est codé comme une différence avec celui du bloc précédent de\n"
         "   la même composante dans l'ordre du fichier\u00a0:\n";
    if (w.rank == 0)
        s << "   c'est le premier bloc de la passe\u00a0: il est comparé à 0, différence = " << diff << ".\n";
    else if (w.afterRestart)
        s << "   c'est le premier après un marqueur de redémarrage (RST)\u00a0: il est\n   comparé à 0, différence = " << diff
          << ".\n";
    else
        s << "   DC du bloc précédent = " << w.previous << ", différence = " << w.coeffs[0] << " - (" << w.previous
          << ") = " << diff << ".\n";
    s << "\n5. Les symboles, avec les mots de code des tables de Huffman du fichier\n"
         "   (DC "
      << w.dcTable << ", AC " << w.acTable << ")\u00a0:\n\n"
      << symbolsText(w.symbols);
    s << "\n6. Total\u00a0: " << w.bits << " bits pour ce bloc dans le fichier.\n";
    if (w.recodedBits)
        s << "   Le fichier ne le code pas comme le codeur de dctimage, qui, avec les\n   mêmes tables, en ferait "
          << *w.recodedBits << " bits.\n";
    return s.str();
}

std::string storedBlockJson(const StoredBlock& w, const std::string& file, const JpegInspection& insp) {
    Block zz;
    for (int i = 0; i < 64; ++i) zz[i] = w.coeffs[zigzag[i]];
    Json j{{"file", file},
           {"block", {w.bx, w.by}},
           {"component", w.name.empty() ? "Y" : w.name},
           {"component_id", w.componentId},
           {"table", w.table},
           {"steps", w.steps},
           {"coefficients", w.coeffs},
           {"zigzag", zz}};
    if (w.walked && !w.parts.empty()) {
        Json parts = Json::array();
        for (const StoredScanPart& p : w.parts) parts.push_back(scanPartJson(p, insp.scans[p.scan]));
        j["scans"] = std::move(parts);
        j["bits"] = w.bits;
    } else if (w.walked) {
        j["scan"] = w.scan;
        j["mcu"] = w.mcu;
        j["in_mcu"] = w.inMcu;
        j["scan_index"] = w.rank;
        j["previous_dc"] = w.previous;
        if (w.recodedBits) j["recoded_bits"] = *w.recodedBits;
        j["dc_diff"] = w.coeffs[0] - w.previous;
        j["dc_table"] = w.dcTable;
        j["ac_table"] = w.acTable;
        j["symbols"] = symbolsJson(w.symbols);
        j["bits"] = w.bits;
        if (w.fileBits) j["file_bits"] = {w.fileBits->first, w.fileBits->second};
    } else {
        j["symbols"] = nullptr;
        j["bits"] = nullptr;
        j["not_walked"] = whyNotWalked(w, insp);
    }
    return jsonText(j) + "\n";
}

namespace {

double bitsPerPixel(const JpegInspection& j) {
    // Each factor becomes a double before the product, so a large picture can't overflow an
    // integer. 32 768 coded bytes for 512 x 512 pixels give 262 144 / 262 144 = 1 bit per pixel. A
    // zero width or height would divide by zero.
    return 8.0 * static_cast<double>(j.codedBytes()) / (static_cast<double>(j.width) * static_cast<double>(j.height));
}

// Raw samples (8 bits each, every component at full size) against the file.
double ratioOf(const JpegInspection& j) {
    // Samples of more than 8 bits count as two bytes each, so 12-bit samples weigh as 16.
    // Components count at full size even when subsampled: 512 x 512 with three components is 786
    // 432 bytes, and 32 768 coded bytes give a ratio of 24.
    return static_cast<double>(j.width) * j.height * static_cast<double>(j.components.size()) *
           (j.precision > 8 ? 2 : 1) / static_cast<double>(j.codedBytes());
}

}  // namespace

std::string inspectionText(const JpegInspection& j, const std::string& name) {
    std::ostringstream s;
    s << "Fichier\u00a0: " << name << ", " << groupedInt(j.fileBytes) << " octets";
    if (j.afterEnd > 0) s << ", dont " << groupedInt(j.afterEnd) << " après EOI (hors de l'image)";
    s << "\n";
    s << "Image\u00a0: " << groupedInt(static_cast<std::uint64_t>(j.width)) << " × " << groupedInt(static_cast<std::uint64_t>(j.height)) << " pixels, " << j.precision << " bits,\nJPEG "
      << processText(j.process) << ", codage " << (j.coding == JpegCoding::huffman ? "de Huffman" : "arithmétique") << "\n";
    if (j.orientation != 1)
        s << orientationLine(j.orientation, j.width, j.height);
    s << "Composantes\u00a0: " << j.components.size() << ", échantillonnage "
      << (j.sampling == "grey" ? "gris (une composante)" : j.sampling) << "\n";
    for (const JpegFrameComponent& c : j.components)
        s << "  composante " << c.id << "\u00a0: facteurs " << c.h << "\u00a0×\u00a0" << c.v << ", table de quantification " << c.table
          << "\n";
    s << "Taille\u00a0: " << perPixel(bitsPerPixel(j)) << ", " << frenchFixed(ratioOf(j), 1)
      << "\u00a0: 1 par rapport aux échantillons bruts\n";
    for (const Said& note : j.notes) s << "Remarque\u00a0: " << wordsOf(note) << "\n";
    s << "\nSegments (position, nom, longueur)\u00a0:\n";
    for (const JpegSegment& g : j.segments) {
        // The columns counted in characters: a grouped number's spaces are several bytes.
        std::string name = g.name;
        name.resize(std::max<std::size_t>(name.size(), 5), ' ');
        std::string text = "  " + paddedLeft(groupedInt(g.offset), 13) + "  " + name + "  " +
                           paddedLeft(g.length ? groupedInt(g.length) : "", 5) + "  " + segmentDetail(g);
        text.erase(text.find_last_not_of(' ') + 1);
        s << text << "\n";
    }
    s << "Marqueurs RST dans les passes\u00a0: " << j.restarts << "\u202f; octets après EOI\u00a0: " << groupedInt(j.afterEnd) << "\n";
    for (const JpegQuantTable& t : j.tables) {
        s << "\nTable de quantification " << t.id << " (" << t.precision << " bits), ordre naturel\u00a0:\n";
        s << alignedMatrixText(t.steps);
        s << "  norme (K." << (t.id == 0 ? 1 : 2) << " à l'échelle)\u00a0: qualité " << t.quality;
        if (t.exact)
            s << ", exactement\n";
        else
            s << " au plus près, écart moyen de " << frenchFixed(t.distance, 2) << " par pas\n";
        s << "  matrice de dctimage ((r + c + 1) q + 1)\u00a0: qualité " << t.suiteQuality
          << " au plus près,\n  écart moyen de " << frenchFixed(t.suiteDistance, 2) << " par pas\n";
    }
    s << "\nTables de Huffman (codes de 1 à 16 bits)\u00a0:\n";
    for (const JpegHuffTable& h : j.huffman) {
        s << "  " << (h.ac ? "AC " : "DC ") << h.id << "\u00a0:";
        for (int c : h.counts) s << " " << c;
        s << " (" << h.symbols.size() << " symboles), "
          << (h.implied  ? "absente du fichier\u00a0: la table type de la norme (annexe K), que prend un décodeur"
              : h.typical ? "table type de la norme (annexe K)"
                          : "optimisée pour cette image")
          << "\n";
    }
    if (j.fault)
        s << "\nFichier endommagé" << (j.faultOffset > 0 ? ", vers l'octet " + groupedInt(j.faultOffset) : std::string())
          << "\u00a0: " << wordsOf(*j.fault)
          << ".\nIl n'est décrit que tel que ses segments le disent\u202f; ses passes ne sont pas relues.\n";
    if (j.bitsUnchecked) s << "\nLes octets des passes ne sont pas recomptés\u00a0: " << wordsOf(*j.bitsUnchecked) << ".\n";
    if (!j.fault && !j.dataChecked)
        s << "Rien ici n'a pu relire les données des passes\u00a0: le fichier n'est dit ni sain ni endommagé.\n";
    if (j.bitsMatch) {
        s << "\nLe codeur de dctimage, avec les tables et les coefficients du fichier,\n"
          << (*j.bitsMatch ? "retrouve exactement les octets de chaque passe.\n"
                           : "trouve d'autres octets que ceux du fichier.\n");
        if (const std::optional<Said> where = differenceWhere(j))
            s << "Première différence\u00a0: " << wordsOf(*where) << "\u00a0:\n"
              << wordsOf(differenceWhy(*j.bitsDifference)) << ".\n";
    }
    s << "\nPasses\u00a0:\n";
    for (std::size_t k = 0; k < j.scans.size(); ++k) {
        const JpegScan& scan = j.scans[k];
        s << "  " << k + 1 << "\u00a0: composantes";
        for (int c : scan.components) s << " " << c;
        if (j.process == JpegProcess::progressive)
            s << ", coefficients " << scan.ss << " à " << scan.se << ", bits " << scan.ah << "/" << scan.al << " (Ah/Al)";
        s << ", " << groupedInt(scan.bytes) << " octets codés\n      (" << groupedInt(scan.stuffedBytes)
          << " dans le fichier, avec le bourrage)\n";
    }
    return s.str();
}

std::string inspectionJson(const JpegInspection& j, const std::string& name) {
    Json components = Json::array(), tables = Json::array(), huffman = Json::array(), scans = Json::array();
    for (const JpegFrameComponent& c : j.components)
        components.push_back({{"id", c.id}, {"h", c.h}, {"v", c.v}, {"table", c.table}});
    for (const JpegQuantTable& t : j.tables)
        tables.push_back({{"id", t.id},
                          {"precision", t.precision},
                          {"steps", t.steps},
                          {"quality", t.quality},
                          {"exact", t.exact},
                          {"distance", t.distance},
                          {"suite_quality", t.suiteQuality},
                          {"suite_distance", t.suiteDistance}});
    for (const JpegHuffTable& h : j.huffman) {
        huffman.push_back({{"class", h.ac ? "AC" : "DC"}, {"id", h.id}, {"counts", h.counts}, {"typical", h.typical}});
        if (h.implied) huffman.back()["implied"] = true;  // not in the file: the standard's, as a decoder takes it
    }
    for (const JpegScan& scan : j.scans)
        scans.push_back({{"components", scan.components},
                         {"ss", scan.ss},
                         {"se", scan.se},
                         {"ah", scan.ah},
                         {"al", scan.al},
                         {"bytes", scan.bytes},
                         {"stuffed_bytes", scan.stuffedBytes},
                         {"stuffed_at", scan.stuffedAt},
                         {"restart_interval", scan.restartInterval}});  // each scan's: a DRI may change it
    Json all{{"file", name},
                   {"bytes", j.fileBytes},
                   {"width", j.width},
                   {"height", j.height},
                   {"precision", j.precision},
                   {"process", processName(j.process)},
                   {"process_text", processText(j.process)},
                   {"coding", codingName(j.coding)},
                   {"coding_text", j.coding == JpegCoding::huffman ? "Huffman" : "arithmétique"},
                   {"sampling", j.sampling},
                   {"bits_per_pixel", bitsPerPixel(j)},
                   {"ratio", ratioOf(j)},
                   {"components", std::move(components)},
                   {"tables", std::move(tables)},
                   {"huffman", std::move(huffman)},
                   {"scans", std::move(scans)},
                   {"markers", segmentsJson(j.segments)},
                   {"restarts", j.restarts},
                   {"restart_interval", j.restartInterval},
                   {"after_end", j.afterEnd},
                   {"bits_match", j.bitsMatch ? Json(*j.bitsMatch) : Json(nullptr)}};
    if (!j.notes.empty()) all["notes"] = wordsOf(j.notes);
    if (j.orientation != 1) all["orientation"] = j.orientation;
    if (j.bitsUnchecked) all["bits_unchecked"] = wordsOf(*j.bitsUnchecked);
    if (const std::optional<Said> where = differenceWhere(j)) {
        const JpegCodingDifference& d = *j.bitsDifference;
        static const char* const kinds[] = {"run_cut", "run_too_long", "zrl_before_end", "past_band",
                                            "dc_range", "other_code", "padding"};
        Json difference{{"kind", kinds[static_cast<std::size_t>(d.kind)]},
                        {"scan", d.scan + 1},
                        {"offset", d.offset},
                        {"text", wordsOf(*where) + "\u00a0: " + wordsOf(differenceWhy(d))}};
        if (d.kind != JpegRecoding::padding) {
            difference["component"] = d.component;
            difference["block"] = {d.bx, d.by};
        }
        all["bits_difference"] = std::move(difference);
    }
    // Sound: every scan read to its end and found so; damaged: a fault
    // found; null: nothing here could read the data (bits_unchecked says why).
    all["sound"] = j.fault ? Json(false) : j.dataChecked ? Json(true) : Json(nullptr);
    if (j.fault)
        all["fault"] = Json{{"message", wordsOf(*j.fault)}, {"offset", j.faultOffset > 0 ? Json(j.faultOffset) : Json(nullptr)}};
    return jsonText(all) + "\n";
}
