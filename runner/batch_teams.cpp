#include "runner/batch_teams.h"

#include "isolation/machine_share.h"
#include "loader/module_loader.h"
#include "runner/match_records.h"
#include "simulation/contract_team.h"

namespace tarvo {

namespace {

class BoundTeams final : public MatchTeams {
public:
    explicit BoundTeams(const BoundModules& m) : a_(m.team1), b_(m.team2) {}
    Team* teamOf(int module) override { return module == 0 ? &a_ : &b_; }

private:
    ContractTeam a_, b_;
};

class HostedMatchTeams final : public MatchTeams {
public:
    // Both hosts load their modules at the same time.
    HostedMatchTeams(const TeamSetup& setup, const IsolationSettings& settings, bool exchanged)
        : exchanged_(exchanged),
          hosts_(setup.modulePath(exchanged ? 2 : 1), setup.modulePath(exchanged ? 1 : 2), settings,
                 setup.moduleFd(exchanged ? 2 : 1), setup.moduleFd(exchanged ? 1 : 2)) {}
    Team* teamOf(int module) override { return &hosts_.team((module == 0) != exchanged_ ? 1 : 2); }

private:
    bool exchanged_;
    HostedTeams<IsolatedTeam> hosts_;
};

}  // namespace

bool BatchTeams::prepare(const TeamSetup& setup, int64_t ticks, int64_t atOnce, std::string& error,
                         std::vector<std::string>& notices, std::optional<bool> spin) {
    setup_ = setup;
    // Each module is read once, into a copy nothing can change: its hash and
    // every match of the batch come from that copy, whatever happens to the
    // file meanwhile.
    if (!setup_.openModules(files_, error)) return false;
    setup_.files[0] = &files_[0];
    setup_.files[1] = &files_[1];
    if (setup_.inProcess) return setup_.bindInProcess(modules_, error);
    isolation_ = setup_.hostSettings(ticks);
    // Whether the hosts spin, and where a match keeps to while they sleep,
    // is judged in each match as it goes, for this many at once on the
    // machine (see MatchShare), unless the caller says. Only speed depends
    // on it: budgets count processor time.
    isolation_.machineJobs = atOnce;
    isolation_.spin = !spin   ? MatchShare::Mode::Judged
                      : *spin ? MatchShare::Mode::Always
                              : MatchShare::Mode::Never;
    // The hosts of the matches at once fit in memory together.
    isolation_.addressSpaceMb = hostAddressSpaceMb(usableMemoryBytes(), atOnce);
    // A template host for each module, started once: every host of the
    // batch, the sandbox check's first, is forked from it. Without one (it
    // cannot be started) each host is started afresh, as alone.
    const std::string hostPath =
        isolation_.hostPath.empty() ? shippedDirectory() + "/tarvo-module-host" : isolation_.hostPath;
    for (int module = 0; module < 2; ++module) {
        std::string why;
        templates_[module] = HostTemplate::start(hostPath, files_[module].path(), files_[module].fd(), why);
    }
    return setup_.checkHosted(ticks, error, notices);
}

std::unique_ptr<MatchTeams> BatchTeams::make(int64_t /*slot*/, bool exchanged, std::string&) const {
    // Bound modules: this match process's own copies of them.
    if (setup_.inProcess) return std::make_unique<BoundTeams>(modules_);
    return std::make_unique<HostedMatchTeams>(setup_, isolation_, exchanged);
}

std::vector<int> BatchTeams::keepOpen() const {
    if (setup_.inProcess) return {};
    std::vector<int> keep = {files_[0].fd(), files_[1].fd()};
    for (const auto& t : templates_)
        if (t) keep.push_back(t->requestFd());
    return keep;
}

MatchPool::PlayFn recipePlay(const MatchRecipe& recipe, const BatchTeams& teams, const std::string& recordDir,
                             const RecordHeader& header) {
    return [&recipe, &teams, recordDir, header](int64_t match, const std::function<void(int64_t)>& progress,
                                                MatchResult& result, std::string& why) {
        const std::unique_ptr<MatchTeams> made = teams.make(match, false, why);
        if (!made) return false;
        if (recordDir.empty())
            return playRecipe(recipe, BatchTeams::teamsOf(*made), match, progress, result, why);
        MatchRecipe recorded = recipe;
        recorded.recordFile = recordPath(recordDir, match);
        recorded.recordHeader = header;
        recorded.recordHeader.match = match;
        return playRecipe(recorded, BatchTeams::teamsOf(*made), match, progress, result, why);
    };
}

}  // namespace tarvo
