#include <iostream>

#include "dctblock.h"

int main() { return runDctblock(std::cin, std::cout, std::cerr); }
