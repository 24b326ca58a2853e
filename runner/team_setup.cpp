#include "runner/team_setup.h"

#include <memory>

#include "isolation/library_folders.h"

namespace tarvo {

namespace {

constexpr const char* kSandboxGap = "the kernel refuses part of the module sandbox: ";

}  // namespace

const char* shippedModuleName(int team) { return team == 1 ? "ZORVIK1" : "ZORVIK2"; }

int64_t hostCpuSeconds(int64_t ticks, int64_t budgetMs) {
    if (ticks == kNoSetLength) return 0;
    IsolationSettings s;
    s.budgetMs = budgetMs;
    return hostCpuBackstopSeconds(s, ticks);
}

std::string shortModuleName(const std::string& label) {
    std::string name = label;
    if (name.size() > 3 && name.ends_with(".so")) name.resize(name.size() - 3);
    if (name.size() > 3 && name.starts_with("lib")) name.erase(0, 3);
    return name;
}

std::string TeamSetup::modulePath(int team) const {
    const std::string& path = given[team == 1 ? 0 : 1];
    if (!path.empty()) return path;
    const std::string dir = shippedDir.empty() ? shippedDirectory() : shippedDir;
    return dir + "/lib" + shippedModuleName(team) + ".so";
}

std::string TeamSetup::moduleLabel(int team) const {
    const std::string& path = given[team == 1 ? 0 : 1];
    if (path.empty()) return shippedModuleName(team);
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

IsolationSettings TeamSetup::hostSettings(int64_t ticks) const {
    IsolationSettings s;
    s.budgetMs = budgetMs;
    s.hardLimitMs = hardLimitMs;
    s.overrunPercent = overrunPercent;
    s.wallFactor = wallFactor;
    s.cpuSeconds = ticks == kNoSetLength ? 0 : hostCpuBackstopSeconds(s, ticks);
    if (!shippedDir.empty()) s.hostPath = shippedDir + "/tarvo-module-host";
    return s;
}

bool TeamSetup::openModules(ModuleFile (&opened)[2], std::string& error) const {
    // Named as the loader or the module host would name it.
    for (int team = 1; team <= 2; ++team) {
        const std::string n = std::to_string(team);
        const std::string who =
            inProcess ? "strategy module " + moduleLabel(team) + " (team " + n + ") from " + modulePath(team)
                      : "team " + n + " (module " + modulePath(team) + ")";
        if (!opened[team - 1].open(who, modulePath(team), error)) return false;
    }
    return true;
}

bool TeamSetup::bindInProcess(BoundModules& modules, std::string& error) const {
    if (files[0] != nullptr && files[1] != nullptr)
        return bindTeams(*files[0], *files[1], moduleLabel(1) + " (team 1)", moduleLabel(2) + " (team 2)",
                         modules, error);
    // Given paths as given, so that the loader's messages name the shipped
    // modules by their names; a shipped folder of the caller's own by path.
    const std::string one = shippedDir.empty() ? given[0] : modulePath(1);
    const std::string two = shippedDir.empty() ? given[1] : modulePath(2);
    return bindTeams(one, two, modules, error);
}

bool TeamSetup::checkHosted(int64_t ticks, std::string& error, std::vector<std::string>& notices) const {
    IsolationSettings quiet = hostSettings(ticks);
    quiet.passOutput = false;
    HostedTeams<IsolatedTeam> probe(modulePath(1), modulePath(2), quiet, moduleFd(1), moduleFd(2));
    const std::vector<std::string> libraryFolders = systemLibraryFolders();
    for (int team = 1; team <= 2; ++team) {
        // Every host may read the library folders while its module loads.
        const std::string path = modulePath(team);
        const std::string shared = "team " + std::to_string(team) + "'s module " + path +
                                   " is in a system library folder, where the other team's "
                                   "module can read it while it loads; keep modules elsewhere";
        if (inLibraryFolder(path, libraryFolders) && sayOnce(shared)) notices.push_back(shared);
        const HostVerdict verdict = judgeHost(probe.team(team), requireSandbox);
        if (!verdict.ok) {
            error = verdict.error;
            return false;
        }
        if (!verdict.notice.empty()) notices.push_back(verdict.notice);
    }
    return true;
}

HostVerdict judgeHost(const IsolatedTeam& host, bool requireSandbox) {
    HostVerdict verdict;
    if (host.loadRefused()) {
        verdict.ok = false;
        verdict.error = host.loadError();
        return verdict;
    }
    if (host.sandboxGaps().empty()) return verdict;
    const std::string line = kSandboxGap + host.sandboxGaps();
    if (requireSandbox) {
        verdict.ok = false;
        verdict.error = line + "; --require-sandbox makes that an error";
    } else if (sayOnce(line)) {
        verdict.notice = line + "; playing on without it";
    }
    return verdict;
}

}  // namespace tarvo
