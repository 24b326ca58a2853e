/*
 * Copies a world into a Scenario and back, and turns a Scenario into the bytes of a record's
 * header and back. scenarioOf and scenarioWorld carry the same set of fields in opposite
 * directions, and the encoder and decoder must walk that set in the same order and widths. To
 * begin play, scenarioWorld must come before startScenario; restartScenario does both on a world
 * already in use. Decoding ends with checkScenarioStart, so bytes that break the range rules never
 * reach the caller.
 */
#include "record/scenario.h"

#include "record/record_bytes.h"
#include "simulation/referee.h"

namespace tarvo {

// The rules a scenario from anywhere (a file, a record's header) keeps.
bool checkScenarioStart(const Scenario& s, std::string& error) {
    // Both edges count as on the field: x may be 0 or kFieldWidth. Velocities, a robot's heading
    // and its pending turn may hold any int16_t value, so they are not tested.
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        const ScenarioBody& b = s.bodies[i];
        if (b.x < 0 || b.x > kFieldWidth || b.y < 0 || b.y > kFieldHeight || b.accX < 0 || b.accY < 0 ||
            (i == kBall && (b.heading != 0 || b.turnLeft != 0))) {
            error = "body " + std::to_string(i) + " is off the field or out of range";
            return false;
        }
    }
    // Each countdown runs from 1 to its period, so 0 is refused as well. The start is compared as
    // a number because decodeScenarioStart casts it from a raw byte: 5 is Team2AreaFoul, 6 is
    // refused.
    if (s.scoreLeftGoal < 0 || s.scoreRightGoal < 0 || s.matchClock < 0 || s.clockRemainder < 0 ||
        s.clockRemainder > 1999 || s.frictionCountdown < 1 || s.frictionCountdown > 200 ||
        s.readoutCountdown < 1 || s.readoutCountdown > 10 || s.decisionCountdown < 1 ||
        s.decisionCountdown > kDecisionPeriod || static_cast<uint8_t>(s.start) > 5) {
        error = "its score, clock, countdowns or start are out of range";
        return false;
    }
    return true;
}

Scenario scenarioOf(const World& w) {
    Scenario s;
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        const Body& b = w.bodies[i];
        s.bodies[i] = {b.x, b.y, b.heading, b.vx, b.vy, b.turnLeft, b.accX, b.accY};
    }
    s.scoreLeftGoal = w.scoreLeftGoal;
    s.scoreRightGoal = w.scoreRightGoal;
    s.matchClock = w.matchClock;
    s.clockRemainder = w.clockRemainder;
    s.frictionCountdown = w.frictionCountdown;
    s.readoutCountdown = w.readoutCountdown;
    s.decisionCountdown = w.decisionCountdown;
    s.team1Decision = w.team1Decision;
    s.team2Decision = w.team2Decision;
    // PlayOn leaves the copied bodies where they are; another start would move them and lose the
    // moment.
    s.start = ScenarioStart::PlayOn;
    return s;
}

World scenarioWorld(const Scenario& s) {
    // What a Scenario does not carry keeps its initial-world value; only the shared fields are
    // overwritten below.
    World w = makeInitialWorld();
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        const ScenarioBody& from = s.bodies[i];
        Body& b = w.bodies[i];
        b.x = from.x;
        b.y = from.y;
        b.heading = from.heading;
        b.vx = from.vx;
        b.vy = from.vy;
        b.turnLeft = from.turnLeft;
        b.accX = from.accX;
        b.accY = from.accY;
    }
    w.scoreLeftGoal = s.scoreLeftGoal;
    w.scoreRightGoal = s.scoreRightGoal;
    w.matchClock = s.matchClock;
    w.clockRemainder = s.clockRemainder;
    w.frictionCountdown = s.frictionCountdown;
    w.readoutCountdown = s.readoutCountdown;
    w.decisionCountdown = s.decisionCountdown;
    w.team1Decision = s.team1Decision;
    w.team2Decision = s.team2Decision;
    return w;
}

namespace {

// A restart's placements and the ball on its spot.
void placeForScenario(World& world, const Teams& teams, const Scenario& scenario) {
    // PlayOn keeps the bodies as they stand, and KickOff goes through kickOff in startScenario.
    if (scenario.start == ScenarioStart::PlayOn || scenario.start == ScenarioStart::KickOff) return;
    // The enum value itself is passed as the placement code, so ScenarioStart must keep the
    // referee's numbers.
    placeTeams(world, teams, static_cast<int16_t>(scenario.start));
    // The ball's spot for that restart, as the referee puts it.
    Body& ball = world.bodies[kBall];
    ball.x = scenario.start == ScenarioStart::Team1AreaFoul   ? 900
             : scenario.start == ScenarioStart::Team2AreaFoul ? 400
                                                              : 650;
    ball.y = 450;
    ball.vx = ball.vy = 0;
}

}  // namespace

