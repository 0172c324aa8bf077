// Whole writes, and a run's files kept in memory (files.h).
#include "files.h"

#include <unistd.h>

#include <cerrno>

// Writes a buffer in full to a descriptor, giving 0 or an errno value, and gathers a run's outputs
// in memory: add queues a path with a function producing its bytes, make runs the queue in order,
// and file and take then search the results by path.
int writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return errno;
        // A zero return sets no errno and makes no progress, so looping on it might never end.
        if (done == 0) return EIO;
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return 0;
}

void MemoryOutputs::add(const std::string& path, std::string data) {
    pending_.push_back({path, [data = std::move(data)]() mutable { return std::move(data); }});
}

void MemoryOutputs::add(const std::string& path, std::function<std::string()> make) {
    pending_.push_back({path, std::move(make)});
}

// Only the pointer to body is captured: its bytes must stay alive and in place until make copies
// them.
void MemoryOutputs::add(const std::string& path, std::string head, const unsigned char* body, std::size_t size) {
    pending_.push_back({path, [head = std::move(head), body, size] {
                            return head + std::string(reinterpret_cast<const char*>(body), size);
                        }});
}

std::size_t MemoryOutputs::addGrowing(const std::string& path, std::string head, const unsigned char* body,
                                      std::size_t size) {
    add(path, std::move(head), body, size);
    return 0;
}

void MemoryOutputs::make() {
    for (Pending& p : pending_) made_.emplace_back(p.path, p.make());
    pending_.clear();
}

const std::string& MemoryOutputs::file(const std::string& path) const {
    // Static, so the reference returned for an unknown path outlives the call.
    static const std::string none;
    for (const auto& [name, bytes] : made_)
        if (name == path) return bytes;
    return none;
}

std::string MemoryOutputs::take(const std::string& path) {
    for (auto& [name, bytes] : made_)
        if (name == path) return std::move(bytes);
    return {};
}
