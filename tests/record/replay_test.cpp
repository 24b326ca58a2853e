// Recording through the team seam and playing the record again: the re-play
// is the same match, tick for tick, and any difference from the record stops
// it at the tick where it shows.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <string>
#include <vector>

#include "record/record.h"
#include "record/memory_record_sink.h"
#include "record/record_file_sink.h"
#include "record/record_writer.h"
#include "record/record_stream.h"
#include "record/replay.h"
#include "record_fixture.h"
#include "simulation/referee.h"
#include "simulation/tick.h"
#include "simulation/world.h"
#include "simulation/world_hash.h"

namespace tarvo {
namespace {

using testing::Chasers;
using testing::recordMatch;
using testing::testHeader;
using testing::Walkers;

// What a host sees of a match: every referee event and each kick.
struct Seen : Readouts {
    const World* world = nullptr;
    std::vector<std::string> events;
    void goalScored(Goal g) override {
        events.push_back(std::to_string(world->ticks) + (g == Goal::Left ? " goal L" : " goal R"));
    }
    void foulCommitted(int team) override {
        events.push_back(std::to_string(world->ticks) + " foul " + std::to_string(team));
    }
    void ballTouched(int robot) override {
        events.push_back(std::to_string(world->ticks) + " touch " + std::to_string(robot));
    }
};

struct Replayed {
    RecordPlayer::Step step;
    int64_t divergedAt;
    World world;
    std::vector<std::string> events;
};

Replayed replay(const Record& record) {
    Replayed r{RecordPlayer::Step::Ticked, -1, makeInitialWorld(), {}};
    Seen seen;
    seen.world = &r.world;
    RecordPlayer player(record, r.world, seen);
    r.step = player.run();
    r.divergedAt = player.divergedAt();
    r.events = seen.events;
    return r;
}

TEST(Replay, PlaysTheRecordedMatchAgainToTheSameWorldAndEvents) {
    // The original, seen by a host through the writer's readouts.
    Chasers chasers;
    Walkers walkers;
    MemoryRecordSink memory(testHeader(0));
    RecordWriter writer(memory);
    World world = makeInitialWorld();
    Seen seen;
    seen.world = &world;
    const Teams teams = writer.teams({&chasers, &walkers});
    Readouts& out = writer.readouts(seen, world);
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, out);
    for (int t = 0; t < 120 * 2000; ++t) {
        tick(world, teams, out);
        writer.ticked(world);
    }
    std::string error;
    ASSERT_TRUE(writer.finish(world, error)) << error;
    ASSERT_GT(seen.events.size(), 20u);  // goals, fouls and many kicks to compare

    const Replayed again = replay(memory.record());
    EXPECT_EQ(again.step, RecordPlayer::Step::Finished);
    EXPECT_EQ(again.world, world);
    EXPECT_EQ(again.events, seen.events);
    EXPECT_EQ(memory.record().header.ticks, 0);  // no set length: the end entry says how long
}

TEST(Replay, ButtonPressesComeBackAtTheirTicks) {
    // A desktop session: start from the initial places with "para/cont.",
    // pause and go on, kick off mid-match, press "Terminar".
    Chasers chasers;
    Walkers walkers;
    MemoryRecordSink memory(testHeader(0));
    RecordWriter writer(memory);
    Readouts quiet;
    World world = makeInitialWorld();
    const Teams teams = writer.teams({&chasers, &walkers});
    Readouts& out = writer.readouts(quiet, world);
    const auto run = [&](int n) {
        for (int i = 0; i < n; ++i) {
            tick(world, teams, out);
            writer.ticked(world);
        }
    };
    const auto toggle = [&] {
        writer.pressed(Control::PauseToggle, world);
        world.running = !world.running;
    };
    toggle();
    run(3000);
    toggle();
    run(50);  // paused: nothing runs
    toggle();
    run(1000);
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, out);
    run(2500);
    toggle();
    toggle();
    run(500);
    writer.pressed(Control::End, world);
    std::string error;
    ASSERT_TRUE(writer.finish(world, error));
    ASSERT_EQ(world.ticks, 7000);

    const Replayed again = replay(memory.record());
    EXPECT_EQ(again.step, RecordPlayer::Step::Finished);
    EXPECT_EQ(again.world, world);
}

// A record altered one way or another, and the tick the re-play must stop at.
struct Alteration {
    const char* what;
    void (*alter)(Record&);
    int64_t divergesAt;
};

RecordEntry* firstOf(Record& r, EntryKind kind, int64_t fromTick) {
    for (RecordEntry& e : r.entries)
        if (e.kind == kind && e.tick >= fromTick) return &e;
    return nullptr;
}

