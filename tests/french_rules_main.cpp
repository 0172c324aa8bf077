// french_rules FILE...: the faults of French typography in texts written to
// files (the lab's page after a tour, read by the browser test), one a line;
// exit status 1 when there is one.
#include <fstream>
#include <iostream>
#include <sstream>

#include "french_rules.h"

int main(int argc, char** argv) {
    bool any = false;
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << "french_rules: " << argv[i] << ": unreadable\n";
            return 2;
        }
        std::ostringstream text;
        text << in.rdbuf();
        const std::vector<FrenchFault> faults = frenchFaults(text.str());
        std::cout << faultsText(faults);
        any = any || !faults.empty();
    }
    return any ? 1 : 0;
}
