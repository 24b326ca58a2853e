// A record of the fixed test teams with goals and fouls in it, as a desktop
// user makes one: 300 ticks played from the start places before the kick-off
// is pressed, then some 200 s of match time.
#pragma once

#include <gtest/gtest.h>

#include "record/memory_record_sink.h"
#include "record/record_writer.h"
#include "simulation/referee.h"
#include "simulation/tick.h"
#include "tests/support/fixed_teams.h"

namespace tarvo {

inline Record recordedMatch() {
    World world = makeInitialWorld();
    fixed::Chasers chasers;
    fixed::Walkers walkers;
    MemoryRecordSink memory(RecordHeader{});
    RecordWriter writer(memory);
    Readouts nowhere;
    const Teams teams = writer.teams({&chasers, &walkers});
    Readouts& out = writer.readouts(nowhere, world);
    writer.pressed(Control::PauseToggle, world);
    world.running = true;
    while (world.ticks < 300) {
        tick(world, teams, out);
        writer.ticked(world);
    }
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, out);
    while (world.ticks < 400000) {
        tick(world, teams, out);
        writer.ticked(world);
    }
    std::string error;
    EXPECT_TRUE(writer.finish(world, error)) << error;
    return memory.record();
}

}  // namespace tarvo