void erase(Record& r, const RecordEntry* e) { r.entries.erase(r.entries.begin() + (e - r.entries.data())); }

TEST(Replay, AnyDifferenceFromTheRecordStopsTheReplayAtTheTickItShowsIn) {
    const Alteration cases[] = {
        // Robot 3's answer is part of the world hash: the next checkpoint sees it.
        {"an answer changed", [](Record& r) { firstOf(r, EntryKind::Decide, 4100)->answers[2].speed ^= 1; },
         6000},
        {"a decision missing", [](Record& r) { erase(r, firstOf(r, EntryKind::Decide, 4100)); }, 4100},
        {"a decision too many",
         [](Record& r) {
             RecordEntry* d = firstOf(r, EntryKind::Decide, 4100);
             r.entries.insert(r.entries.begin() + (d - r.entries.data()), *d);
         },
         4100},
        {"a world hash changed", [](Record& r) { firstOf(r, EntryKind::Hash, 8000)->hash++; }, 8000},
        {"a world hash missing", [](Record& r) { erase(r, firstOf(r, EntryKind::Hash, 8000)); }, 8000},
        {"the final hash changed", [](Record& r) { r.entries.back().hash++; }, 30000},
        {"a goal in the other goal",
         [](Record& r) {
             RecordEntry* g = firstOf(r, EntryKind::Goal, 0);
             g->goal = g->goal == Goal::Left ? Goal::Right : Goal::Left;
         },
         -1},  // the goal's own tick, looked up below
        {"a placement moved", [](Record& r) { firstOf(r, EntryKind::Place, 1)->placements[0].x++; }, -2},
        {"the kick-off press missing", [](Record& r) { r.entries.erase(r.entries.begin()); }, 0},
        // The header, the forfeits and the overruns are bound into the hashes:
        // a record edited to claim another result fails at the first hash
        // that covers the change.
        {"the end moved on, the header's length with it",
         [](Record& r) {
             r.header.ticks++;
             r.entries.back().tick++;
         },
         30001},
        {"the modules exchanged", [](Record& r) { std::swap(r.header.team1, r.header.team2); }, 2000},
        {"another seed", [](Record& r) { r.header.seed++; }, 2000},
        {"a forfeit added for the losing team",
         [](Record& r) {
             RecordEntry f = r.entries.back();
             f.kind = EntryKind::Forfeit;
             f.team = 2;
             f.reason = "team 2 was killed";
             r.entries.insert(r.entries.end() - 1, f);
         },
         30000},
        {"overruns invented", [](Record& r) { r.entries.back().overruns[1] = 700; }, 30000},
    };
    World world;
    const Record good = recordMatch(30000, world);
    ASSERT_EQ(replay(good).step, RecordPlayer::Step::Finished);
    Record probe = good;
    const int64_t goalTick = firstOf(probe, EntryKind::Goal, 0)->tick;
    const int64_t placeTick = firstOf(probe, EntryKind::Place, 1)->tick;
    for (const Alteration& c : cases) {
        SCOPED_TRACE(c.what);
        Record altered = good;
        c.alter(altered);
        const Replayed r = replay(altered);
        EXPECT_EQ(r.step, RecordPlayer::Step::Diverged);
        const int64_t want = c.divergesAt == -1 ? goalTick : c.divergesAt == -2 ? placeTick : c.divergesAt;
        if (c.divergesAt == -2) {
            // A moved robot shows at the latest at the next checkpoint.
            EXPECT_GE(r.divergedAt, want);
            EXPECT_LE(r.divergedAt, (want / kHashEveryTicks + 1) * kHashEveryTicks);
        } else {
            EXPECT_EQ(r.divergedAt, want);
        }
    }
}

TEST(Replay, APositionTakenWithItsWorldResumesTheSameMatch) {
    World end;
    const Record record = recordMatch(9000, end);
    World world = makeInitialWorld();
    Readouts quiet;
    RecordPlayer player(record, world, quiet);
    while (world.ticks < 4000) ASSERT_EQ(player.step(), RecordPlayer::Step::Ticked);
    const World saved = world;
    const std::size_t position = player.position();
    ASSERT_EQ(player.run(), RecordPlayer::Step::Finished);
    EXPECT_EQ(world, end);
    world = saved;
    player.resume(position);
    EXPECT_EQ(player.run(), RecordPlayer::Step::Finished);
    EXPECT_EQ(world, end);
}

