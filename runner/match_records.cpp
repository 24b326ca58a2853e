/*
 * Puts a record writer between a match and its teams and readouts, readies the folder that records
 * go into, and plays records back into results, JSON and text. On replay, both replayMatch
 * overloads build a player over a fresh initial world and hand it to one shared loop, which steps
 * it until no tick comes and then works out the outcome. A read error or a divergence ends that
 * early, with no result filled in, so callers look at those two before passing an outcome to
 * replayJson or replayText. Those formatters take the header beside the outcome, since the
 * scenario and team names come from it.
 */
#include "runner/match_records.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <filesystem>
#include <system_error>

#include "record/record_drawings.h"
#include "record/replay.h"
#include "simulation/world.h"
#include "runner/match_stats.h"
#include "runner/referee_log.h"

namespace tarvo {

void MatchRecording::begin(const World& world, Teams& teams, Readouts*& out) {
    // Both arguments are replaced in place, so the caller goes on with what the writer returned
    // instead of what it passed in. writer_ is used unchecked here and in starting: the recording
    // must have been given its writer before the match begins.
    teams = writer_->teams(teams);
    out = &writer_->readouts(*out, world);
}

void MatchRecording::starting(const World& world, bool kickOff) {
    // The runner starts a match as the panel would: "Iniciar Simulação", or
    // "para/cont." from the start positions.
    // A match from a scenario starts as "Iniciar Simulação" starts one there.
    writer_->pressed(scenario_ ? Control::ScenarioStart
                     : kickOff ? Control::KickOff
                               : Control::PauseToggle,
                     world);
}

// Folders "out" and "out/" both give "out/match-7.tarvo" for match 7; an empty one gives a name
// relative to the working directory.
std::string recordPath(const std::string& dir, int64_t match) {
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    return path + "match-" + std::to_string(match) + ".tarvo";
}

namespace {

// Two runs into one folder would write the same match-N names: the second
// refuses. The claim is a lock on the folder itself, held by this process
// (and the match processes it forks) until it ends, however it ends; a
// process claims a folder once.
bool claimRecordFolder(const std::string& dir, std::string& error) {
    // Close-on-exec keeps the descriptor out of programs this process executes, which could
    // otherwise hold the claim after it ends. A fork still inherits it, and a child closing its
    // copy does not release the lock while the parent's is open.
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open the record folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    // Non-blocking, so a taken folder is refused at once instead of waited for. The lock belongs
    // to this one open of the folder: a second claim from the same process opens it anew and is
    // refused too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may overwrite errno.
        const int err = errno;
        close(fd);
        error = err == EWOULDBLOCK ? "another run is recording into " + dir +
                                         " (two runs into one folder would mix their records)"
                                   : "cannot claim the record folder " + dir + ": " + std::strerror(err);
        return false;
    }
    return true;  // fd stays open, and the folder claimed, until the process ends
}

}  // namespace

bool prepareRecordFolder(const std::string& dir, std::string& error, bool claim) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A failed lookup also reads as "does not exist"; create_directories then sets ec afresh, and
    // that is the reason reported.
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) {
            error = "cannot create the record folder " + dir + ": " + ec.message();
            return false;
        }
    }
    if (!fs::is_directory(dir, ec)) {
        error = "the record folder " + dir + " exists and is not a folder";
        return false;
    }
    // Creating a file in a folder takes both write and search permission on it.
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        error = "cannot write in the record folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    // The claim comes last because it opens the folder, which must exist by then. Without `claim`,
    // nothing stops another run from using the same folder.
    return !claim || claimRecordFolder(dir, error);
}

namespace {

// `make` is called once, after the world and the readouts exist, since the player is built on
// them. The player it returns by reference must stay alive until this function returns; `ticked`
// may be empty.
ReplayOutcome replayThrough(const RecordHeader& header,
                            const std::function<RecordPlayer&(Readouts&, World&)>& make,
                            const std::function<void(const World&)>& ticked, bool withStats) {
    World world = makeInitialWorld();
    RefereeLog referee;
    MatchStatsCollector stats;
    // With statistics, the collector's readouts are set around the referee log, which
    // collectResult reads in either case.
    RecordPlayer& player = make(withStats ? stats.readouts(referee) : referee, world);
    referee.setTick(0);
    // Presses at a tick come before the next tick runs: their events (none
    // today: a kick-off scores nothing) belong to the ticks played so far.
    for (;;) {
        // Set before the step, so events carry the number of the tick about to run: with 0 ticks
        // played, the first tick's are logged at 1.
        referee.setTick(world.ticks + 1);
        const RecordPlayer::Step step = player.step();
        if (step != RecordPlayer::Step::Ticked) break;
        if (withStats) stats.ticked(world);
        if (ticked) ticked(world);
    }
    ReplayOutcome outcome;
    // The loop stops the same way for a record's end, a read error and a divergence, so the player
    // is asked which it was.
    if (!player.readError().empty()) {
        outcome.readError = player.readError();
        return outcome;
    }
    if (player.diverged()) {
        outcome.diverged = true;
        outcome.divergedAt = player.divergedAt();
        outcome.divergence = player.divergence();
        return outcome;
    }
    // The same result as the recorded match's: the teams of the player stand
    // as the recorded ones ended (forfeit, overruns).
    outcome.complete = player.complete();
    outcome.endsAt = world.ticks;
    MatchResult& result = outcome.result;
    result.forfeit = forfeitOf(player.teams(), world.ticks);
    collectResult(world, world.ticks, referee, player.teams(), result);
    result.clock = header.clock;
    result.seed = header.clock == ClockMode::Match ? header.seed : 0;
    if (withStats) result.stats = stats.finish();
    // What the modules drew, as the recorded match counted it.
    const std::array<DebugCounts, 2> drew = player.drawingCounts();
    // Left unset when neither team drew anything; if one did, both teams' counts go in.
    if (drew[0] != DebugCounts{} || drew[1] != DebugCounts{}) result.debug = drew;
    // With nothing drawn there is nothing to prove, so this counts as proven. It reads
    // result.debug and must stay after the line that sets it.
    outcome.drawingsProven = player.drawingsProven() || !result.debug;
    outcome.drawingsLeftOut = player.drawingsLeftOut();
    outcome.moduleChanges = player.moduleChanges();
    return outcome;
}

}  // namespace

