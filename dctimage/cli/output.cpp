// The command line's files (output.h): temporary files beside their
// targets, written side by side, renamed only when all are written.
#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "failure.h"
#include "parallel.h"
#include "words.h"

namespace {

[[noreturn]] void cannotWrite(const std::string& path, int error) {
    throw Failure(failureStatus, path + "\u00a0: écriture impossible (" + wordsOf(causeOf(error)) + ")");
}

std::string dirOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The temporary files of the process, for the signal handler, which may
// only read them: a name is copied into a free slot before its file is
// created, and the slot is freed once the file is renamed or removed.
constexpr int tempSlotCount = 64;
struct TempSlot {
    std::atomic<bool> used{false};
    char name[PATH_MAX];
};
TempSlot tempSlots[tempSlotCount];
std::mutex tempSlotLock;

int claimTempSlot(const std::string& name) {
    if (name.size() >= PATH_MAX) return -1;
    std::lock_guard<std::mutex> guard(tempSlotLock);
    for (int i = 0; i < tempSlotCount; ++i)
        if (!tempSlots[i].used.load()) {
            std::memcpy(tempSlots[i].name, name.c_str(), name.size() + 1);
            tempSlots[i].used.store(true);
            return i;
        }
    return -1;
}

void freeTempSlot(int slot) {
    if (slot >= 0) tempSlots[slot].used.store(false);
}

// Set while the temporary files take their targets' names: a signal then
// waits for the last rename (pendingSignal), so that the targets are
// never half of one run and half of the one before.
volatile std::sig_atomic_t renaming = 0, pendingSignal = 0;

extern "C" void removeTempsAndDie(int sig);

void installRemoval(int sig) {
    struct sigaction action {};
    action.sa_handler = removeTempsAndDie;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
}

// Async-signal-safe: unlink, sigaction and raise only. The handler is reset
// to the default on entry and the signal not blocked (SA_RESETHAND,
// SA_NODEFER), so raise ends the program as the signal would have. During
// the renames it only notes the signal, and stays the handler.
extern "C" void removeTempsAndDie(int sig) {
    const int saved = errno;
    if (renaming) {
        pendingSignal = sig;
        installRemoval(sig);
        errno = saved;
        return;
    }
    for (TempSlot& slot : tempSlots)
        if (slot.used.load()) ::unlink(slot.name);
    errno = saved;
    ::raise(sig);
}

// Six random letters or digits for a temporary file's name.
std::string randomSuffix() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        static std::atomic<unsigned> counter{0};
        const unsigned v = counter.fetch_add(1) * 2654435761u ^ static_cast<unsigned>(::getpid());
        for (int i = 0; i < 6; ++i) bytes[i] = static_cast<unsigned char>(v >> (i * 5));
    }
    std::string s;
    for (unsigned char b : bytes) s += alphabet[b % 62];
    return s;
}

}  // namespace

std::string resolvedTarget(const std::string& path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
        if (n < 0) cannotWrite(path, errno);
        const std::string to(target, static_cast<std::size_t>(n));
        p = to.rfind('/', 0) == 0 ? to : dirOf(p) + to;
    }
    cannotWrite(path, ELOOP);
}

namespace {

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // for a file that does not exist yet, in folder (dev, ino)
    bool operator==(const FileId&) const = default;
};

FileId fileIdOf(const std::string& path) {
    std::string target;
    try {
        target = resolvedTarget(path);
    } catch (const Failure&) {
        return {0, 0, path};
    }
    struct stat st;
    if (::stat(target.c_str(), &st) == 0) return {st.st_dev, st.st_ino, ""};
    const std::string dir = dirOf(target);
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) == 0) return {st.st_dev, st.st_ino, baseOf(target)};
    return {0, 0, target};
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) { return fileIdOf(a) == fileIdOf(b); }

void prepareSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);
    // A write past the file size limit (ulimit -f) fails with EFBIG, said
    // and cleaned up as any failed write, instead of killing the program.
    ::sigaction(SIGXFSZ, &ignore, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        installRemoval(sig);
    }
}

struct OutputSet::Item {
    std::string path;
    std::function<std::string()> make;
    std::string data, temp;            // data: the content, or the head before body
    int slot = -1;                     // temp's place among the signal handler's names
    const unsigned char* body = nullptr;
    std::size_t bodySize = 0;
    bool direct = false;               // a device, a pipe or standard output
    // A growing body: how much of it is final, and the thread writing it.
    bool growing = false;
    std::mutex lock;
    std::condition_variable more;
    std::size_t ready = 0;
    bool abandoned = false;
    bool prepared = false;             // written to its temporary file by addWritten
    // A placed body (addPlaced): its temporary file, open from the start,
    // the head's size, the first write's errno, and the target as it was.
    bool placed = false;
    int fd = -1;
    std::size_t headSize = 0;
    std::atomic<int> placeError{0};
    bool exists = false;
    struct stat st {};
    std::thread writer;
    std::exception_ptr error;
};

