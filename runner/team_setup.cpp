#include "runner/team_setup.h"

#include <memory>
#include <mutex>
#include <set>

#include "isolation/library_folders.h"
#include "record/record.h"

namespace tarvo {

namespace {

constexpr const char* kSandboxGap = "the kernel refuses part of the module sandbox: ";

// The modules this process (or the one it was forked from) has seen load in
// a host and pass its judge, by their sealed copy's content and what the
// judge depended on: a league or a tournament plays the same few modules in
// part after part, and each part would otherwise start two probe hosts
// again. Only a pass is kept: a refusal names the file, which a later call
// may give by another path, and says it afresh.
std::mutex probedLock;
std::set<std::string> probedModules;

// The key of team `team`'s module as the probe judged it, or empty when it
// plays from no sealed copy (nothing then says the file is the same).
std::string probeKey(const TeamSetup& setup, int team) {
    const ModuleFile* file = setup.files[team == 1 ? 0 : 1];
    RecordedModule module;
    std::string error;
    if (file == nullptr || !file->isOpen() || !describeModule("", *file, module, error)) return {};
    return hexDigest(module.sha256) + " " + std::to_string(setup.requireSandbox) + " " +
           std::to_string(setup.budgetMs) + " " + std::to_string(setup.hardLimitMs) + " " +
           std::to_string(setup.overrunPercent) + " " + std::to_string(setup.wallFactor) + " " +
           setup.shippedDir;
}

}  // namespace

const char* shippedModuleName(int team) { return team == 1 ? "ZORVIK1" : "ZORVIK2"; }

// Everything but the budget keeps its IsolationSettings default here, whereas hostSettings works
// from the setup's own limits. A match without a set length yields 0 in both.
int64_t hostCpuSeconds(int64_t ticks, int64_t budgetMs) {
    if (ticks == kNoSetLength) return 0;
    IsolationSettings s;
    s.budgetMs = budgetMs;
    return hostCpuBackstopSeconds(s, ticks);
}

// "libfoo.so" becomes "foo". The size tests keep a name from being emptied: ".so" stays as it is,
// and "lib.so" ends as "lib".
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

// The file name alone, extension included: "mods/libfoo.so" gives "libfoo.so". A shipped module
// goes by its bare name instead.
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
    // Computed after the limits above are filled in, because the backstop is worked out from s
    // itself.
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
        // Stops at the first failure, so when team 2's file cannot be opened, team 1's entry has
        // already been opened.
        if (!opened[team - 1].open(who, modulePath(team), error)) return false;
    }
    return true;
}

bool TeamSetup::bindInProcess(BoundModules& modules, std::string& error) const {
    // The open files are used only when both are there; with just one, both modules are bound by
    // path.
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
    const std::string keys[2] = {probeKey(*this, 1), probeKey(*this, 2)};
    {
        const std::lock_guard<std::mutex> lock(probedLock);
        if (!keys[0].empty() && !keys[1].empty() && probedModules.count(keys[0]) &&
            probedModules.count(keys[1]))
            return true;  // what the judge had to say of them was said when they were probed
    }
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
    const std::lock_guard<std::mutex> lock(probedLock);
    for (const std::string& key : keys)
        if (!key.empty()) probedModules.insert(key);
    return true;
}

HostVerdict judgeHost(const IsolatedTeam& host, bool requireSandbox) {
    HostVerdict verdict;
    // A refused load outranks any sandbox gap, so its error is the one reported.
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