void startScenario(World& world, const Teams& teams, Readouts& out, const Scenario& scenario) {
    if (scenario.start == ScenarioStart::KickOff) {
        kickOff(world, teams, out);
        return;
    }
    placeForScenario(world, teams, scenario);
    world.running = true;
}

void restartScenario(World& world, const Teams& teams, Readouts& out, const Scenario& scenario) {
    // Saved first, as the assignment below replaces the whole world, tick count included.
    const int64_t ticks = world.ticks;
    world = scenarioWorld(scenario);
    world.ticks = ticks;
    out.showScore(world.scoreLeftGoal, world.scoreRightGoal);
    out.redrawMovedBodies(world);
    startScenario(world, teams, out, scenario);
}

// Each value is written at its member's width, so the length is the same for every scenario: 2
// bytes for version and start, 7 bodies of 16, 18 for score, clock and countdowns, 12 for the two
// answers, 144 in all. A field added here needs the same place in decodeScenarioStart.
std::string encodeScenarioStart(const Scenario& s) {
    std::string bytes;
    ByteWriter out(bytes);
    out.u8(static_cast<uint8_t>(kScenarioFormatVersion));
    out.u8(static_cast<uint8_t>(s.start));
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        const ScenarioBody& b = s.bodies[i];
        for (int16_t v : {b.x, b.y, b.heading, b.vx, b.vy, b.turnLeft, b.accX, b.accY}) out.fixed(v);
    }
    out.fixed(s.scoreLeftGoal);
    out.fixed(s.scoreRightGoal);
    out.fixed(s.matchClock);
    out.fixed(s.clockRemainder);
    out.fixed(s.frictionCountdown);
    out.fixed(s.readoutCountdown);
    out.fixed(s.decisionCountdown);
    for (const Decision* d : {&s.team1Decision, &s.team2Decision})
        for (int16_t v : {d->action, d->speed, d->turn}) out.fixed(v);
    return bytes;
}

bool decodeScenarioStart(std::string_view bytes, Scenario& scenario, std::string& error) {
    ByteReader in(bytes);
    Scenario s;
    const uint8_t version = in.u8();
    // A failed read is left to the length test below, so empty input is reported by its length and
    // not as a wrong version.
    if (in.ok() && version != kScenarioFormatVersion) {
        error = "its scenario is of version " + std::to_string(version) + ", not " +
                std::to_string(kScenarioFormatVersion);
        return false;
    }
    s.start = static_cast<ScenarioStart>(in.u8());
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        ScenarioBody& b = s.bodies[i];
        for (int16_t* v : {&b.x, &b.y, &b.heading, &b.vx, &b.vy, &b.turnLeft, &b.accX, &b.accY})
            *v = in.fixed<int16_t>();
    }
    s.scoreLeftGoal = in.fixed<int16_t>();
    s.scoreRightGoal = in.fixed<int16_t>();
    s.matchClock = in.fixed<int32_t>();
    s.clockRemainder = in.fixed<int32_t>();
    s.frictionCountdown = in.fixed<int16_t>();
    s.readoutCountdown = in.fixed<int16_t>();
    s.decisionCountdown = in.fixed<int16_t>();
    for (Decision* d : {&s.team1Decision, &s.team2Decision})
        for (int16_t* v : {&d->action, &d->speed, &d->turn}) *v = in.fixed<int16_t>();
    // Catches a short input as well as bytes left over. The expected length comes from encoding a
    // default Scenario, as it does not depend on the values.
    if (!in.ok() || !in.atEnd()) {
        error =
            "its scenario is not " + std::to_string(encodeScenarioStart(Scenario{}).size()) + " bytes long";
        return false;
    }
    std::string why;
    if (!checkScenarioStart(s, why)) {
        error = "its scenario is malformed: " + why;
        return false;
    }
    // Assigned only after every test, so a failure leaves the caller's scenario as it was. The
    // seed is not in the bytes and comes back empty.
    scenario = s;
    return true;
}

}  // namespace tarvo