OutputSet::OutputSet(int threads) : newMode_(newFileMode()), threads_(std::max(1, threads)) {}

OutputSet::~OutputSet() {
    for (auto& item : items_)
        if (item->fd >= 0) ::close(item->fd);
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
    for (auto& item : items_) {
        if (!item->temp.empty()) ::unlink(item->temp.c_str());
        setTemp(*item, "");
    }
}

void OutputSet::setTemp(Item& item, std::string temp) {
    std::lock_guard<std::mutex> guard(item.lock);
    freeTempSlot(item.slot);
    item.slot = temp.empty() ? -1 : claimTempSlot(temp);
    item.temp = std::move(temp);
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

void OutputSet::addWritten(const std::string& path, std::string data) {
    add(path, std::move(data));
    Item& item = *items_.back();
    item.prepared = true;
    prepare(item);
}

std::optional<std::size_t> OutputSet::addPlaced(const std::string& path, const std::string& head, std::size_t size) {
    if (path == "-") return std::nullopt;
    try {
        const std::string target = resolvedTarget(path);
        struct stat st;
        const bool exists = ::stat(target.c_str(), &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) return std::nullopt;
        auto item = std::make_unique<Item>();
        item->path = path;
        item->placed = true;
        item->bodySize = size;
        item->headSize = head.size();
        item->exists = exists;
        if (exists) item->st = st;
        item->fd = openTemp(*item, target);
        const int error = writeAll(item->fd, head.data(), head.size());
        if (error != 0) item->placeError = error;
        items_.push_back(std::move(item));
        return items_.size() - 1;
    } catch (const Failure&) {
        // Said at commit, in its turn, as the whole body would be: nothing
        // was added.
        return std::nullopt;
    }
}

void OutputSet::place(std::size_t handle, std::size_t at, const unsigned char* data, std::size_t n) {
    Item& item = *items_[handle];
    if (item.placeError.load() != 0) return;
    const std::size_t offset = item.headSize + at;
    for (std::size_t done = 0; done < n;) {
        const ssize_t written = ::pwrite(item.fd, data + done, n - done, static_cast<off_t>(offset + done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            int none = 0;
            item.placeError.compare_exchange_strong(none, written < 0 ? errno : EIO);
            return;
        }
        done += static_cast<std::size_t>(written);
    }
}

void OutputSet::grow(std::size_t handle, std::size_t bytes) {
    Item& item = *items_[handle];
    {
        std::lock_guard<std::mutex> guard(item.lock);
        item.ready = std::max(item.ready, bytes);
    }
    item.more.notify_all();
}

namespace {

// A body this large is copied to the file's pages by several threads side
// by side: one thread copies about 1 GB/s into the page cache, a 48 MB
// colour picture 50 ms.
constexpr std::size_t parallelWrite = std::size_t{8} << 20;

// Writes n bytes at p to fd at offset `at`, in up to 8 parts side by side
// (no more than `threads`); 0 or the errno of the first failure.
int writeParts(int fd, const unsigned char* p, std::size_t n, std::size_t at, int threads) {
    const std::size_t parts = std::min<std::size_t>(8, static_cast<std::size_t>(threads));
    std::vector<int> errors(parts, 0);
    parallelFor(parts, threads, [&](std::size_t k) {
        for (std::size_t from = n * k / parts, to = n * (k + 1) / parts; from < to;) {
            const ssize_t done = ::pwrite(fd, p + from, to - from, static_cast<off_t>(at + from));
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                errors[k] = done < 0 ? errno : EIO;
                return;
            }
            from += static_cast<std::size_t>(done);
        }
    });
    for (int e : errors)
        if (e != 0) return e;
    return 0;
}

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
        item.more.wait(guard, [&] { return item.abandoned || item.ready > written || item.ready == item.bodySize; });
        if (item.abandoned) throw Failure(failureStatus, item.path + "\u00a0: abandonné");
        return item.ready;
    };
    if (item.make) {
        try {
            item.data = item.make();
        } catch (const Failure& f) {  // an encoder's failure, named after its file
            // (unless it names its own subject: what the file was made from)
            if (f.said.say == Say::named) throw;
            throw Failure(f.status, said(Say::named, item.path, f.said));
        }
    }
    const std::string target = item.path == "-" ? "" : resolvedTarget(item.path);
    struct stat st;
    const bool exists = !target.empty() && ::stat(target.c_str(), &st) == 0;
    if (target.empty() || (exists && !S_ISREG(st.st_mode))) {
        // Written at the end, when every temporary file is: wait for the body.
        item.direct = true;
        for (std::size_t ready = 0; ready < item.bodySize;) ready = final(ready);
        return;
    }
    const int fd = openTemp(item, target);
    int error = writeAll(fd, item.data.data(), item.data.size());
    const bool inParts = !item.growing && item.bodySize >= parallelWrite && threads_ > 1;
    if (error == 0 && inParts) error = writeParts(fd, item.body, item.bodySize, item.data.size(), threads_);
    try {
        for (std::size_t written = inParts ? item.bodySize : 0; error == 0 && written < item.bodySize;) {
            const std::size_t upTo = final(written);
            error = writeAll(fd, reinterpret_cast<const char*>(item.body) + written, upTo - written);
            written = upTo;
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    closeTemp(item, fd, error, exists, st);
    std::string().swap(item.data);  // written: the memory goes back
}

// The item's temporary file beside target, created (and named for the
// signal handler first); throws Failure when it cannot be.
int OutputSet::openTemp(Item& item, const std::string& target) {
    // ".name.XXXXXX" beside the target: 8 bytes more than the name, which is
    // cut to leave room within the folder's longest name.
    std::string base = baseOf(target);
    const std::string dir = dirOf(target);
    const long nameMax = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    const std::size_t room = static_cast<std::size_t>(nameMax > 8 ? nameMax : NAME_MAX) - 8;
    if (base.size() > room) base.resize(room);
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        // Named for the signal handler before the file exists.
        setTemp(item, dir + "." + base + "." + randomSuffix());
        fd = ::open(item.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            const int error = errno;
            setTemp(item, "");
            if (error != EEXIST || attempt == 100) cannotWrite(item.path, error);
        }
    }
    return fd;
}

// The temporary file written (error: the first write's errno, or 0) made
// whole: the old file's owner and mode, flushed to disk, closed; throws
// Failure naming the file when anything failed.
void OutputSet::closeTemp(Item& item, int fd, int error, bool exists, const struct stat& st) {
    // Root keeps the old file's owner and group (before the mode: a change
    // of owner clears the set-id bits).
    if (error == 0 && exists && ::geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0) error = errno;
    if (error == 0 && ::fchmod(fd, exists ? (st.st_mode & 07777) : newMode_) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) cannotWrite(item.path, error);
}

void OutputSet::commit(const std::function<void()>& beforeRename) {
    try {
        // 1. Every file made, and every regular one in its temporary file.
        {
            std::vector<std::exception_ptr> errors(items_.size());
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < items_.size(); ++i)
                if (!items_[i]->growing && !items_[i]->prepared && !items_[i]->placed)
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
                } else if (items_[i]->placed) {
                    Item& item = *items_[i];
                    const int fd = std::exchange(item.fd, -1);
                    try {
                        closeTemp(item, fd, item.placeError.load(), item.exists, item.st);
                    } catch (...) {
                        errors[i] = std::current_exception();
                    }
                }
            for (auto& e : errors)
                if (e) std::rethrow_exception(e);
        }
        // 2. Devices, pipes and standard output, directly.
        for (auto& entry : items_) {
            Item& item = *entry;
            if (!item.direct) continue;
            int error = 0;
            if (item.path == "-") {
                std::fflush(stdout);
                error = writeItem(STDOUT_FILENO, item.data, item.body, item.bodySize);
            } else {
                const int fd = ::open(item.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                if (fd < 0) cannotWrite(item.path, errno);
                error = writeItem(fd, item.data, item.body, item.bodySize);
                if (::close(fd) != 0 && error == 0) error = errno;
            }
            if (error != 0) cannotWrite(item.path == "-" ? "sortie standard" : item.path, error);
        }
        // 3. Whatever must succeed before any file changes.
        if (beforeRename) beforeRename();
        // 4. The temporary files take their targets' names, a signal
        // meanwhile held until the last (and then obeyed).
        renaming = 1;
        // The tests widen the window between two renames (milliseconds).
        const char* pause = std::getenv("DCTIMAGE_TEST_RENAME_PAUSE_MS");
        bool first = true;
        for (auto& entry : items_) {
            Item& item = *entry;
            if (item.temp.empty()) continue;
            if (pause != nullptr && !std::exchange(first, false))
                std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(pause)));
            if (::rename(item.temp.c_str(), resolvedTarget(item.path).c_str()) != 0) {
                const int error = errno;
                renaming = 0;
                cannotWrite(item.path, error);
            }
            setTemp(item, "");
        }
        renaming = 0;
        if (pendingSignal != 0) ::raise(pendingSignal);
    } catch (...) {
        renaming = 0;
        removeTemps();
        if (pendingSignal != 0) ::raise(pendingSignal);
        throw;
    }
}
