#include "linedemo.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "dct8.h"

namespace {

struct Position {
    int column, row;
};

// Where the labels "Pix 1 : " to "Pix 8 : " stand, four to a row on rows 4
// and 6; each input field starts 9 columns to the right of its label.
constexpr Position labels[8] = {{1, 4}, {20, 4}, {40, 4}, {60, 4}, {1, 6}, {20, 6}, {40, 6}, {60, 6}};

// One row of eight boxes, each eight characters wide (columns 1 to 64), on
// three lines: top border, the eight values as "│ " value " │", bottom border.
// cell(i, buffer, size) formats value i into buffer.
template <typename Cell>
void writeBoxes(Screen& screen, Cell cell) {
    for (int i = 0; i < 8; ++i) screen.write("┌──────┐");
    screen.write("\n");
    for (int i = 0; i < 8; ++i) {
        char text[32];
        cell(i, text, sizeof text);
        screen.write(text);
    }
    screen.write("\n");
    for (int i = 0; i < 8; ++i) screen.write("└──────┘");
    screen.write("\n");
}

// Rewrites every row of the entry screen whole, padded to 80 columns: the
// terminal's echo of a typed line (in the field where it was typed, over
// the next label, wrapped onto later rows, or scrolling the screen) is
// wiped, and the fields read so far show the values they hold.
void redrawEntry(Screen& screen, int filled) {
    for (int row = 1; row <= Screen::rows; ++row) {
        screen.moveTo(1, row);
        screen.write(entryRow(row, pix, filled));
    }
}

}  // namespace

std::string entryRow(int row, const std::uint8_t values[8], int filled) {
    std::string text;
    if (row == 1) text = ">>>>>>>>>>>>>>>>>> Test du principe de la compression <<<<<<<<<<<<<<<<<<<<<<";
    if (row == 2) text = "les valeurs des pixels sont comprise entre 0 et 255";
    text.resize(Screen::columns, ' ');
    for (int i = 0; i < 8; ++i) {
        if (labels[i].row != row) continue;
        char field[24];
        if (i < filled)
            std::snprintf(field, sizeof field, "Pix %d :  %u", i + 1, static_cast<unsigned>(values[i]));
        else
            std::snprintf(field, sizeof field, "Pix %d : ", i + 1);
        text.replace(static_cast<std::size_t>(labels[i].column - 1), std::strlen(field), field);
    }
    return text;
}

void runPass(Screen& screen) {
    screen.clear();
    screen.write(">>>>>>>>>>>>>>>>>> Test du principe de la compression <<<<<<<<<<<<<<<<<<<<<<\n");
    screen.moveTo(1, 2);
    screen.write("les valeurs des pixels sont comprise entre 0 et 255\n");
    for (int i = 0; i < 8; ++i) {
        char label[24];
        std::snprintf(label, sizeof label, "Pix %d : \n", i + 1);
        screen.moveTo(labels[i].column, labels[i].row);
        screen.write(label);
    }
    for (int i = 0; i < 8; ++i) {
        screen.moveTo(labels[i].column + 9, labels[i].row);
        std::uint16_t value = 0;
        if (screen.readNumber(value)) pix[i] = static_cast<std::uint8_t>(value);  // low 8 bits
        redrawEntry(screen, i + 1);
    }
    screen.moveTo(1, 7);

    pix2DCTfloat(pix, DCTfloat);
    DCT2pixfloat(pix, DCTfloat);

    screen.write("\nDCT Coef found :\n");
    writeBoxes(screen, [](int i, char* text, std::size_t size) {
        // %4.0f: nearest integer, halves to even; -0.4 prints as -0.
        std::snprintf(text, size, "│ %4.0f │", static_cast<double>(DCTfloat[i]));
    });
    screen.write("\n\nPix rebuild :\n");
    writeBoxes(screen, [](int i, char* text, std::size_t size) {
        std::snprintf(text, size, "│ %4u │", static_cast<unsigned>(pix[i]));
    });

    screen.moveTo(5, 24);
    screen.write(" Press 'q' to quit or any other key to try again...\n");
}

bool screenTooSmall(const Screen& screen, std::ostream& err) {
    int columns = 0, rows = 0;
    if (!screen.terminalSize(columns, rows) || (columns >= Screen::columns && rows >= Screen::rows)) return false;
    err << "dctline: il faut un terminal d'au moins " << Screen::columns << " x " << Screen::rows
        << " (colonnes x lignes), celui-ci fait " << columns << " x " << rows << "\n";
    err.flush();
    return true;
}

int runDctline(Screen& screen, std::ostream& err) {
    genCoef();
    for (;;) {
        if (screenTooSmall(screen, err)) return failureStatus;
        runPass(screen);
        const int key = screen.readKey();
        if (screen.writeError() != 0) {
            err << "dctline: l'ecran (la sortie standard) n'a pas pu etre ecrit : " << std::strerror(screen.writeError())
                << "\n";
            err.flush();
            return failureStatus;
        }
        // Also the end of input: waiting for a key that cannot come would loop for ever.
        if (key == 'q' || key < 0) return quitStatus;
    }
}

const char* const dctlineUsage =
    "Usage : dctline\n"
    "Dans un terminal d'au moins 80 × 25 : huit pixels (de 0 à 255) en entrée, leur\n"
    "DCT sur 8 points et les pixels reconstruits en sortie, jusqu'à la touche q.\n"
    "Sans argument ; --help, --version.\n";
