/*
 * Checks a strategy module's file against what a match asks of it and reports subject by subject.
 * checkContract first looks up the two entry points in the file's bytes, then has playPass run the
 * same fixed calls three times in fresh hosts: twice from different prefilled outputs, and once
 * more after a wait. LoggingTeam sits in front of the hosts and fills one SideLog per side, from
 * which the judge functions work afterwards. They tell which kind or view a record belongs to by
 * its position alone, so the call order in playCalls and the judges' indices must change together.
 */
#include "runner/contract_check.h"

#include <elf.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include "isolation/isolated_team.h"
#include "isolation/terminal_text.h"
#include "loader/clocked_team.h"
#include "loader/match_clock.h"
#include "simulation/decisions.h"
#include "simulation/exact_trig.h"
#include "simulation/readouts.h"
#include "simulation/world.h"

namespace tarvo {

namespace {

// ---- the entry points in the file's symbol table ----

template <class T>
bool readAt(const std::string& bytes, uint64_t offset, T& value) {
    // The offset is tested first because the subtraction is unsigned and would wrap for an offset
    // past the end. With 100 bytes and offset 98 only two are left, so an 8-byte value is refused.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return false;
    // Copied instead of read through a cast pointer, since an offset taken from the file need not
    // be aligned for T.
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return true;
}

// The largest module file the check reads whole.
constexpr std::streamsize kLargestModuleBytes = 512ll << 20;

std::optional<std::string> readFile(const std::string& path, std::string& why) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    char buffer[1 << 16];
    // The last chunk is usually short: read() then reports failure, but gcount() still tells how
    // many bytes came, and they are kept. 70000 bytes arrive as 65536 and then 4464. An empty file
    // gives an empty string, not nullopt, and elfExportKind turns it down.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Tested as the chunks arrive, so reading stops at most one 64 KiB chunk past the limit. A
        // file of exactly 512 MiB still passes.
        if (static_cast<std::streamsize>(bytes.size()) > kLargestModuleBytes) {
            why = path + " is larger than a strategy module can sensibly be (512 MiB)";
            return std::nullopt;
        }
    }
    return bytes;
}

// ---- the calls ----

// The outputs a pass starts each call from. Two passes start from different
// ones: an output the module writes comes out the same in both, one it
// leaves comes out as it went in.
struct Prefill {
    Placement place;
    Decision previous;
};
// The two rows must differ in every field, or an output left alone would look the same in both
// passes. A module that skips the first placement field hands back -1111 in one pass and -4444 in
// the other. The negative coordinates also lie outside the field, so they cannot be mistaken for a
// legal placement.
constexpr Prefill kPrefills[2] = {{{-1111, -2222, -3333}, {7, 12345, -12345}},
                                  {{-4444, -5555, -6666}, {9, -23456, 23456}}};

// One body of a boundary view.
struct BodySpot {
    // Also used for the ball's velocities below, where x and y stand for vx and vy.
    int16_t x, y;
};

// Robots against the walls and in the corners, and one in the open.
constexpr BodySpot kRobotSpots[] = {{37, 37},    {1263, 37},  {37, 863},  {1263, 863}, {37, 450},
                                    {1263, 450}, {650, 37},   {650, 863}, {112, 450},  {1188, 450},
                                    {300, 700},  {1000, 200}, {650, 450}};
// The ball in the corners, at the goal mouths, at the centre spot.
constexpr BodySpot kBallSpots[] = {{21, 21},  {1279, 21},  {21, 879}, {1279, 879},
                                   {21, 450}, {1279, 450}, {650, 450}};
// At rest and at the highest speed a kick can give, along each axis and both.
constexpr int16_t kTop = static_cast<int16_t>(kMaxBallComponent);
constexpr BodySpot kBallVelocities[] = {{0, 0},
                                        {kTop, 0},
                                        {static_cast<int16_t>(-kTop), 0},
                                        {0, kTop},
                                        {0, static_cast<int16_t>(-kTop)},
                                        {kTop, kTop},
                                        {static_cast<int16_t>(-kTop), static_cast<int16_t>(-kTop)}};
