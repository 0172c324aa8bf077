/*
 * Collects a run's outputs and puts them in place together. The add() calls only queue items,
 * while addGrowing() also starts a thread that writes the body as grow() declares more of it
 * final. commit() prepares the other items on threads of their own, waits for all of them, and
 * only then writes the direct outputs and, last, renames the temporary files. Caller and writer
 * share an item's ready count and abandoned flag under its lock; the destructor uses that flag to
 * stop a writer whose run was given up.
 */
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "failure.h"

// Returns 0 or the errno of the failure. write() may take fewer bytes than asked, so the loop goes
// on from where it stopped; with n at 0 nothing is read, so p may then be null.
int writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return errno;
        // A write that takes nothing sets no errno; an error here keeps the loop from spinning for
        // ever.
        if (done == 0) return EIO;
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return 0;
}

namespace {

[[noreturn]] void cannotWrite(const std::string& path, int error) {
    throw Failure(failureStatus, path + " : ecriture impossible (" + causeOf(error) + ")");
}

// Where a regular file is really written: a symbolic link is followed, so
// that the link stays a link.
std::string resolved(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        const auto target = std::filesystem::weakly_canonical(path, ec);
        if (!ec) return target.string();
    }
    return path;
}

mode_t newFileMode() {
    // The umask can be read only by setting it, so it is cleared and put back at once. A umask of
    // 022 gives 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

// The content is either data alone, made by make() in the item's thread if that is set, or data
// followed by body, which is borrowed and not freed here. ready and abandoned are guarded by lock;
// error is read only once writer has been joined.
struct OutputSet::Item {
    std::string path;
    std::function<std::string()> make;
    std::string data, temp;            // data: the content, or the head before body
    const unsigned char* body = nullptr;
    std::size_t bodySize = 0;
    bool direct = false;               // a device, a pipe or standard output
    // A growing body: how much of it is final, and the thread writing it.
    bool growing = false;
    std::mutex lock;
    std::condition_variable more;
    std::size_t ready = 0;
    bool abandoned = false;
    std::thread writer;
    std::exception_ptr error;
};

OutputSet::OutputSet() : newMode_(newFileMode()) {}

// A writer may be asleep waiting for bytes that will never come, so abandoned is set under the
// lock and the thread woken before the join. The temporary files go last, since a running writer
// could still create one.
OutputSet::~OutputSet() {
    for (auto& item : items_)
        if (item->writer.joinable()) {
            {
                std::lock_guard<std::mutex> guard(item->lock);
                item->abandoned = true;
            }
            item->more.notify_all();
            item->writer.join();
        }
    removeTemps();
}

void OutputSet::removeTemps() {
    for (auto& item : items_)
        if (!item->temp.empty()) {
            ::unlink(item->temp.c_str());
            item->temp.clear();
        }
}

void OutputSet::add(const std::string& path, std::string data) {
    auto item = std::make_unique<Item>();
    item->path = path;
    item->data = std::move(data);
    items_.push_back(std::move(item));
}

void OutputSet::add(const std::string& path, std::function<std::string()> make) {
    auto item = std::make_unique<Item>();
    item->path = path;
    item->make = std::move(make);
    items_.push_back(std::move(item));
}

void OutputSet::add(const std::string& path, std::string head, const unsigned char* body, std::size_t size) {
    auto item = std::make_unique<Item>();
    item->path = path;
    item->data = std::move(head);
    item->body = body;
    item->bodySize = size;
    items_.push_back(std::move(item));
}

std::size_t OutputSet::addGrowing(const std::string& path, std::string head, const unsigned char* body,
                                  std::size_t size) {
    add(path, std::move(head), body, size);
    Item& item = *items_.back();
    // Set before the thread starts, since prepare() reads it without the lock. The reference to
    // the item stays valid as more are added, because items_ holds pointers.
    item.growing = true;
    item.writer = std::thread([this, &item] {
        try {
            prepare(item);
        } catch (...) {
            item.error = std::current_exception();
        }
    });
    return items_.size() - 1;
}

void OutputSet::grow(std::size_t handle, std::size_t bytes) {
    Item& item = *items_[handle];
    {
        std::lock_guard<std::mutex> guard(item.lock);
        // bytes counts from the start of the body, not from the last call; the maximum keeps a
        // late, smaller count from taking bytes back.
        item.ready = std::max(item.ready, bytes);
    }
    item.more.notify_all();
}

namespace {

int writeItem(int fd, const std::string& data, const unsigned char* body, std::size_t size) {
    const int error = writeAll(fd, data.data(), data.size());
    return error != 0 ? error : writeAll(fd, reinterpret_cast<const char*>(body), size);
}

}  // namespace

// Makes the item's content and, for a regular file, writes its temporary
// file beside the target; a growing body as it becomes final.
void OutputSet::prepare(Item& item) {
    // How much of the body may be written: all of it, or for a growing
    // body what is final, waited for. Throws when the run was abandoned.
    auto final = [&item](std::size_t written) {
        if (!item.growing) return item.bodySize;
        std::unique_lock<std::mutex> guard(item.lock);
        // With 100 bytes in all, 40 final and none written, this returns 40; the next call sleeps
        // until more than 40 are final.
        item.more.wait(guard, [&] { return item.abandoned || item.ready > written || item.ready == item.bodySize; });
        if (item.abandoned) throw Failure(failureStatus, item.path + " : abandonne");
        return item.ready;
    };
    if (item.make) item.data = item.make();
    const std::string target = item.path == "-" ? "" : resolved(item.path);
    struct stat st;
    const bool exists = !target.empty() && ::stat(target.c_str(), &st) == 0;
    if (target.empty() || (exists && !S_ISREG(st.st_mode))) {
        // Written at the end, when every temporary file is: wait for the body.
        item.direct = true;
        for (std::size_t ready = 0; ready < item.bodySize;) ready = final(ready);
        return;
    }
    const auto slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // Same directory as the target, as rename() does not cross file systems: out/a.png is first
    // written as out/.a.png.XXXXXX, with the X's replaced by mkstemp().
    std::string temp = dir + "." + base + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) cannotWrite(item.path, errno);
    {
        std::lock_guard<std::mutex> guard(item.lock);
        item.temp = temp;
    }
    int error = writeAll(fd, item.data.data(), item.data.size());
    try {
        for (std::size_t written = 0; error == 0 && written < item.bodySize;) {
            const std::size_t upTo = final(written);
            error = writeAll(fd, reinterpret_cast<const char*>(item.body) + written, upTo - written);
            written = upTo;
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    // mkstemp() creates the file for its owner alone, so the mode is set here: the old file's when
    // there was one. From here on, the first error is the one kept.
    if (error == 0 && ::fchmod(fd, exists ? (st.st_mode & 07777) : newMode_) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) cannotWrite(item.path, error);
    std::string().swap(item.data);  // written: the memory goes back
}

void OutputSet::commit() {
    try {
        // 1. Every file made, and every regular one in its temporary file.
        {
            std::vector<std::exception_ptr> errors(items_.size());
            std::vector<std::thread> threads;
            // Each thread writes its own slot of errors, so no lock is needed; all are joined
            // before errors is read.
            for (std::size_t i = 0; i < items_.size(); ++i)
                if (!items_[i]->growing)
                    threads.emplace_back([this, i, &errors] {
                        try {
                            prepare(*items_[i]);
                        } catch (...) {
                            errors[i] = std::current_exception();
                        }
                    });
            for (auto& t : threads) t.join();
            for (std::size_t i = 0; i < items_.size(); ++i)
                if (items_[i]->growing) {
                    items_[i]->writer.join();
                    errors[i] = items_[i]->error;
                }
            for (auto& e : errors)
                if (e) std::rethrow_exception(e);
        }
        // 2. Devices, pipes and standard output, directly.
        for (auto& entry : items_) {
            Item& item = *entry;
            // What goes down a pipe cannot be taken back, so this waits until every item is
            // prepared.
            if (!item.direct) continue;
            int error = 0;
            if (item.path == "-") {
                // Text still in stdio's buffer must go out before the bytes written straight to
                // the descriptor.
                std::fflush(stdout);
                error = writeItem(STDOUT_FILENO, item.data, item.body, item.bodySize);
            } else {
                const int fd = ::open(item.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                if (fd < 0) cannotWrite(item.path, errno);
                error = writeItem(fd, item.data, item.body, item.bodySize);
                if (::close(fd) != 0 && error == 0) error = errno;
            }
            if (error != 0) cannotWrite(item.path, error);
        }
        // 3. The temporary files take their targets' names.
        for (auto& entry : items_) {
            Item& item = *entry;
            if (item.temp.empty()) continue;
            if (::rename(item.temp.c_str(), resolved(item.path).c_str()) != 0) cannotWrite(item.path, errno);
            item.temp.clear();
        }
    } catch (...) {
        removeTemps();
        throw;
    }
}
