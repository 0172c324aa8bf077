/*
 * Lets programArguments answer first and starts the dialogue only when its status is negative.
 */
#include <iostream>

#include "console.h"
#include "dctblock.h"

int main(int argc, char** argv) {
    const int status = programArguments(argc, argv, "dctblock", dctblockUsage, std::cout, std::cerr);
    if (status >= 0) return status;
    return runDctblock(std::cin, std::cout, std::cerr, "table.txt", examplesDir());
}
