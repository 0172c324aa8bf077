#include "dctblock.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <ostream>

#include "console.h"

int readTable(std::istream& table, Block& pixels) {
    // The bound is tested before the read, so pixels[64] is never touched. When the eleventh read
    // fails, count is 10.
    int count = 0;
    while (count < 64 && readInt(table, pixels[count])) ++count;
    return count;
}

namespace {

void heading(std::ostream& out, const char* title) {
    endLine(out);
    out << title;
    endLine(out);
}

}  // namespace

int runDctblock(std::istream& in, std::ostream& out, std::ostream& err, const char* tablePath,
                const std::string& examples) {
    // Zeroed because readTable leaves unread entries alone, and the notice below says those pixels
    // are 0.
    Block quant{}, coeffs{}, pixels{};

    // Said before the prompt: the later notice scrolls away behind the
    // matrices.
    if (!fileReadable(tablePath)) {
        // With an error code current_path reports failure without throwing, and "." is printed
        // instead.
        std::error_code ec;
        const auto here = std::filesystem::current_path(ec);
        err << "dctblock: " << tablePath << " ne peut pas etre lu dans " << (ec ? std::string(".") : here.string());
        if (!examples.empty()) err << " ; des exemples sont dans " << examples;
        endLine(err);
    }

    out << " ------------------- QEX 2003-2004 -------------------- ";
    endLine(out);
    out << " COMPRESSION D'IMAGES PAR TRANSFORMEE EN COSINUS DISCRETE (DCT)";
    endLine(out);
    out << "Les contributeurs du projet dctdemo ";
    endLine(out);
    endLine(out);

    out << "Entrer un facteur de qualite 1-17 : ";
    endLine(out);
    const std::int32_t quality = readQuality(in, out, err, "dctblock");

    heading(out, "Matrice de quantification : ");
    genQuant(quality, quant);
    printMatrix(quant, out);

    // If the open fails, the first read fails too and count is 0, so the dialogue continues on a
    // zero block.
    std::ifstream table(tablePath);
    const int count = readTable(table, pixels);
    if (count < 64) {
        err << "dctblock: " << tablePath
            << (!table.is_open() ? " ne peut pas etre ouvert" : table.bad() ? " ne peut pas etre lu" : "") << " : "
            << count
            << " nombre(s) lu(s) sur 64, les autres pixels valent 0";
        endLine(err);
    }
    heading(out, "Matrice de pixels : ");
    printMatrix(pixels, out);

    pix2DCTquant(pixels, coeffs, quant);
    heading(out, "Matrice apres la DCT et la quantification : ");
    printMatrix(coeffs, out);

    // Overwrites pixels, so the input block has to be printed before this call.
    DCTquant2pix(coeffs, pixels, quant);
    heading(out, "Transformation inverse : ");
    printMatrix(pixels, out);

    return endDialogue(in, out, err, "dctblock");
}

const char* const dctblockUsage =
    "Usage : dctblock\n"
    "Demande un facteur de qualité, lit un bloc de 8 × 8 pixels dans table.txt (dossier\n"
    "courant) et affiche la matrice de quantification, les pixels, les coefficients\n"
    "de la DCT quantifiés et le bloc reconstruit. Sans argument ; --help, --version.\n";
