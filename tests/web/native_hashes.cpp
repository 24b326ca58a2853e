// The native re-play's world hash at given ticks of a record, for the
// browser tests to hold the viewer's against:
//   tarvo-web-native-hashes RECORD TICK...
// prints "TICK HASH" per tick (16 hex digits), then "end TICK HASH" for
// the record's last tick and "stats JSON" with the match statistics of
// the re-play (runner/match_stats.h); a record that cannot be read or diverges prints
// the runner's line on stderr and exits 1.
//   tarvo-web-native-hashes --tamper answer|heading IN OUT
// writes a copy of the record IN, valid but changed: the first decision
// after tick 1000 drives robot 1 of team 1 at another speed (the match
// then diverges from its hashes), or a placement turns that robot to
// heading 5000, outside the trig tables, with a drive after it.
//   tarvo-web-native-hashes --craft OUT TEAM1_NAME TEAM2_NAME
// plays and records a 30 s match of scripted teams: team 1's robot 1 drives
// from behind the ball into the left goal after every kick-off, so every
// goal is team 1's and the right goal stays untouched; team 2 stands still,
// its robot 1 at (300, 160) facing heading 90. Prints "score LEFT RIGHT".
//   tarvo-web-native-hashes --scenario-at TICK RECORD OUT
// writes the moment at running tick TICK of the record's native re-play as
// a scenario file, as the desktop saves one (its seed the record's).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "record/memory_record_sink.h"
#include "record/record.h"
#include "record/record_writer.h"
#include "record/replay.h"
#include "record/scenario.h"
#include "runner/match_stats.h"
#include "simulation/contract_team.h"
#include "simulation/referee.h"
#include "simulation/tick.h"
#include "simulation/world.h"
#include "simulation/world_hash.h"

namespace {

// Reads the record at `path`, saying on stderr why when it cannot.
bool readRecordOrSay(const char* path, tarvo::Record& record) {
    std::string error;
    if (tarvo::readRecord(path, record, error)) return true;
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
}

int tamper(const std::string& how, const char* in, const char* out) {
    using namespace tarvo;
    Record record;
    if (!readRecordOrSay(in, record)) return 1;
    bool done = false;
    for (std::size_t i = 0; i < record.entries.size() && !done; ++i) {
        RecordEntry& e = record.entries[i];
        if (how == "answer" && e.kind == EntryKind::Decide && e.team == 1 && e.tick > 1000) {
            e.answers[0] = {ACTION_DRIVE, static_cast<int16_t>(e.answers[0].speed == 1000 ? 900 : 1000), 0};
            done = true;
        }
        if (how == "heading" && e.kind == EntryKind::Place && e.team == 1) {
            e.placements[0].heading = 5000;
            // Its next decision drives it.
            for (std::size_t j = i + 1; j < record.entries.size(); ++j) {
                RecordEntry& d = record.entries[j];
                if (d.kind == EntryKind::Decide && d.team == 1) {
                    d.answers[0] = {ACTION_DRIVE, 500, 0};
                    done = true;
                    break;
                }
            }
        }
    }
    std::FILE* f = std::fopen(out, "wb");
    const std::string bytes = encodeRecord(record);
    if (!done || f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot tamper with %s into %s\n", in, out);
        return 1;
    }
    return 0;
}

extern "C" void craftedPlace1(int16_t robot, int16_t, int16_t* x, int16_t* y, int16_t* heading) {
    // Robot 1 just right of the ball on the centre spot, facing the left goal.
    const int16_t xs[] = {720, 1100, 1100}, ys[] = {450, 150, 750};
    *x = xs[robot - 1];
    *y = ys[robot - 1];
    *heading = 180;
}
extern "C" void craftedDrive1(int16_t robot, const BodyView*, int16_t* action, int16_t* speed, int16_t*) {
    *action = ACTION_DRIVE;
    *speed = robot == 1 ? 1000 : 0;
}
extern "C" void craftedPlace2(int16_t robot, int16_t, int16_t* x, int16_t* y, int16_t* heading) {
    const int16_t xs[] = {300, 500, 500}, ys[] = {160, 120, 780};
    *x = xs[robot - 1];
    *y = ys[robot - 1];
    *heading = robot == 1 ? 90 : 0;
}
extern "C" void craftedStill(int16_t, const BodyView*, int16_t* action, int16_t* speed, int16_t*) {
    *action = ACTION_DRIVE;
    *speed = 0;
}

int craft(const char* out, const char* name1, const char* name2) {
    using namespace tarvo;
    RecordHeader header;
    header.tarvoVersion = "crafted";
    header.program = "tarvo-match";
    header.team1 = {name1, std::string(name1) + ".so", {}};
    header.team2 = {name2, std::string(name2) + ".so", {}};
    header.clock = ClockMode::Match;
    header.seed = 1;
    ContractTeams inner({craftedPlace1, craftedDrive1}, {craftedPlace2, craftedStill});
    MemoryRecordSink memory{header};
    RecordWriter writer(memory);
    World world = makeInitialWorld();
    Readouts quiet;
    const Teams teams = writer.teams(inner);
    Readouts& readouts = writer.readouts(quiet, world);
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, readouts);
    while (world.ticks < 60000) {
        tick(world, teams, readouts);
        writer.ticked(world);
    }
    std::string error;
    if (!writer.finish(world, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::string bytes = encodeRecord(memory.record());
    std::FILE* f = std::fopen(out, "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", out);
        return 1;
    }
    std::printf("score %d %d\n", world.scoreLeftGoal, world.scoreRightGoal);
    return 0;
}

}  // namespace

