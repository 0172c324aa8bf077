#pragma once

#include "screen.h"

// Exit status of dctline: the code of the key 'q' that ends it.
constexpr int quitStatus = 113;

// One pass of the line demo on screen: title, eight fields read into pix,
// forward and inverse transform, the coefficient and rebuilt rows in boxes,
// the press-q line. Needs genCoef() to have run.
void runPass(Screen& screen);

// The whole program: genCoef(), then passes until the key 'q' or the end of
// input at the key read. Returns quitStatus.
int runDctline(Screen& screen);