// Stored headings at every boundary of the view's reduction, and the extremes.
constexpr int16_t kHeadings[] = {-32768, -720, -361, -360, -359, -1,  0,   1,   89,  90,  91,   179,
                                 180,    181,  269,  270,  271,  359, 360, 361, 719, 720, 32767};
// Three rounds of the 23 headings, 69 views. As 23 and 3 share no factor, each robot meets each
// heading once with each of the three driving speeds that boundaryView picks by v % 3. Adding a
// heading that makes the count a multiple of 3 would lose that pairing.
constexpr int kViews = 3 * static_cast<int>(std::size(kHeadings));

// Builds view v from v alone, with nothing random and nothing kept. The passes rely on this to ask
// the same questions, and describeView relies on it to rebuild a view for a report.
World boundaryView(int v) {
    World w;
    initWorld(w);
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        if (i == kBall) continue;
        const int r = i + 3;  // 0..6
        Body& b = w.bodies[i];
        // The step of 5 keeps the robots apart: for v = 0 the six robots take spots 0, 5, 10, 7,
        // 12 and 4 of the 13, so no two share one. Check this again when the number of spots
        // changes.
        const BodySpot& spot = kRobotSpots[static_cast<std::size_t>(v + 5 * r) % std::size(kRobotSpots)];
        b.x = spot.x;
        b.y = spot.y;
        // With 23 headings the step of 7 gives the six robots six different ones in a view, for v
        // = 0 those at 0, 7, 14, 5, 12 and 19.
        b.heading = kHeadings[static_cast<std::size_t>(v + 7 * r) % std::size(kHeadings)];
        // Every third view has robots driving at the 16-bit limits.
        b.vx = v % 3 == 1 ? int16_t{32767} : v % 3 == 2 ? int16_t{-32768} : int16_t{0};
        b.vy = b.vx;
    }
    Body& ball = w.bodies[kBall];
    const BodySpot& at = kBallSpots[static_cast<std::size_t>(v) % std::size(kBallSpots)];
    // Half the pace of the spots, so that spot and velocity do not move in step: views 0 and 7
    // both have the ball at (21, 21), first at rest and then with the velocity at index 3.
    const BodySpot& moving = kBallVelocities[static_cast<std::size_t>(v / 2) % std::size(kBallVelocities)];
    ball.x = at.x;
    ball.y = at.y;
    ball.vx = moving.x;
    ball.vy = moving.y;
    // Each view at its own time of day on the match clock.
    w.matchClock = 997 * v;
    w.ticks = 200 * v;
    w.running = true;
    return w;
}

// A view as its author would look for it: the ball, and the robot asked
// first (robot 1 of the side, s 0 for team 1, 1 for team 2).
std::string describeView(int v, int s) {
    // Rebuilt from the index, so the logs need not hold the worlds. The printed number is one
    // higher than the index: v = 0 reads "view 1".
    const World w = boundaryView(v);
    const Body& ball = w.bodies[kBall];
    const Body& robot = w.bodies[s == 0 ? 1 : -1];
    std::ostringstream text;
    text << "view " << v + 1 << " (ball at (" << ball.x << ", " << ball.y << ") moving (" << ball.vx << ", "
         << ball.vy << "); its robot 1 at (" << robot.x << ", " << robot.y << ") heading " << robot.heading
         << ")";
    return text.str();
}

// What one side answered in one pass: placements for kinds 1..5, then the
// answer triples for every boundary view.
struct SideLog {
    // Entry k belongs to kind k + 1. The lists stop where the module failed, so two passes can
    // differ in length and the judges have to allow for that.
    std::vector<TeamPlacements> placements;
    std::vector<TeamAnswers> answers;
    std::vector<int64_t> callNs;  // wall time of each call, round trip included
    std::string failure;          // the host's word when the module failed
    // An index into callNs, which counts placements and decisions together: 0 to 4 are the five
    // kinds, 5 is the first view.
    int failedAtCall = -1;        // the call it failed at
    // Filled in by playCalls from the host's own count once the calls are over, not by
    // LoggingTeam.
    int64_t overruns = 0;
};

