// The command line's files: those of one run, written all together at
// its end, or not at all.
//
// A regular file (or a name that does not exist yet) is written to a
// temporary file beside it, flushed to disk, and renamed over the target only
// when every output of the run has been written: a failed run leaves no file
// half-written and changes none that existed. A target that exists and is
// not a regular file (a device such as /dev/null or /dev/full, a pipe) is
// written directly and never renamed over, which matters when the program
// runs as root. The name "-" is standard output.
//
// Rewriting through a rename makes a new file: it keeps the old one's mode
// (and, for root, its owner and group), but a hard link to the old file
// keeps the old content, and a read-only file is replaced all the same, as
// editors do. SIGINT, SIGTERM and SIGHUP remove the temporary files before
// the program dies of them (prepareSignals); SIGKILL cannot.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files.h"

// Where a file named path is really written: symbolic links followed, one
// after the other (a dangling link gives the name it points to, which is
// then created, as the shell's > does). Throws Failure for a loop of links.
std::string resolvedTarget(const std::string& path);

// Whether two output names are the same file: the same device and inode
// when it exists, the same folder and name when it does not.
bool sameFile(const std::string& a, const std::string& b);

// From now on, SIGINT, SIGTERM and SIGHUP remove every temporary file of
// every OutputSet, then end the program as the signal does by default. A
// signal ignored when this is called stays ignored. SIGPIPE is ignored: a
// reader that goes away makes a failed write (EPIPE), reported as any other.
void prepareSignals();

struct stat;

class OutputSet : public Outputs {
public:
    // A large body is written by up to `threads` threads side by side.
    explicit OutputSet(int threads = 1);
    ~OutputSet() override;  // abandons what was not committed: no file is left behind
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    void add(const std::string& path, std::string data) override;
    void add(const std::string& path, std::function<std::string()> make) override;
    // Nothing is copied: body must stay valid until commit() returns.
    void add(const std::string& path, std::string head, const unsigned char* body, std::size_t size) override;
    // A regular file is written to its temporary file at once, as far as
    // grow() says the body is final.
    std::size_t addGrowing(const std::string& path, std::string head, const unsigned char* body,
                           std::size_t size) override;
    void grow(std::size_t handle, std::size_t bytes) override;
    // Written to its temporary file now (a device or a pipe keeps its
    // bytes until commit); throws as commit would.
    void addWritten(const std::string& path, std::string data) override;
    // A regular file (or a new one) is opened at once, its head written,
    // and each part written to its temporary file where it belongs;
    // none for a device, a pipe or standard output (or a name whose target
    // cannot be known now: the whole body then says why).
    std::optional<std::size_t> addPlaced(const std::string& path, const std::string& head, std::size_t size) override;
    void place(std::size_t handle, std::size_t at, const unsigned char* data, std::size_t n) override;

    // Makes and writes every file; throws Failure (status 1) naming the
    // file and the cause, after removing every temporary file. The files are
    // made and written to their temporary files side by side, one thread
    // each; the first failure in the order they were added is reported.
    // Devices and pipes are written next, then beforeRename runs (standard
    // output's text: a failure there throws and changes no file), and only
    // then do the temporary files take their targets' names.
    void commit(const std::function<void()>& beforeRename = {});

private:
    struct Item;
    void prepare(Item& item);
    int openTemp(Item& item, const std::string& target);
    void closeTemp(Item& item, int fd, int error, bool exists, const struct stat& st);
    void removeTemps();
    void setTemp(Item& item, std::string temp);
    std::vector<std::unique_ptr<Item>> items_;
    unsigned newMode_;  // 0666 less the umask, for files that are new
    int threads_;
};
