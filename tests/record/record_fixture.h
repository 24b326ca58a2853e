// Two deterministic test teams and a recorded match of them, made in this
// process through the same writer the programs use.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include "record/record.h"
#include "record/memory_record_sink.h"
#include "record/record_file_sink.h"
#include "record/record_writer.h"
#include "tests/support/fixed_teams.h"
#include "simulation/readouts.h"
#include "simulation/referee.h"
#include "simulation/teams.h"
#include "simulation/tick.h"
#include "simulation/world.h"

namespace tarvo::testing {

using fixed::Chasers;
using fixed::Walkers;

inline RecordHeader testHeader(int64_t ticks) {
    RecordHeader h;
    h.tarvoVersion = tarvoVersion();
    h.program = "record-tests";
    h.team1 = {"Chasers", "chasers.so", {}};
    h.team2 = {"Walkers", "walkers.so", {}};
    h.team1.sha256[0] = 0xAB;
    h.team2.sha256[31] = 0xCD;
    h.ticks = ticks;
    h.clock = ClockMode::Match;
    h.seed = 4242;
    h.match = 3;
    return h;
}

// A match of the test teams played and recorded as the headless runner
// does: one kick-off, then `ticks` ticks. `world` is left as the match ended.
inline Record recordMatch(int64_t ticks, World& world) {
    Chasers chasers;
    Walkers walkers;
    Readouts quiet;
    MemoryRecordSink memory(testHeader(ticks));
    RecordWriter writer(memory);
    world = makeInitialWorld();
    const Teams teams = writer.teams({&chasers, &walkers});
    Readouts& out = writer.readouts(quiet, world);
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, out);
    for (int64_t t = 0; t < ticks; ++t) {
        tick(world, teams, out);
        writer.ticked(world);
    }
    std::string error;
    writer.finish(world, error);
    return memory.record();
}

}  // namespace tarvo::testing
