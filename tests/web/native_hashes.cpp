// The native re-play's world hash at given ticks of a record, for the
// browser tests to hold the viewer's against:
//   tarvo-web-native-hashes RECORD TICK...
// prints "TICK HASH" per tick (16 hex digits), then "end TICK HASH" for
// the record's last tick and "stats JSON" with the match statistics of
// the re-play (runner/match_stats.h); a record that cannot be read or diverges prints
// the runner's line on stderr and exits 1.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "record/record.h"
#include "record/replay.h"
#include "runner/match_stats.h"
#include "simulation/world.h"
#include "simulation/world_hash.h"

int main(int argc, char** argv) {
    using namespace tarvo;
    if (argc < 2) {
        std::fprintf(stderr, "usage: tarvo-web-native-hashes RECORD TICK...\n");
        return 2;
    }
    Record record;
    std::string error;
    if (!readRecord(argv[1], record, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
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
