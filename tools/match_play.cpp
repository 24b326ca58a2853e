/*
 * Plays one match inside the calling process: a single recorder follows the kick-off and the
 * ticks, and its goals and fouls join the final score and clock in the result.
 */
#include "tools/match_play.h"

#include "simulation/referee.h"
#include "simulation/tick.h"
#include "simulation/world.h"
#include "tools/match_recorder.h"

namespace tarvo {

MatchResult playMatch(const Teams& teams, int64_t ticks, bool doKickOff,
                      const std::function<void(int64_t)>& progress) {
    World world = makeInitialWorld();
    MatchRecorder recorder;
    recorder.setTick(0);
    if (doKickOff) {
        kickOff(world, teams, recorder);
    } else {
        world.running = true;  // "para/cont." before the first kick-off
    }
    for (int64_t t = 1; t <= ticks; ++t) {
        // Set before the tick runs, so its events carry this number; 0 stays with the kick-off.
        recorder.setTick(t);
        tick(world, teams, recorder);
        // Reports come at 65536, 131072 and so on; a shorter match gives none.
        if (progress && t % kProgressEveryTicks == 0) progress(t);
    }

    MatchResult result;
    result.scoreLeft = world.scoreLeftGoal;
    result.scoreRight = world.scoreRightGoal;
    result.ticks = ticks;
    result.matchMs = world.matchClock;
    result.goals = recorder.takeGoals();
    result.fouls = recorder.takeFouls();
    return result;
}

}  // namespace tarvo
