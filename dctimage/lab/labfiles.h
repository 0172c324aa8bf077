// The lab's page (HTML, CSS, JavaScript under dctimage/lab/), compiled
// into the program by cmake/embed.cmake: nothing is read from disk or
// fetched from elsewhere to show it.
#pragma once

#include <cstddef>

struct LabFile {
    const char* path;  // "/index.html"
    const char* type;  // its Content-Type
    const unsigned char* data;
    std::size_t size;
};

extern const LabFile labFiles[];
extern const std::size_t labFileCount;
