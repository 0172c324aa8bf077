// Where a run's files go, as the engine sees them: the Outputs interface
// (the command line writes them to disk, cli/output.h), the files in
// memory that the lab answers with, and a whole write to a descriptor.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Writes n bytes at p to fd (retrying after signals); returns 0 or the
// errno of the failure.
int writeAll(int fd, const char* p, std::size_t n);

// Where a run puts its files: named files on disk (OutputSet), or bytes in
// memory for the lab's answers (MemoryOutputs).
class Outputs {
public:
    virtual ~Outputs() = default;
    // Adds a file, with its content or the function that makes it.
    virtual void add(const std::string& path, std::string data) = 0;
    virtual void add(const std::string& path, std::function<std::string()> make) = 0;
    // Adds a file of head followed by size bytes at body, which must stay
    // valid until the files are made; nothing is copied.
    virtual void add(const std::string& path, std::string head, const unsigned char* body, std::size_t size) = 0;
    // The same for a body that is still being made, final as far as grow()
    // says. Returns the handle for grow().
    virtual std::size_t addGrowing(const std::string& path, std::string head, const unsigned char* body,
                                   std::size_t size) = 0;
    // The first `bytes` bytes of that body are final (called from any thread).
    virtual void grow(std::size_t handle, std::size_t bytes) = 0;
    // Adds a file whose bytes may go at once where the front end keeps its
    // files (the command line: its temporary file), so that a run making
    // many holds one at a time; in memory otherwise.
    virtual void addWritten(const std::string& path, std::string data) { add(path, std::move(data)); }
    // A file of head followed by a body of size bytes that is never held
    // whole: its parts are placed as they are made, from any thread, each
    // at its offset in the body, and dropped. Returns the handle for
    // place(), or none where the front end cannot (files in memory, a
    // device, a pipe, standard output): the body is then given whole.
    virtual std::optional<std::size_t> addPlaced(const std::string&, const std::string&, std::size_t) { return std::nullopt; }
    virtual void place(std::size_t, std::size_t, const unsigned char*, std::size_t) {}
};

// The files in memory, by name: made (in the order added, on the calling
// thread) by make().
class MemoryOutputs : public Outputs {
public:
    void add(const std::string& path, std::string data) override;
    void add(const std::string& path, std::function<std::string()> make) override;
    void add(const std::string& path, std::string head, const unsigned char* body, std::size_t size) override;
    std::size_t addGrowing(const std::string& path, std::string head, const unsigned char* body,
                           std::size_t size) override;
    void grow(std::size_t, std::size_t) override {}
    // Makes every file; throws what a maker throws.
    void make();
    // A file's bytes once made; empty when there is no such file.
    const std::string& file(const std::string& path) const;
    // The same, moved out (empty afterwards, and when there is none).
    std::string take(const std::string& path);

private:
    struct Pending {
        std::string path;
        std::function<std::string()> make;
    };
    std::vector<Pending> pending_;
    std::vector<std::pair<std::string, std::string>> made_;
};