int momentOf(int64_t tick, const char* in, const char* out) {
    using namespace tarvo;
    Record record;
    std::string error;
    if (!readRecordOrSay(in, record)) return 1;
    World world = makeInitialWorld();
    Readouts nobody;
    RecordPlayer player(record, world, nobody);
    while (world.ticks < tick && player.step() == RecordPlayer::Step::Ticked) {}
    if (world.ticks != tick) {
        std::fprintf(stderr, "%s: no tick %lld\n", in, static_cast<long long>(tick));
        return 1;
    }
    Scenario s = scenarioOf(world);
    if (record.header.clock == ClockMode::Match) s.seed = record.header.seed;
    if (!writeScenarioFile(out, s, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    using namespace tarvo;
    if (argc == 5 && std::string(argv[1]) == "--tamper") return tamper(argv[2], argv[3], argv[4]);
    if (argc == 5 && std::string(argv[1]) == "--scenario-at")
        return momentOf(std::strtoll(argv[2], nullptr, 10), argv[3], argv[4]);
    if (argc == 5 && std::string(argv[1]) == "--craft") return craft(argv[2], argv[3], argv[4]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarvo-web-native-hashes RECORD TICK...\n");
        return 2;
    }
    Record record;
    if (!readRecordOrSay(argv[1], record)) return 1;
    std::vector<int64_t> ticks;
    for (int i = 2; i < argc; ++i) ticks.push_back(std::strtoll(argv[i], nullptr, 10));
    World world = makeInitialWorld();
    Readouts nobody;
    MatchStatsCollector stats;
    RecordPlayer player(record, world, stats.readouts(nobody));
    std::size_t next = 0;
    const auto report = [&] {
        while (next < ticks.size() && ticks[next] == world.ticks)
            std::printf("%" PRId64 " %016" PRIx64 "\n", ticks[next++], worldHash(world));
    };
    report();
    while (player.step() == RecordPlayer::Step::Ticked) {
        stats.ticked(world);
        report();
    }
    if (player.diverged()) {
        std::fprintf(stderr, "%s: the match diverges from its record at tick %lld (%s)\n", argv[1],
                     static_cast<long long>(player.divergedAt()), player.divergence().c_str());
        return 1;
    }
    report();
    std::printf("end %" PRId64 " %016" PRIx64 "\n", world.ticks, worldHash(world));
    std::printf("stats %s\n", statsJson(stats.finish()).c_str());
    return 0;
}
