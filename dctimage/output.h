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

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class OutputSet {
public:
    // Adds a file to write, with its content or the function that makes it.
    void add(const std::string& path, std::string data);
    void add(const std::string& path, std::function<std::string()> make);
    // Adds a file of head followed by size bytes at body, which must stay
    // valid until commit() returns; nothing is copied.
    void add(const std::string& path, std::string head, const unsigned char* body, std::size_t size);
    // Makes and writes every file; throws Failure (status 1) naming the
    // file and the cause, after removing every temporary file. The files are
    // made and written to their temporary files side by side, one thread
    // each; the first failure in the order they were added is reported.
    void commit();

private:
    struct Item {
        std::string path;
        std::function<std::string()> make;
        std::string data, temp;
        const unsigned char* body = nullptr;  // written after data
        std::size_t bodySize = 0;
        bool direct = false;
    };
    void prepare(Item& item);
    std::vector<Item> items_;
    unsigned newMode_ = 0644;  // 0666 less the umask, for files that are new
};
