#include "linedemo.h"
#include "termscreen.h"

int main() {
    TermScreen screen;
    return runDctline(screen);
}