// Hands every call on and keeps what came back.
class LoggingTeam : public ForwardingTeam {
public:
    LoggingTeam(Team* inner, SideLog& log) : ForwardingTeam(inner), log_(log) {}
    void place(const World& world, int16_t kind, TeamPlacements& robots) override {
        const auto t0 = std::chrono::steady_clock::now();
        inner_->place(world, kind, robots);
        note(t0);
        log_.placements.push_back(robots);
    }
    // A host starts on a decision when it is said to be due: the call's time
    // runs from there.
    void decisionDue(const World& world, const Decision& previous) override {
        due_ = std::chrono::steady_clock::now();
        dueSaid_ = true;
        inner_->decisionDue(world, previous);
    }
    void decide(const World& world, const Decision& previous, TeamAnswers& answers) override {
        // Without a decisionDue before it, the time runs from here. The flag is cleared at once,
        // so that a later call cannot be timed from an old start.
        const auto t0 = dueSaid_ ? due_ : std::chrono::steady_clock::now();
        dueSaid_ = false;
        inner_->decide(world, previous, answers);
        note(t0);
        log_.answers.push_back(answers);
    }

private:
    void note(std::chrono::steady_clock::time_point t0) {
        // The time is stored before the failure is looked at, because the index of the failing
        // call is taken from the list's new length.
        log_.callNs.push_back(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                .count());
        // Only the first failure is kept. A failed call still gets its answers logged by the
        // caller, which is why checkContract reports crashes before it judges any answers.
        if (inner_->failed() && log_.failure.empty()) {
            log_.failure = inner_->failure();
            log_.failedAtCall = static_cast<int>(log_.callNs.size()) - 1;
        }
    }
    SideLog& log_;
    std::chrono::steady_clock::time_point due_;
    bool dueSaid_ = false;
};

// One pass: fresh hosts for both sides (the module meets itself), every
// placement kind, then every boundary view, each side's calls on the match
// clock of the view.
struct Pass {
    SideLog side[2];
    std::string loadError;
    std::string printed;  // what the module printed, as the hosts passed it on
};

// Collects what is written to stderr while it lives: the hosts pass on what
// a module prints there, headed with its team.
class StderrCapture {
public:
    StderrCapture() {
        // What the process had buffered earlier goes to the real stderr before descriptor 2 is
        // turned round. The redirection holds for the whole process, so anything written to stderr
        // meanwhile is collected too.
        std::fflush(stderr);
        // A file in memory takes a flood without a reader, where a pipe would fill up and block
        // the writer.
        fd_ = memfd_create("tarvo-check-output", MFD_CLOEXEC);
        saved_ = dup(2);
        if (fd_ >= 0 && saved_ >= 0) dup2(fd_, 2);
    }
    ~StderrCapture() { finish(); }
    std::string finish() {
        std::string text;
        // Makes a second call harmless: playPass calls finish() itself to get the text, and the
        // destructor then finds nothing to restore.
        if (saved_ < 0) return text;
        // Flushed while descriptor 2 still points at the memory file. After the dup2 below,
        // buffered words would go to the real stderr and be missing from the text.
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        if (fd_ < 0) return text;
        const off_t size = lseek(fd_, 0, SEEK_END);
        if (size > 0) {
            text.resize(static_cast<std::size_t>(size));
            // Read from offset 0 explicitly, as the file position stands at the end after the
            // writes and the lseek. A short read gives no text at all rather than a part of it.
            if (pread(fd_, text.data(), text.size(), 0) != size) text.clear();
        }
        close(fd_);
        fd_ = -1;
        return text;
    }

private:
    int fd_ = -1;
    int saved_ = -1;
};

