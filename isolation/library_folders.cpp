#include "isolation/library_folders.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

namespace tarvo {

namespace {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// A whole small file (nothing when it cannot be read or passes `limit`).
std::string readWhole(const char* path, std::size_t limit) {
    std::string bytes;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= limit) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        for (ssize_t n; got < bytes.size() && (n = read(fd, &bytes[got], bytes.size() - got)) > 0;)
            got += static_cast<std::size_t>(n);
        bytes.resize(got);
    }
    close(fd);
    return bytes;
}

// The folders ld.so.conf names, following its includes as ldconfig does.
void addConfiguredFolders(const std::string& file, int depth, std::vector<std::string>& folders) {
    if (depth > 8) return;  // a file that includes itself
    std::istringstream in(readWhole(file.c_str(), 1 << 20));
    for (std::string line; std::getline(in, line);) {
        line.erase(std::find(line.begin(), line.end(), '#'), line.end());
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        if (word == "include") {
            for (std::string pattern; words >> pattern;) {
                if (pattern[0] != '/') pattern = folderOf(file) + "/" + pattern;
                glob_t found{};
                if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
                    for (std::size_t i = 0; i < found.gl_pathc; ++i)
                        addConfiguredFolders(found.gl_pathv[i], depth + 1, folders);
                globfree(&found);
            }
        } else if (word[0] == '/') {
            folders.push_back(word.substr(0, word.find('=')));  // old ones say "DIR=TYPE"
        }
    }
}

// The folders of the libraries in the loader's cache, which is what the
// loader goes by (ldconfig's format: a 48-byte header, the number of
// entries at byte 20, then 24-byte entries whose path is a file offset at
// byte 8). A cache in any other format adds nothing.
void addCachedFolders(const char* file, std::vector<std::string>& folders) {
    const std::string bytes = readWhole(file, 64 << 20);
    static constexpr char kMagic[] = "glibc-ld.so.cache1.1";
    constexpr std::size_t kHeader = 48, kEntry = 24;
    if (bytes.size() < kHeader || bytes.compare(0, sizeof kMagic - 1, kMagic) != 0) return;
    uint32_t entries = 0;
    std::memcpy(&entries, bytes.data() + 20, sizeof entries);
    if (entries > (bytes.size() - kHeader) / kEntry) return;
    for (uint32_t i = 0; i < entries; ++i) {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + kHeader + i * kEntry + 8, sizeof value);
        if (value >= bytes.size()) continue;
        const std::size_t end = bytes.find('\0', value);
        if (end == std::string::npos) continue;
        if (bytes[value] != '/') continue;
        // Entries of one folder mostly come together. (Looked at in place: a
        // host reads the cache at every start, a thousand entries and more.)
        const std::string_view entry(bytes.data() + value, end - value);
        const std::size_t slash = entry.rfind('/');
        const std::string_view folder = slash == 0 ? std::string_view("/") : entry.substr(0, slash);
        if (folders.empty() || folders.back() != folder) folders.emplace_back(folder);
    }
}

std::string resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : std::string();
}

}  // namespace

std::vector<std::string> systemLibraryFolders() {
    std::vector<std::string> folders = {"/lib", "/usr/lib", "/lib64", "/usr/lib64"};
    addConfiguredFolders("/etc/ld.so.conf", 0, folders);
    addCachedFolders("/etc/ld.so.cache", folders);
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    return folders;
}

bool inLibraryFolder(const std::string& path, const std::vector<std::string>& folders) {
    const std::string file = resolved(path);
    if (file.empty()) return false;
    for (const std::string& folder : folders) {
        // Both sides resolved: /lib is often a link to /usr/lib.
        const std::string real = resolved(folder);
        if (!real.empty() && file.size() > real.size() && file.compare(0, real.size(), real) == 0 &&
            (real == "/" || file[real.size()] == '/'))
            return true;
    }
    return false;
}

}  // namespace tarvo
