// dctimage's entry point: the command line, which starts the lab's server
// for --serve (two sibling front ends on one engine).
#include "cli.h"
#include "output.h"
#include "web.h"

int main(int argc, char** argv) {
    prepareSignals();
    return runDctimage(argc, argv, serveLab);
}
