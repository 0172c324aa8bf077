#include <iostream>

#include "quanttab.h"

int main() { return runQuanttab(std::cin, std::cout, std::cerr); }