void playCalls(const ContractCheck& check, const Prefill& prefill, Pass& pass) {
    IsolationSettings settings;
    settings.budgetMs = check.budgetMs;
    settings.hardLimitMs = check.hardLimitMs;
    settings.hostPath = check.hostPath;
    settings.cpuSeconds = 60;
    settings.overrunPercent = 100;  // every call is judged on its own here
    settings.wallFactor = 0;
    // Room to count a flood past what a match passes on.
    settings.stderrCapBytes = 1 << 20;
    IsolatedTeam one(1, check.modulePath, settings);
    IsolatedTeam two(2, check.modulePath, settings);
    one.watchAlongside(two);
    one.awaitReady();
    two.awaitReady();
    // A refused module leaves both logs empty, so the caller has to look at loadError before it
    // reads anything into them. If both sides are refused, team 1's reason is the one kept.
    if (one.loadRefused() || two.loadRefused()) {
        pass.loadError = one.loadRefused() ? one.loadError() : two.loadError();
        return;
    }
    LoggingTeam logged1(&one, pass.side[0]);
    LoggingTeam logged2(&two, pass.side[1]);
    // Any start will do, as long as every pass uses the same one.
    ClockedTeams clocked({&logged1, &logged2}, matchStartTimeOfDay(1, 1));
    Team* teams[2] = {clocked.teams.team1, clocked.teams.team2};

    World world;
    initWorld(world);
    world.running = true;
    // The kinds must run upwards from the first without a gap, for the judges take entry k as kind
    // k + 1. The clock moves with the kind, 1000 to 5000, the same in all passes.
    for (int16_t kind = PLACE_KICKOFF; kind <= PLACE_TEAM2_AREA_FOUL; ++kind) {
        world.matchClock = 1000 * kind;
        for (Team* team : teams) {
            if (team->failed()) continue;
            TeamPlacements robots;
            // Refilled before each call. Otherwise an output left unwritten would hold the
            // previous answer instead of the value the judges look for.
            robots.fill(prefill.place);
            team->place(world, kind, robots);
        }
    }
    Readouts nobody;
    for (int v = 0; v < kViews; ++v) {
        // One side at a time, so that each call's time is its own.
        for (int s = 0; s < 2; ++s) {
            // A side that failed is not asked again, so its log ends with the failing call while
            // the other side plays on.
            if (teams[s]->failed()) continue;
            World w = boundaryView(v);
            // Sets the countdown so that the single cycle below asks for a decision. Entry c of
            // the answers is read as view c, so a view must give exactly one answer.
            w.decisionCountdown = 1;
            w.team1Decision = prefill.previous;
            w.team2Decision = prefill.previous;
            // The empty slot leaves the other side out of this cycle. The world is a fresh copy
            // for each side, so nothing the first side's cycle changes can reach the second.
            runDecisionCycle(w, s == 0 ? Teams{teams[0], nullptr} : Teams{nullptr, teams[1]}, nobody);
        }
    }
    pass.side[0].overruns = one.overruns();
    pass.side[1].overruns = two.overruns();
}

Pass playPass(const ContractCheck& check, const Prefill& prefill) {
    Pass pass;
    StderrCapture capture;
    // The hosts end before the capture does, so that their last words are in it.
    playCalls(check, prefill, pass);
    pass.printed = capture.finish();
    return pass;
}

// ---- judging ----

struct Verdict {
    // Goes false only through broken(), so a failed verdict has at least one problem. line()
    // counts on that when it takes the first.
    bool ok = true;
    std::vector<std::string> problems;
    void broken(std::string what) {
        ok = false;
        problems.push_back(std::move(what));
    }
};

void line(std::ostream& out, const char* subject, const Verdict& v, const std::string& fine) {
    out << "  " << subject;
    // Pads the subject to 15 columns, 17 with the indent, which is also the indent of the "and"
    // lines below. The "loading" line in checkContract is spaced by hand to match.
    for (std::size_t n = std::strlen(subject); n < 15; ++n) out << ' ';
    if (v.ok) {
        out << "ok: " << fine << '\n';
        return;
    }
    out << "FAILS: " << v.problems.front() << '\n';
    // At most four problems are spelled out and the rest counted: with nine, the first, three
    // "and" lines, then "and 5 more".
    const std::size_t shown = std::min<std::size_t>(v.problems.size(), 4);
    for (std::size_t i = 1; i < shown; ++i) out << "                 and " << v.problems[i] << '\n';
    if (v.problems.size() > shown) out << "                 and " << v.problems.size() - shown << " more\n";
}

