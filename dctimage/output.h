// The files of one run, written all together at its end, or not at all.
//
// A regular file (or a name that does not exist yet) is written to a
// temporary file beside it, flushed to disk, and renamed over the target only
// when every output of the run has been written: a failed run leaves no file
// half-written and changes none that existed. A target that exists and is
// not a regular file (a device such as /dev/null or /dev/full, a pipe) is
// written directly and never renamed over, which matters when the program
// runs as root. The name "-" is standard output.
#pragma once

#include <string>
#include <vector>

class OutputSet {
public:
    // Adds a file to write.
    void add(const std::string& path, std::string data);
    // Writes every file; throws Failure (status 1) naming the file and the
    // cause, after removing every temporary file.
    void commit();

private:
    struct Item {
        std::string path, data, temp;
    };
    std::vector<Item> items_;
};
