#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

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

// Writes all of data to fd; returns 0 or the errno of the failure.
int writeAll(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t n = data.size();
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
    items_.push_back({path, std::move(data), {}});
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
        // 1. Every regular file into its temporary file.
        for (Item& item : items_) {
            if (item.path == "-") continue;
            const std::string target = resolved(item.path);
            struct stat st;
            const bool exists = ::stat(target.c_str(), &st) == 0;
            if (exists && !S_ISREG(st.st_mode)) continue;
            const auto slash = target.find_last_of('/');
            const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
            const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
            std::string temp = dir + "." + base + ".XXXXXX";
            const int fd = ::mkstemp(temp.data());
            if (fd < 0) cannotWrite(item.path, errno);
            item.temp = temp;
            int error = writeAll(fd, item.data);
            if (error == 0 && ::fchmod(fd, exists ? (st.st_mode & 07777) : newFileMode()) != 0) error = errno;
            if (error == 0 && ::fsync(fd) != 0) error = errno;
            if (::close(fd) != 0 && error == 0) error = errno;
            if (error != 0) cannotWrite(item.path, error);
        }
        // 2. Devices, pipes and standard output, directly.
        for (Item& item : items_) {
            if (!item.temp.empty()) continue;
            int error = 0;
            if (item.path == "-") {
                std::fflush(stdout);
                error = writeAll(STDOUT_FILENO, item.data);
            } else {
                const int fd = ::open(item.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                if (fd < 0) cannotWrite(item.path, errno);
                error = writeAll(fd, item.data);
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