const char* sideName(int s) { return s == 0 ? "as team 1" : "as team 2"; }

bool inArea(const Placement& p) {
    // The bounds are drawn in by kRobotSize and are strict, so a robot whose centre lies exactly
    // on one of them is not counted as inside.
    const bool rows = 200 + kRobotSize < p.y && p.y < 700 - kRobotSize;
    return rows && (p.x < 150 - kRobotSize || p.x > 1150 + kRobotSize);
}
bool sameArea(const Placement& a, const Placement& b) {
    // Once both are known to be in an area, the side of the middle line x = 650 is enough to tell
    // which one.
    return inArea(a) && inArea(b) && (a.x < 650) == (b.x < 650);
}

Verdict judgePlacements(const Pass (&passes)[2]) {
    Verdict v;
    for (int s = 0; s < 2; ++s) {
        const auto& a = passes[0].side[s].placements;
        const auto& b = passes[1].side[s].placements;
        // Runs to the shorter log, as there is nothing to compare past a call that only one pass
        // reached.
        for (std::size_t k = 0; k < a.size() && k < b.size(); ++k) {
            const int kind = static_cast<int>(k) + 1;
            for (std::size_t n = 0; n < 3; ++n) {
                const std::string who = std::string(sideName(s)) + ", kind " + std::to_string(kind) +
                                        ", robot " + std::to_string(n + 1);
                const Placement& p = a[k][n];
                const Placement& q = b[k][n];
                // A field counts as unwritten only if both passes hand back their own prefill.
                // Matching in one pass could be the module's real answer. Only the first such
                // field is named, in the order x, y, heading.
                const char* left =
                    p.x == kPrefills[0].place.x && q.x == kPrefills[1].place.x   ? "x"
                    : p.y == kPrefills[0].place.y && q.y == kPrefills[1].place.y ? "y"
                    : p.heading == kPrefills[0].place.heading && q.heading == kPrefills[1].place.heading
                        ? "heading"
                        : nullptr;
                if (left != nullptr) {
                    v.broken(who + ": the placement leaves " + left + " unwritten");
                } else if (!(p == q)) {
                    // Reached when the passes differ but no field kept both prefills, for instance
                    // when a module adds to the x it was given. The tests go from the most telling
                    // cause to the least, with one report for each robot.
                    v.broken(who + ": the placement depends on what the outputs held before the call");
                } else if (p.x < 0 || p.x > kFieldWidth || p.y < 0 || p.y > kFieldHeight) {
                    v.broken(who + ": placed at (" + std::to_string(p.x) + ", " + std::to_string(p.y) +
                             "), outside the field");
                }
            }
            // The first pass alone is enough here, since a difference between the passes has been
            // reported above.
            const TeamPlacements& r = a[k];
            if (sameArea(r[0], r[1]) || sameArea(r[0], r[2]) || sameArea(r[1], r[2]))
                v.broken(std::string(sideName(s)) + ", kind " + std::to_string(kind) +
                         ": two robots placed in one goal area, a foul again at every tick");
        }
    }
    return v;
}

Verdict judgeDecisions(const Pass (&passes)[2]) {
    Verdict v;
    for (int s = 0; s < 2; ++s) {
        const auto& a = passes[0].side[s].answers;
        const auto& b = passes[1].side[s].answers;
        for (std::size_t c = 0; c < a.size() && c < b.size(); ++c) {
            for (std::size_t n = 0; n < 3; ++n) {
                const std::string who = std::string(sideName(s)) + ", " +
                                        describeView(static_cast<int>(c), s) + ", robot " +
                                        std::to_string(n + 1);
                const Decision& p = a[c][n];
                const Decision& q = b[c][n];
                // Only the amount that goes with the action is compared. A robot that drives may
                // leave its turn unwritten, and one that turns may leave its speed, without a
                // complaint.
                const bool turn = p.action == ACTION_TURN;
                if (p.action != ACTION_DRIVE && p.action != ACTION_TURN) {
                    // An action that was left alone comes back as the prefill, which differs
                    // between the passes, hence the added words when the two disagree. A wrong
                    // value the module did write is the same in both and is reported without them.
                    v.broken(who + ": action " + std::to_string(p.action) +
                             ", neither 0 (drive) nor 1 (turn)" +
                             (p.action != q.action ? " (it leaves the action unwritten)" : ""));
                } else if (p.action != q.action || (turn ? p.turn != q.turn : p.speed != q.speed)) {
                    v.broken(who +
                             ": the answer depends on what the outputs held before the call (it leaves the " +
                             (p.action != q.action ? "action"
                              : turn               ? "turn"
                                                   : "speed") +
                             " unwritten)");
                }
            }
        }
    }
    return v;
}