// A team that stops being able to play, as a module in a process of its own can.
class Failing final : public Team {
public:
    void place(const World&, int16_t, TeamPlacements&) override {}
    void decide(const World& world, const Decision&, TeamAnswers&) override {
        if (world.ticks >= 500) failed_ = true;
    }
    bool failed() const override { return failed_; }
    std::string failure() const override { return "team 2 (f.so): the module crashed"; }
    int64_t overruns() const override { return 3; }

private:
    bool failed_ = false;
};

TEST(Replay, AForfeitAndTheOverrunsComeBackAsTheTeamsLeftThem) {
    Chasers chasers;
    Failing failing;
    MemoryRecordSink memory(testHeader(2000));
    RecordWriter writer(memory);
    Readouts quiet;
    World world = makeInitialWorld();
    const Teams teams = writer.teams({&chasers, &failing});
    Readouts& out = writer.readouts(quiet, world);
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, out);
    while (!teams.team2->failed()) tick(world, teams, out);
    std::string error;
    ASSERT_TRUE(writer.finish(world, error));

    World replayed = makeInitialWorld();
    RecordPlayer player(memory.record(), replayed, quiet);
    EXPECT_EQ(player.run(), RecordPlayer::Step::Finished);
    EXPECT_EQ(replayed.ticks, 500);
    EXPECT_FALSE(player.teams().team1->failed());
    EXPECT_TRUE(player.teams().team2->failed());
    EXPECT_EQ(player.teams().team2->failure(), failing.failure());
    EXPECT_EQ(player.teams().team2->overruns(), 3);
    EXPECT_EQ(player.teams().team1->overruns(), 0);
}

// Two robots parked in their own goal area: a foul and a restart every tick.
class Parked final : public Team {
public:
    void place(const World&, int16_t, TeamPlacements& robots) override {
        robots = {Placement{1250, 400, 0}, Placement{1250, 550, 0}, Placement{900, 450, 180}};
    }
    void decide(const World&, const Decision& previous, TeamAnswers& answers) override {
        answers.fill(previous);
    }
};

TEST(Replay, AMatchWithAFoulOnEveryTickGoesToAFileAndComesBack) {
    char dir[] = "/tmp/tarvo-replay-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/fouls.tarvo";
    Parked parked;
    Walkers walkers;
    RecordFileSink file;
    std::string error;
    ASSERT_TRUE(file.create(path, testHeader(100000), error)) << error;
    RecordWriter writer(file);
    Readouts quiet;
    World world = makeInitialWorld();
    const Teams teams = writer.teams({&parked, &walkers});
    Readouts& out = writer.readouts(quiet, world);
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, out);
    for (int t = 0; t < 100000; ++t) {
        tick(world, teams, out);
        writer.ticked(world);
    }
    ASSERT_TRUE(writer.finish(world, error)) << error;

    Record record;
    ASSERT_TRUE(readRecord(path, record, error)) << error;
    int fouls = 0;
    for (const RecordEntry& e : record.entries) fouls += e.kind == EntryKind::Foul;
    EXPECT_EQ(fouls, 100000);
    const Replayed again = replay(record);
    EXPECT_EQ(again.step, RecordPlayer::Step::Finished);
    EXPECT_EQ(again.world, world);
    std::remove(path.c_str());
    rmdir(dir);
}

// A record the runner writes always re-plays: 700 s of fouls on every tick
// (4.2 million entries) are more than a record read whole may hold, and
// re-play read a chunk at a time.
TEST(Replay, ARecordOfMoreEntriesThanAWholeReadHoldsReplaysReadChunkByChunk) {
    char dir[] = "/tmp/tarvo-replay-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/fouls.tarvo";
    constexpr int64_t kTicks = 700 * 2000;
    Parked parked;
    Walkers walkers;
    RecordFileSink file;
    std::string error;
    ASSERT_TRUE(file.create(path, testHeader(kTicks), error)) << error;
    RecordWriter writer(file);
    Readouts quiet;
    World world = makeInitialWorld();
    const Teams teams = writer.teams({&parked, &walkers});
    Readouts& out = writer.readouts(quiet, world);
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, out);
    while (world.ticks < kTicks) {
        tick(world, teams, out);
        writer.ticked(world);
    }
    ASSERT_TRUE(writer.finish(world, error)) << error;

    RecordStream stream;
    ASSERT_TRUE(stream.open(path, error)) << error;
    World replayed = makeInitialWorld();
    RecordPlayer player(stream, replayed, quiet);
    EXPECT_EQ(player.run(), RecordPlayer::Step::Finished) << player.divergence();
    EXPECT_TRUE(player.complete());
    EXPECT_EQ(replayed, world);
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
}  // namespace tarvo
