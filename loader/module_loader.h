// Binding strategy modules with the Linux loader. The desktop program, the
// headless runner and the tests all bind modules through this one door, so a
// module that plays headless plays on screen too.
#pragma once

#include <string>

#include "simulation/teams.h"

namespace tarvo {

class ModuleFile;

struct ModuleBinding {
    bool ok = false;
    StrategyModule module;   // both entry points when ok
    void* handle = nullptr;  // the loader's handle when ok (for dlsym of further exports)
    std::string path;        // the path that was tried
    std::string error;       // when !ok: one line naming the module, the path and the loader's reason
};

// Loads the shared library at path (dlopen RTLD_NOW | RTLD_LOCAL) and binds
// POSICIONA and ACAOROBO. moduleName (e.g. "ZORVIK1") only labels messages.
// A bound module stays loaded for the life of the process.
ModuleBinding bindStrategyModule(const std::string& moduleName, const std::string& path);

// A copy of the module at path that shares no variables with any other copy
// (the loader hands out one per file; this one comes from an anonymous
// in-memory file with the same bytes). Stays loaded for the life of the process.
ModuleBinding bindPrivateCopy(const std::string& moduleName, const std::string& path);

// Binds the module from its sealed copy (see ModuleFile); messages name the
// path it was given by. Stays loaded for the life of the process.
ModuleBinding bindModuleFile(const std::string& moduleName, const ModuleFile& file);

// Whether path names a regular file (after symbolic links), looked at without
// opening it; when not, why says so in a few words. Modules are refused
// otherwise, before the loader opens them.
bool isRegularFile(const std::string& path, std::string& why);

// The folder that holds the running executable (not the current directory).
std::string executableDirectory();

// The folder of the shipped modules and the module host: beside the
// executable in a build tree (bin/), and <prefix>/lib/<multiarch>/tarvo for
// a program installed in <prefix>/bin, when the host stands there and not
// beside it.
std::string shippedDirectory();

// Where a shipped module lives: lib<moduleName>.so in shippedDirectory().
std::string defaultModulePath(const std::string& moduleName);

// Binds team 1 and team 2; an empty path means the shipped module (ZORVIK1,
// ZORVIK2). On failure returns false with error set to the first failure's
// message. When both paths name the same file, team 2 gets a private copy of
// it, so the two teams never share the module's variables.
struct BoundModules {
    StrategyModule team1;
    StrategyModule team2;
};
bool bindTeams(const std::string& team1Path, const std::string& team2Path, BoundModules& modules,
               std::string& error);
// The same from both teams' sealed copies; label1 and label2 name them in
// messages ("libMYBOT.so (team 1)").
bool bindTeams(const ModuleFile& team1, const ModuleFile& team2, const std::string& label1,
               const std::string& label2, BoundModules& modules, std::string& error);

}  // namespace tarvo