Verdict judgeCrashes(const Pass& pass, int64_t& calls) {
    Verdict v;
    calls = 0;
    for (int s = 0; s < 2; ++s) {
        const SideLog& log = pass.side[s];
        calls += static_cast<int64_t>(log.callNs.size());
        if (log.failure.empty()) continue;
        // The kinds are numbered from 1, so the last kind is also the number of placement calls. A
        // failure at call 2 is kind 3; one at call 12 is view index 7, printed as view 8.
        const int placements = PLACE_TEAM2_AREA_FOUL;
        const std::string when = log.failedAtCall < placements
                                     ? "placing for kind " + std::to_string(log.failedAtCall + 1)
                                     : "on " + describeView(log.failedAtCall - placements, s);
        v.broken(std::string(sideName(s)) + ", " + when + ": " + terminalText(log.failure));
    }
    return v;
}

Verdict judgeOutput(const Pass (&passes)[2], const std::string& repeat, std::string& fine) {
    Verdict v;
    // The largest of the three plays counts, so a module that prints a lot in just one of them is
    // still reported. The hosts here are given a cap of 1 MiB, which has to stay above the match's
    // cap, or the excess could not be seen.
    std::size_t most = std::max({passes[0].printed.size(), passes[1].printed.size(), repeat.size()});
    // What a host passes on in a match, for each team; past it a module's
    // words are lost to its author.
    const std::size_t cap = static_cast<std::size_t>(IsolationSettings{}.stderrCapBytes);
    if (most > cap) {
        v.broken("prints " + std::to_string(most) + " bytes in one play of the calls, more than the " +
                 std::to_string(cap / 1024) + " KiB a whole match passes on for a team");
    }
    fine = std::to_string(most) + " bytes printed";
    return v;
}

std::string milliseconds(int64_t ns) {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    // Three decimals below 10 ms and one from there on: 1234567 ns reads "1.235 ms", 12345678 ns
    // reads "12.3 ms".
    s.precision(ns < 10'000'000 ? 3 : 1);
    s << static_cast<double>(ns) / 1e6 << " ms";
    return s.str();
}

Verdict judgeTime(const Pass& pass, int64_t budgetMs, std::string& fine) {
    Verdict v;
    std::vector<int64_t> all;
    int64_t overruns = 0;
    for (const SideLog& log : pass.side) {
        all.insert(all.end(), log.callNs.begin(), log.callNs.end());
        overruns += log.overruns;
    }
    // Without calls there is no median, and back() on an empty list is undefined.
    if (all.empty()) return v;
    std::sort(all.begin(), all.end());
    // For an even number of calls this is the upper of the two middle ones: with all 148 calls
    // made, the 75th smallest.
    const int64_t median = all[all.size() / 2];
    const int64_t worst = all.back();
    fine = "median " + milliseconds(median) + ", worst " + milliseconds(worst) +
           " a call (wall time, the round trip " + "included) against a budget of " +
           std::to_string(budgetMs) + " ms of processor time";
    // The verdict rests on the host's count of processor time alone. The wall times are for the
    // reader: a worst call above the budget does not fail the module by itself, since waiting and
    // the round trip are in it.
    if (overruns > 0)
        v.broken(std::to_string(overruns) + " calls took more than the budget of " +
                 std::to_string(budgetMs) + " ms of processor time (" + fine + ")");
    return v;
}

