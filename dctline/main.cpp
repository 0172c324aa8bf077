#include <iostream>

#include "console.h"
#include "linedemo.h"
#include "termscreen.h"

int main(int argc, char** argv) {
    // Before the screen is touched: --help must leave it as it is.
    const int status = programArguments(argc, argv, "dctline", dctlineUsage, std::cout, std::cerr);
    if (status >= 0) return status;
    TermScreen screen;
    const int result = runDctline(screen, std::cerr);
    restoreTerminal();
    return result;
}
