#include "loader/module_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "loader/module_loader.h"

namespace tarvo {

namespace {

// Copies all of source into copy from where each stands; false with errno set.
bool copyAll(int source, int copy) {
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(source, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(copy, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                if (w == 0) errno = EIO;
                return false;
            }
            done += w;
        }
    }
}

}  // namespace

ModuleFile::ModuleFile(ModuleFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

ModuleFile& ModuleFile::operator=(ModuleFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

ModuleFile::~ModuleFile() {
    if (fd_ >= 0) close(fd_);
}

bool ModuleFile::open(const std::string& who, const std::string& path, std::string& error) {
    const std::string prefix = "cannot load " + who + ": ";
    // Looked at before it is opened: opening a named pipe blocks and opening
    // a device may act on it. What was opened is looked at again below, in
    // case the path changed in between.
    std::string why;
    if (!isRegularFile(path, why)) {
        error = prefix + why;
        return false;
    }
    const int source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (source < 0) {
        error = prefix + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(source, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = prefix + "it is no longer a regular file";
        close(source);
        return false;
    }
    const int copy = memfd_create("tarvo-module", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0) {
        error = prefix + "no memory for its copy: " + std::strerror(errno);
        close(source);
        return false;
    }
    const bool copied = copyAll(source, copy);
    const int err = errno;
    close(source);
    // Sealed whole: no write, no change of size, no change of the seals; the
    // copy now holds exactly the bytes that are hashed and loaded.
    if (!copied || fcntl(copy, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
        error = prefix + (copied ? "cannot seal its copy: " : "cannot read it: ") +
                std::strerror(copied ? errno : err);
        close(copy);
        return false;
    }
    if (fd_ >= 0) close(fd_);
    fd_ = copy;
    path_ = path;
    return true;
}

std::string ModuleFile::loadPath() const { return "/proc/self/fd/" + std::to_string(fd_); }

std::string namingGivenPath(std::string text, const std::string& loadPath, const std::string& givenPath) {
    if (loadPath.empty() || loadPath == givenPath) return text;
    std::string named;
    std::size_t from = 0;
    for (std::size_t at = text.find(loadPath); at != std::string::npos; at = text.find(loadPath, at + 1)) {
        // Not the start of a longer descriptor number (/proc/self/fd/1 in .../fd/12).
        const std::size_t end = at + loadPath.size();
        if (end < text.size() && text[end] >= '0' && text[end] <= '9') continue;
        named += text.substr(from, at - from) + givenPath;
        from = end;
        at = end - 1;
    }
    return named + text.substr(from);
}

}  // namespace tarvo