Verdict judgeClock(const Pass& first, const Pass& repeat, int64_t afterMs) {
    Verdict v;
    for (int s = 0; s < 2; ++s) {
        const SideLog& a = first.side[s];
        // Both passes started from the same prefill, so an output left unwritten comes back alike
        // and is not taken for a change over time.
        const SideLog& b = repeat.side[s];
        std::size_t k = 0;
        while (k < a.placements.size() && k < b.placements.size() && a.placements[k] == b.placements[k]) ++k;
        std::string where;
        // Stopping short of either end means a differing entry or a log that breaks off early;
        // both count as a difference. With k = 2 the report names kind 3.
        if (k < a.placements.size() || k < b.placements.size()) {
            where = "placing for kind " + std::to_string(k + 1);
        } else {
            // The views are searched only when all placements agree, so a side is reported once,
            // at its first difference.
            std::size_t c = 0;
            while (c < a.answers.size() && c < b.answers.size() && a.answers[c] == b.answers[c]) ++c;
            if (c < a.answers.size() || c < b.answers.size())
                where = "on " + describeView(static_cast<int>(c), s);
        }
        if (where.empty()) continue;
        v.broken(std::string(sideName(s)) + ", " + where +
                 ": it answers otherwise when the same calls come again " + std::to_string(afterMs) +
                 " ms later on the same match clock, so it reads the real time (or " +
                 "another source of its own) and a seed cannot play its matches again");
    }
    return v;
}

}  // namespace

