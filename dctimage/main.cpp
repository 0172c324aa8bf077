#include <string>

#include "cli.h"

int main(int argc, char** argv) {
    std::string out;
    const int status = runDctimage(argc, argv, out);
    if (!writeStandardOutput(out)) return 1;
    return status;
}
