#include "loader/module_loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "loader/module_file.h"

namespace tarvo {

namespace {

constexpr const char* kPosicionaName = "POSICIONA";
constexpr const char* kAcaoroboName = "ACAOROBO";

std::string loaderReason() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown reason";
}

// dlopen searches the library path for a name without a slash; a module named
// on the command line is a file, relative to the current directory.
std::string asFilePath(const std::string& path) {
    return path.find('/') == std::string::npos ? "./" + path : path;
}

void* lookUp(void* handle, const char* name, const std::string& moduleName, const std::string& shownPath,
             std::string& error) {
    dlerror();  // clear a stale message
    void* entry = dlsym(handle, name);
    if (entry == nullptr) {
        error = "strategy module " + moduleName + " at " + shownPath + " lacks the entry point " + name +
                ": " + loaderReason();
    }
    return entry;
}

}  // namespace

bool isRegularFile(const std::string& path, std::string& why) {
    // Opening a named pipe blocks and opening a device may act on it: look first.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode)    ? "it is a folder, not a shared library"
              : S_ISFIFO(st.st_mode) ? "it is a named pipe, not a shared library"
              : S_ISSOCK(st.st_mode) ? "it is a socket, not a shared library"
                                     : "it is a device, not a shared library";
        return false;
    }
    return true;
}

namespace {

// Opens loadPath and binds both entry points; messages name shownPath.
ModuleBinding openAndBind(const std::string& moduleName, const std::string& loadPath,
                          const std::string& shownPath) {
    ModuleBinding binding;
    binding.path = shownPath;
    std::string why;
    if (!isRegularFile(loadPath, why)) {
        binding.error = "cannot load strategy module " + moduleName + " from " + shownPath + ": " + why;
        return binding;
    }
    // Handles are never closed: a bound module stays for the life of the process.
    void* handle = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // The loader names the file it was handed, which for a sealed copy
        // is a descriptor: the message names the module's own path.
        binding.error = "cannot load strategy module " + moduleName + " from " + shownPath + ": " +
                        namingGivenPath(loaderReason(), loadPath, shownPath);
        return binding;
    }
    void* posiciona = lookUp(handle, kPosicionaName, moduleName, shownPath, binding.error);
    void* acaorobo =
        posiciona == nullptr ? nullptr : lookUp(handle, kAcaoroboName, moduleName, shownPath, binding.error);
    if (acaorobo == nullptr) {
        binding.error = namingGivenPath(binding.error, loadPath, shownPath);
        return binding;
    }

    binding.module.posiciona = reinterpret_cast<TarvoPosicionaFn>(posiciona);
    binding.module.acaorobo = reinterpret_cast<TarvoAcaoroboFn>(acaorobo);
    binding.handle = handle;
    binding.ok = true;
    return binding;
}

std::string teamLabel(int team, const std::string& path) {
    const std::string shipped = team == 1 ? "ZORVIK1" : "ZORVIK2";
    const std::string side = " (team " + std::to_string(team) + ")";
    if (path.empty()) return shipped + side;
    const std::size_t slash = path.find_last_of('/');
    return (slash == std::string::npos ? path : path.substr(slash + 1)) + side;
}

}  // namespace

// The loader hands out one copy per file. A second, independent copy comes
// from an anonymous in-memory file with the same bytes: a file of its own to
// the loader, so it gets its own variables.
ModuleBinding bindPrivateCopy(const std::string& moduleName, const std::string& path) {
    ModuleBinding failed;
    failed.path = path;
    const std::string prefix =
        "cannot load a second copy of strategy module " + moduleName + " from " + path + ": ";
    const int source = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) {
        failed.error = prefix + std::strerror(errno);
        return failed;
    }
    const int copy = memfd_create("tarvo-module", MFD_CLOEXEC);
    if (copy < 0) {
        failed.error = prefix + std::strerror(errno);
        close(source);
        return failed;
    }
    char buffer[1 << 16];
    bool copied = true;
    for (;;) {
        const ssize_t n = read(source, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            copied = false;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(copy, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                copied = false;
                break;
            }
            done += w;
        }
        if (!copied) break;
    }
    close(source);
    if (!copied) {
        failed.error = prefix + std::strerror(errno);
        close(copy);
        return failed;
    }
    ModuleBinding binding = openAndBind(moduleName, "/proc/self/fd/" + std::to_string(copy), path);
    // The descriptor stays open: the loader knows a library by the name it
    // was opened by, and would hand out this copy again for a later copy
    // whose descriptor reused the number.
    if (!binding.ok) close(copy);
    return binding;
}

ModuleBinding bindStrategyModule(const std::string& moduleName, const std::string& path) {
    const std::string file = asFilePath(path);
    return openAndBind(moduleName, file, file);
}

ModuleBinding bindModuleFile(const std::string& moduleName, const ModuleFile& file) {
    return openAndBind(moduleName, file.loadPath(), file.path());
}

std::string executableDirectory() {
    char target[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", target, sizeof target - 1);
    if (n <= 0) return ".";
    const std::string exe(target, static_cast<std::size_t>(n));
    const std::size_t slash = exe.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : exe.substr(0, slash);
}

std::string shippedDirectory() {
    static const std::string found = [] {
        const std::string beside = executableDirectory();
        struct stat st {};
        if (stat((beside + "/tarvo-module-host").c_str(), &st) == 0) return beside;
        const std::string installed = beside + "/../" TARVO_INSTALL_PRIVATE_DIR;
        if (stat((installed + "/tarvo-module-host").c_str(), &st) != 0) return beside;
        char real[PATH_MAX];
        return realpath(installed.c_str(), real) != nullptr ? std::string(real) : installed;
    }();
    return found;
}

std::string defaultModulePath(const std::string& moduleName) {
    return shippedDirectory() + "/lib" + moduleName + ".so";
}

bool bindTeams(const std::string& team1Path, const std::string& team2Path, BoundModules& teams,
               std::string& error) {
    const ModuleBinding one = bindStrategyModule(
        teamLabel(1, team1Path), team1Path.empty() ? defaultModulePath("ZORVIK1") : team1Path);
    if (!one.ok) {
        error = one.error;
        return false;
    }
    const std::string label2 = teamLabel(2, team2Path);
    const std::string path2 = team2Path.empty() ? defaultModulePath("ZORVIK2") : team2Path;
    ModuleBinding two = bindStrategyModule(label2, path2);
    if (two.ok && two.handle == one.handle) two = bindPrivateCopy(label2, two.path);
    if (!two.ok) {
        error = two.error;
        return false;
    }
    teams.team1 = one.module;
    teams.team2 = two.module;
    return true;
}

bool bindTeams(const ModuleFile& team1, const ModuleFile& team2, const std::string& label1,
               const std::string& label2, BoundModules& teams, std::string& error) {
    const ModuleBinding one = bindModuleFile(label1, team1);
    if (!one.ok) {
        error = one.error;
        return false;
    }
    ModuleBinding two = bindModuleFile(label2, team2);
    // Two sealed copies are two files to the loader; one copy given twice is not.
    if (two.ok && two.handle == one.handle) {
        two = bindPrivateCopy(label2, team2.loadPath());
        two.error = namingGivenPath(two.error, team2.loadPath(), team2.path());
    }
    if (!two.ok) {
        error = two.error;
        return false;
    }
    teams.team1 = one.module;
    teams.team2 = two.module;
    return true;
}

}  // namespace tarvo