// Answers "function" or a phrase saying what is wrong, which checkContract prints as it stands. It
// works on the bytes alone, so no code of the module runs. The name must match the symbol exactly:
// a C++ function without C linkage is stored under its mangled name and comes out as missing.
std::string elfExportKind(const std::string& bytes, const std::string& name) {
    Elf64_Ehdr eh;
    if (!readAt(bytes, 0, eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) return "not an ELF file";
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return "not a 64-bit little-endian library";
    if (eh.e_type != ET_DYN) return "not a shared library";
    // The loop steps by the size of Elf64_Shdr, so a table with entries of another size would be
    // read out of step.
    if (eh.e_shentsize != sizeof(Elf64_Shdr)) return "a library without a readable section table";
    for (uint64_t i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        if (!readAt(bytes, eh.e_shoff + i * sizeof(Elf64_Shdr), sh))
            return "a library with a cut section table";
        if (sh.sh_type != SHT_DYNSYM) continue;
        Elf64_Shdr strings;
        // For a symbol table, sh_link is the index of the section that holds its names. It is
        // checked against the section count before it is used.
        if (sh.sh_link >= eh.e_shnum || !readAt(bytes, eh.e_shoff + sh.sh_link * sizeof(Elf64_Shdr), strings))
            return "a library with a broken symbol table";
        if (sh.sh_entsize != sizeof(Elf64_Sym)) return "a library with a broken symbol table";
        const uint64_t count = sh.sh_size / sizeof(Elf64_Sym);
        for (uint64_t k = 0; k < count; ++k) {
            Elf64_Sym sym;
            if (!readAt(bytes, sh.sh_offset + k * sizeof(Elf64_Sym), sym))
                return "a library with a cut symbol table";
            const uint64_t at = strings.sh_offset + sym.st_name;
            // A name that starts outside its table or outside the file cannot be compared; the
            // entry is passed over and the search goes on.
            if (sym.st_name >= strings.sh_size || at >= bytes.size()) continue;
            // The bytes that may be looked at: up to the end of the string table or of the file,
            // whichever comes first. A table of 100 bytes and a name at 90 leave 10, so a name
            // without its closing zero cannot lead past the end.
            const std::size_t room = static_cast<std::size_t>(
                std::min<uint64_t>(strings.sh_size - sym.st_name, bytes.size() - at));
            const char* text = bytes.data() + at;
            // The length is compared as well as the characters, so a longer symbol that merely
            // begins with the name does not match.
            if (strnlen(text, room) != name.size() || name.compare(0, name.size(), text, name.size()) != 0)
                continue;
            if (sym.st_shndx == SHN_UNDEF) continue;  // what it imports, not what it defines
            const int type = ELF64_ST_TYPE(sym.st_info);
            const int binding = ELF64_ST_BIND(sym.st_info);
            if (binding != STB_GLOBAL && binding != STB_WEAK) return "not exported";
            // An IFUNC symbol is accepted too: the dynamic linker resolves it to a function, so it
            // can be called like any other.
            if (type != STT_FUNC && type != STT_GNU_IFUNC) return "not a function";
            return "function";
        }
        return "missing";
    }
    return "missing (the library has no dynamic symbol table)";
}

int checkContract(const ContractCheck& check, std::ostream& out) {
    std::string why;
    const std::optional<std::string> bytes = readFile(check.modulePath, why);
    if (!bytes) {
        out << "tarvo-match: " << terminalText(why) << '\n';
        return kContractBroken;
    }
    out << "Contract check of " << terminalText(check.modulePath) << '\n';

    // Judged before any host is started: with an entry point missing, the calls would have nothing
    // to test.
    Verdict exports;
    for (const char* name : {"POSICIONA", "ACAOROBO"}) {
        const std::string kind = elfExportKind(*bytes, name);
        if (kind != "function") exports.broken(std::string(name) + ": " + kind);
    }
    line(out, "exports", exports,
         "POSICIONA and ACAOROBO are exported functions (a C symbol carries no argument list: the calls "
         "below test it)");
    if (!exports.ok) {
        out << "fails\n";
        return kContractBroken;
    }

    const Pass passes[2] = {playPass(check, kPrefills[0]), playPass(check, kPrefills[1])};
    // Comes before the judges because they loop over the logs: with empty ones they would find no
    // problem and report success.
    if (!passes[0].loadError.empty()) {
        out << "  loading        FAILS: " << terminalText(passes[0].loadError) << '\n' << "fails\n";
        return kContractBroken;
    }
    // The repeat, in fresh hosts, once enough wall time has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(check.repeatAfterMs));
    // Starts from the first prefill again, as judgeClock compares it with passes[0]. The second
    // pass and the sleep both lie between them, so at least repeatAfterMs has gone by.
    const Pass repeat = playPass(check, kPrefills[0]);

    int64_t calls = 0;
    const Verdict crashes = judgeCrashes(passes[0], calls);
    line(out, "crashes", crashes, "none in " + std::to_string(calls) + " calls");
    std::string printed, timing;
    // Worked out before the crash is acted on, since what a module printed is worth showing in
    // either case. It is printed here after a crash and further down otherwise.
    const Verdict output = judgeOutput(passes, repeat.printed, printed);
    if (!crashes.ok) {
        // What a module answered before it crashed says little of the rest.
        line(out, "output", output, printed);
        out << "fails\n";
        return kContractBroken;
    }
    const Verdict placements = judgePlacements(passes);
    line(out, "placements", placements,
         "every output written for the 5 kinds and 3 robots on each side, inside the field, no two in one "
         "goal area");
    const Verdict decisions = judgeDecisions(passes);
    line(out, "decisions", decisions,
         "an action of 0 or 1 with its amount written on " + std::to_string(kViews) +
             " boundary views on each side (walls, corners, the ball at rest and at top speed, every "
             "heading boundary)");
    line(out, "output", output, printed);
    const Verdict time = judgeTime(passes[0], check.budgetMs, timing);
    line(out, "time per call", time, timing);
    const Verdict clock = judgeClock(passes[0], repeat, check.repeatAfterMs);
    line(out, "clock", clock,
         "the same answers " + std::to_string(check.repeatAfterMs) +
             " ms later on the same match clock: a seed plays its matches again");

    // Exports, loading and crashes are not in this list because a failure there has already
    // returned.
    const bool ok = placements.ok && decisions.ok && output.ok && time.ok && clock.ok;
    out << (ok ? "passes\n" : "fails\n");
    return ok ? kContractPasses : kContractBroken;
}

}  // namespace tarvo
