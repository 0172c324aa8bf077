#include "linedemo.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ostream>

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

}  // namespace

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
    "Usage : dctline\n"
    "Dans un terminal d'au moins 80 x 25 : huit pixels (0 a 255) en entree, leur\n"
    "DCT sur 8 points et les pixels reconstruits en sortie, jusqu'a la touche q.\n"
    "Sans argument ; --help, --version.\n";
