// The teams of a batch's matches, from its team setup, for every front end
// that plays matches in match processes (tarvo-match's batches and pairs,
// the Python batches and pairs): each module read once into a sealed copy,
// bound in-process or loaded once in a quiet host to judge its sandbox, and
// in each match process the two teams of that match, each module in a host
// of its own unless bound. How the hosts share the machine (spinning, one
// processor for a sleeping match, their memory) is decided here once for
// all of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "isolation/host_template.h"
#include "isolation/isolated_team.h"
#include "loader/module_file.h"
#include "loader/module_loader.h"
#include "record/record.h"
#include "runner/match_pool.h"
#include "runner/match_recipe.h"
#include "runner/team_setup.h"
#include "simulation/teams.h"

namespace tarvo {

// The two teams of one match, made in its match process.
class MatchTeams {
public:
    virtual ~MatchTeams() = default;
    // Module `module`'s team (0: the setup's first, 1: its second), valid
    // until the match ends.
    virtual Team* teamOf(int module) = 0;
};

class BatchTeams {
public:
    // Before any match: opens both modules, then binds them (setup.inProcess)
    // or loads each once in a host and judges its sandbox; the hosts share
    // the machine as `atOnce` matches at once allow, or spin as `spin` says.
    // False with a one-line error; `notices` gets the sandbox lines to say.
    bool prepare(const TeamSetup& setup, int64_t ticks, int64_t atOnce, std::string& error,
                 std::vector<std::string>& notices, std::optional<bool> spin = std::nullopt);

    // In match process `slot`'s match (a number unique among the matches at
    // once): the two teams, module 0 on team 1 unless `exchanged`. Hosts
    // started both at once; null with a one-line reason when they cannot be.
    // The processor a sleeping match keeps to is claimed by the match itself
    // (see MatchShare), so that matches of other programs do not collide.
    std::unique_ptr<MatchTeams> make(int64_t slot, bool exchanged, std::string& error) const;
    // Team 1's and team 2's teams as make() gives them, module 0 on team 1.
    static Teams teamsOf(MatchTeams& teams, bool exchanged = false) {
        return exchanged ? Teams{teams.teamOf(1), teams.teamOf(0)} : Teams{teams.teamOf(0), teams.teamOf(1)};
    }

    const TeamSetup& setup() const { return setup_; }
    const ModuleFile& file(int module) const { return files_[module == 0 ? 0 : 1]; }
    // The descriptors every match process keeps: the sealed copies its hosts
    // load, and the template hosts' request sockets.
    std::vector<int> keepOpen() const;

private:
    TeamSetup setup_;  // plays from files_
    ModuleFile files_[2];
    // Each module's template host, which forks every host of the batch; a
    // module without one has its hosts started afresh.
    std::shared_ptr<HostTemplate> templates_[2];
    BoundModules modules_;
    IsolationSettings isolation_;
};

// How a batch's match processes play match after match: the match's teams
// from `teams` (both outlive the pool's run), played by `recipe` on the
// clock of its own number; with a folder, its record goes to
// recordDir/match-N.tarvo with `header` and the match's number.
MatchPool::PlayFn recipePlay(const MatchRecipe& recipe, const BatchTeams& teams,
                             const std::string& recordDir = {}, const RecordHeader& header = {});

}  // namespace tarvo
