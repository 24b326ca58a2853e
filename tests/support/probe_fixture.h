// Two probe modules bound as team 1 and team 2, a readouts spy, and a world
// laid out so that nothing touches anything unless a test says so.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "loader/module_loader.h"
#include "modules/probe_module.h"
#include "simulation/readouts.h"
#include "simulation/contract_team.h"
#include "simulation/world.h"

namespace tarvo::test {

// One probe module with its test-only exports.
struct Probe {
    ModuleBinding binding;
    ProbeResetFn reset = nullptr;
    ProbeShareCounterFn shareCounter = nullptr;
    ProbeScriptDecisionFn scriptDecision = nullptr;
    ProbeScriptPlacementFn scriptPlacement = nullptr;
    ProbeDecisionCallsFn decisionCalls = nullptr;
    ProbePlacementCallsFn placementCalls = nullptr;

    std::vector<ProbeDecisionCall> decisions() const {
        int32_t n = 0;
        const ProbeDecisionCall* calls = decisionCalls(&n);
        return {calls, calls + std::min<int32_t>(n, PROBE_MAX_CALLS)};
    }
    std::vector<ProbePlacementCall> placements() const {
        int32_t n = 0;
        const ProbePlacementCall* calls = placementCalls(&n);
        return {calls, calls + std::min<int32_t>(n, PROBE_MAX_CALLS)};
    }
    // The same answer for every kind of placement.
    void scriptPlacementForAllKinds(int16_t robot, int mask, int16_t x, int16_t y, int16_t h) {
        for (int16_t kind = PLACE_KICKOFF; kind <= PLACE_TEAM2_AREA_FOUL; ++kind)
            scriptPlacement(robot, kind, mask, x, y, h);
    }
};

template <class Fn>
Fn probeExport(void* handle, const char* name) {
    void* entry = dlsym(handle, name);
    EXPECT_NE(entry, nullptr) << name;
    return reinterpret_cast<Fn>(entry);
}

inline Probe loadProbe(const std::string& label, const char* path) {
    Probe p;
    p.binding = bindStrategyModule(label, path);
    EXPECT_TRUE(p.binding.ok) << p.binding.error;
    if (!p.binding.ok) return p;
    void* h = p.binding.handle;
    p.reset = probeExport<ProbeResetFn>(h, "probe_reset");
    p.shareCounter = probeExport<ProbeShareCounterFn>(h, "probe_share_counter");
    p.scriptDecision = probeExport<ProbeScriptDecisionFn>(h, "probe_script_decision");
    p.scriptPlacement = probeExport<ProbeScriptPlacementFn>(h, "probe_script_placement");
    p.decisionCalls = probeExport<ProbeDecisionCallsFn>(h, "probe_decision_calls");
    p.placementCalls = probeExport<ProbePlacementCallsFn>(h, "probe_placement_calls");
    return p;
}

// Keeps everything the core reports, in order.
class SpyReadouts : public Readouts {
public:
    struct Score {
        int16_t left, right;
    };
    std::vector<Score> scores;
    std::vector<int16_t> ballDirections;
    std::vector<Goal> goals;
    std::vector<int> fouls;
    std::vector<World> redraws;  // the world as each redraw saw it

    void showScore(int16_t left, int16_t right) override { scores.push_back({left, right}); }
    void showBallDirection(int16_t degrees) override { ballDirections.push_back(degrees); }
    void redrawMovedBodies(const World& world) override { redraws.push_back(world); }
    void goalScored(Goal which) override { goals.push_back(which); }
    void foulCommitted(int team) override { fouls.push_back(team); }
};

// Team 1 in a column at x 300, team 2 at x 1000, the ball on the centre spot:
// no body touches another, a wall or a goal area, and nothing is due soon.
inline World openField() {
    World w = makeInitialWorld();
    w.running = true;
    const int16_t rows[3] = {200, 450, 700};
    for (int n = 1; n <= 3; ++n) {
        w.bodies[n].x = 300;
        w.bodies[n].y = rows[n - 1];
        w.bodies[-n].x = 1000;
        w.bodies[-n].y = rows[n - 1];
    }
    w.frictionCountdown = 10000;
    w.decisionCountdown = 10000;
    return w;
}

// Binds two fresh probes; every call of either takes its number from `sequence`.
class ProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        team1 = loadProbe("probe A", PROBE_A_PATH);
        team2 = loadProbe("probe B", PROBE_B_PATH);
        ASSERT_TRUE(team1.binding.ok && team2.binding.ok);
        resetProbes();
        contract1 = ContractTeam(team1.binding.module);
        contract2 = ContractTeam(team2.binding.module);
        teams = {&contract1, &contract2};
        world = openField();
    }
    void TearDown() override {
        if (team1.reset) team1.reset();
        if (team2.reset) team2.reset();
    }
    void resetProbes() {
        team1.reset();
        team2.reset();
        sequence = 0;
        team1.shareCounter(&sequence);
        team2.shareCounter(&sequence);
    }

    Probe team1, team2;
    ContractTeam contract1, contract2;
    Teams teams;
    int32_t sequence = 0;
    SpyReadouts out;
    World world;
};

}  // namespace tarvo::test
