// A strategy module's content, read once from its file into a sealed
// in-memory copy that nothing can change. A batch hashes this copy and plays
// every match from it, so a file replaced while the batch runs changes
// neither what plays nor the hash its records name.
#pragma once

#include <string>

namespace tarvo {

class ModuleFile {
public:
    ModuleFile() = default;
    ModuleFile(const ModuleFile&) = delete;
    ModuleFile& operator=(const ModuleFile&) = delete;
    ModuleFile(ModuleFile&& other) noexcept;
    ModuleFile& operator=(ModuleFile&& other) noexcept;
    ~ModuleFile();

    // Opens path (a regular file, after symbolic links) once and copies its
    // content into a sealed copy; false with the one-line error "cannot load
    // <who>: <why>" (who names the module as its caller's messages do).
    bool open(const std::string& who, const std::string& path, std::string& error);

    bool isOpen() const { return fd_ >= 0; }
    // The path the module was given by: what messages name it by.
    const std::string& path() const { return path_; }
    // The sealed copy's descriptor (close-on-exec), or -1.
    int fd() const { return fd_; }
    // Where this process's loader finds the copy: /proc/self/fd/N.
    std::string loadPath() const;

private:
    std::string path_;
    int fd_ = -1;
};

// `text` with the load path of a module replaced by the path it was given by,
// so that a loader's message names the file the user knows.
std::string namingGivenPath(std::string text, const std::string& loadPath, const std::string& givenPath);

}  // namespace tarvo
