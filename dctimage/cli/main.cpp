// dctimage's entry point.
#include "cli.h"
#include "output.h"

int main(int argc, char** argv) {
    prepareSignals();
    return runDctimage(argc, argv);
}
