/*
 * Handles command-line arguments first; the dialogue starts only when their status is negative.
 */
#include <iostream>

#include "console.h"
#include "quanttab.h"

int main(int argc, char** argv) {
    const int status = programArguments(argc, argv, "quanttab", quanttabUsage, std::cout, std::cerr);
    if (status >= 0) return status;
    return runQuanttab(std::cin, std::cout, std::cerr);
}
