#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#include "failure.h"

std::string causeOf(int error) {
    switch (error) {
        case ENOENT: return "fichier ou dossier introuvable";
        case ENOSPC: return "plus de place sur le disque";
        case EACCES:
        case EPERM: return "permission refusee";
        case EISDIR: return "c'est un dossier";
        case ENOTDIR: return "un element du chemin n'est pas un dossier";
        case EROFS: return "systeme de fichiers en lecture seule";
        case EDQUOT: return "quota depasse";
        default: return std::strerror(error);
    }
}

namespace {

[[noreturn]] void cannotWrite(const std::string& path, int error) {
    throw Failure(failureStatus, path + " : ecriture impossible (" + causeOf(error) + ")");
}

// Writes n bytes at p to fd; returns 0 or the errno of the failure.
int writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, p, n);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0) return errno;
        if (done == 0) return EIO;
        p += done;
        n -= static_cast<std::size_t>(done);
    }
    return 0;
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
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

void OutputSet::add(const std::string& path, std::string data) {
    items_.push_back({path, {}, std::move(data), {}, nullptr, 0, false});
}

void OutputSet::add(const std::string& path, std::function<std::string()> make) {
    items_.push_back({path, std::move(make), {}, {}, nullptr, 0, false});
}

void OutputSet::add(const std::string& path, std::string head, const unsigned char* body, std::size_t size) {
    items_.push_back({path, {}, std::move(head), {}, body, size, false});
}

namespace {

int writeItem(int fd, const std::string& data, const unsigned char* body, std::size_t size) {
    const int error = writeAll(fd, data.data(), data.size());
    return error != 0 ? error : writeAll(fd, reinterpret_cast<const char*>(body), size);
}

}  // namespace

// Makes the item's content and, for a regular file, writes its temporary
// file beside the target.
void OutputSet::prepare(Item& item) {
    if (item.make) item.data = item.make();
    if (item.path == "-") {
        item.direct = true;
        return;
    }
    const std::string target = resolved(item.path);
    struct stat st;
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        item.direct = true;
        return;
    }
    const auto slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string temp = dir + "." + base + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) cannotWrite(item.path, errno);
    item.temp = temp;
    int error = writeItem(fd, item.data, item.body, item.bodySize);
    if (error == 0 && ::fchmod(fd, exists ? (st.st_mode & 07777) : newMode_) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) cannotWrite(item.path, error);
    std::string().swap(item.data);  // written: the memory goes back
}

void OutputSet::commit() {
    auto removeTemps = [this] {
        for (Item& item : items_)
            if (!item.temp.empty()) {
                ::unlink(item.temp.c_str());
                item.temp.clear();
            }
    };
    try {
        // 1. Every file made, and every regular one in its temporary file.
        {
            newMode_ = newFileMode();  // umask is read once, before the threads
            std::vector<std::exception_ptr> errors(items_.size());
            std::vector<std::thread> threads;
            for (std::size_t i = 0; i < items_.size(); ++i)
                threads.emplace_back([this, i, &errors] {
                    try {
                        prepare(items_[i]);
                    } catch (...) {
                        errors[i] = std::current_exception();
                    }
                });
            for (auto& t : threads) t.join();
            for (auto& e : errors)
                if (e) std::rethrow_exception(e);
        }
        // 2. Devices, pipes and standard output, directly.
        for (Item& item : items_) {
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
            if (error != 0) cannotWrite(item.path, error);
        }
        // 3. The temporary files take their targets' names.
        for (Item& item : items_) {
            if (item.temp.empty()) continue;
            if (::rename(item.temp.c_str(), resolved(item.path).c_str()) != 0) cannotWrite(item.path, errno);
            item.temp.clear();
        }
    } catch (...) {
        removeTemps();
        throw;
    }
}