ReplayOutcome replayMatch(const Record& record, const std::function<void(const World&)>& ticked,
                          bool withStats) {
    // Owned here because the lambda returns only a reference. It is destroyed after
    // replayThrough's world and readouts are gone, so the player's destructor must not touch them.
    std::unique_ptr<RecordPlayer> player;
    return replayThrough(
        record.header,
        [&](Readouts& out, World& world) -> RecordPlayer& {
            player = std::make_unique<RecordPlayer>(record, world, out);
            return *player;
        },
        ticked, withStats);
}

ReplayOutcome replayMatch(RecordStream& stream, const std::function<void(const World&)>& ticked,
                          bool withStats) {
    std::unique_ptr<RecordPlayer> player;
    return replayThrough(
        stream.header(),
        [&](Readouts& out, World& world) -> RecordPlayer& {
            player = std::make_unique<RecordPlayer>(stream, world, out);
            return *player;
        },
        ticked, withStats);
}

std::string replayJson(const RecordHeader& header, const ReplayOutcome& outcome) {
    std::string json = matchJson(header.match, outcome.result);
    // The other members are added only when they have something to tell: a complete record with no
    // scenario, reloads or drawing remarks gains just this one.
    std::string extra = ",\"replayed\":true";
    if (header.scenario)
        extra += std::string(",\"scenario\":\"") + scenarioStartName(header.scenario->start) + "\"";
    if (!outcome.complete) extra += ",\"complete\":false,\"ends_at\":" + std::to_string(outcome.endsAt);
    if (!outcome.drawingsProven) extra += ",\"drawings_proven\":false";
    if (!outcome.moduleChanges.empty()) {
        extra += ",\"reloads\":[";
        for (std::size_t i = 0; i < outcome.moduleChanges.size(); ++i) {
            const RecordEntry& e = outcome.moduleChanges[i];
            extra += std::string(i ? "," : "") + "{\"tick\":" + std::to_string(e.tick) +
                     ",\"team\":" + std::to_string(e.team) + ",\"sha256\":\"" +
                     hexDigest(moduleOf(e).sha256) + "\"}";
        }
        extra += "]";
    }
    if (outcome.drawingsLeftOut != std::array<int64_t, 2>{0, 0})
        extra += ",\"drawings_left_out\":[" + std::to_string(outcome.drawingsLeftOut[0]) + "," +
                 std::to_string(outcome.drawingsLeftOut[1]) + "]";
    // Goes in before the closing brace, so matchJson must end in that brace, with no newline after
    // it, and hold at least one member for the leading comma: {"a":1} becomes
    // {"a":1,"replayed":true}.
    json.insert(json.size() - 1, extra);
    return json;
}

std::string replayText(const RecordHeader& header, const ReplayOutcome& outcome) {
    const TeamLabels labels{header.team1.name, header.team2.name};
    // The lines below are appended directly, each with its own newline at the end, so matchText's
    // text has to end with one as well.
    std::string text = matchText(outcome.result, labels);
    if (header.scenario)
        text += std::string("started from a scenario (") + scenarioStartName(header.scenario->start) + ")\n";
    if (!outcome.complete) text += "incomplete record: ends at tick " + std::to_string(outcome.endsAt) + "\n";
    if (!outcome.drawingsProven) text += unprovenDrawingsLine(header) + "\n";
    for (const RecordEntry& e : outcome.moduleChanges)
        text += "team " + std::to_string(e.team) + "'s module reloaded at tick " + std::to_string(e.tick) +
                ": " + moduleOf(e).file + " sha256 " + hexDigest(moduleOf(e).sha256) + "\n";
    if (outcome.drawingsLeftOut != std::array<int64_t, 2>{0, 0})
        text += "drawings left out of the record (it held all a record may): team 1 " +
                std::to_string(outcome.drawingsLeftOut[0]) + ", team 2 " +
                std::to_string(outcome.drawingsLeftOut[1]) + "\n";
    return text;
}

// Gives one JSON object without a newline; separating the lines is left to the caller.
std::string traceLine(const World& world) {
    std::string line = "{\"tick\":" + std::to_string(world.ticks) +
                       ",\"match_ms\":" + std::to_string(world.matchClock) +
                       ",\"score_left\":" + std::to_string(world.scoreLeftGoal) +
                       ",\"score_right\":" + std::to_string(world.scoreRightGoal) + ",\"bodies\":[";
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        const Body& b = world.bodies[i];
        // Compared with kFirstBody, not 0, because `i` is the index into world.bodies, and that
        // same index is written as "body".
        if (i > kFirstBody) line += ',';
        line += "{\"body\":" + std::to_string(i) + ",\"x\":" + std::to_string(b.x) +
                ",\"y\":" + std::to_string(b.y) + ",\"heading\":" + std::to_string(b.heading) +
                ",\"vx\":" + std::to_string(b.vx) + ",\"vy\":" + std::to_string(b.vy) + "}";
    }
    return line + "]}";
}

}  // namespace tarvo
