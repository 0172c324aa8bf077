// What the command line hands the lab's server for dctimage --serve: the
// two front ends are siblings, and this is all they share besides the
// engine (main starts one or the other).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LabOptions {
    int port = 8123;  // 0: any free port
    std::string bind = "127.0.0.1";
    std::vector<std::string> pictures;  // read at start; none: the installed examples' camera.png
    int threads = 1;                    // for reading them
    // -j given: the lab's threads, its requests' and its HTTP workers',
    // at most threads (defaultThreads() is limited to it).
    bool threadsGiven = false;
    std::uint64_t memory = std::uint64_t{2} << 30;  // pictures and work in flight together
};
