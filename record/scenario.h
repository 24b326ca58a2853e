// A scenario: a moment of a match to start from, instead of the kick-off
// from the initial world. A JSON file (docs/workbench.md) states every
// body's place, heading and velocity, the score and the clock, how play
// starts (as it stands, or by one of the referee's restarts) and optionally
// the seed of the match clock; a moment saved from a match adds what else
// the tick depends on (pending turns, accumulators, countdowns, the last
// answers), so that it plays on exactly as the match it was taken from.
//
// Every front end reads and writes scenarios here (tarvo-match --scenario,
// the desktop, the Python package), and a record of a match played from one
// carries it in its header, so that its re-play starts from it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "simulation/readouts.h"
#include "simulation/teams.h"
#include "simulation/world.h"

namespace tarvo {

constexpr int kScenarioFormatVersion = 1;
// A scenario file is small; anything much larger is not one.
constexpr std::size_t kMaxScenarioFileBytes = 1 << 20;

struct ScenarioBody {
    int16_t x = 0;
    int16_t y = 0;
    int16_t heading = 0;  // the ball's is always 0
    int16_t vx = 0;
    int16_t vy = 0;
    int16_t turnLeft = 0;  // robots only
    int16_t accX = 0;
    int16_t accY = 0;
    bool operator==(const ScenarioBody&) const = default;
};

// How play starts from the scenario's bodies.
enum class ScenarioStart : uint8_t {
    PlayOn = 0,  // the world starts running as it stands
    // One of the referee's restarts first (the teams place their robots,
    // the ball goes to its spot): the values are the PLACE_* codes.
    KickOff = 1,
    AfterLeftGoal = 2,
    AfterRightGoal = 3,
    Team1AreaFoul = 4,
    Team2AreaFoul = 5,
};

struct Scenario {
    BodyTable<ScenarioBody> bodies;  // -3..3 as the world's
    int16_t scoreLeftGoal = 0;
    int16_t scoreRightGoal = 0;
    int32_t matchClock = 0;  // ms
    int32_t clockRemainder = 0;
    int16_t frictionCountdown = 200;
    int16_t readoutCountdown = 10;
    int16_t decisionCountdown = kDecisionPeriod;
    Decision team1Decision;
    Decision team2Decision;
    ScenarioStart start = ScenarioStart::PlayOn;
    // The match clock's seed it asks for (a command line's --seed wins).
    // Not part of the match's start: a record holds its seed on its own.
    std::optional<uint64_t> seed;
    bool operator==(const Scenario&) const = default;
};

// Reads a scenario from its JSON text; `name` (the file, or "scenario")
// starts the one-line error: what is wrong and where ("team1[2].heading").
bool parseScenario(std::string_view json, const std::string& name, Scenario& scenario, std::string& error);
bool readScenarioFile(const std::string& path, Scenario& scenario, std::string& error);
// The JSON text of a scenario, every field written (a file that reads back
// as the same scenario), ending in a newline.
std::string scenarioJson(const Scenario& scenario);
// Writes it to a file (through a temporary beside it); false with a reason.
bool writeScenarioFile(const std::string& path, const Scenario& scenario, std::string& error);

// The moment a world is at, to play on from as it stands.
Scenario scenarioOf(const World& world);
// The world a scenario starts from, before its start: not running, at tick 0.
World scenarioWorld(const Scenario& scenario);
// Puts the world into play as the scenario says, the way the press that
// starts a match would: a restart's placements by `teams` and the ball on
// its spot, then running. KickOff is the core's own kickOff.
void startScenario(World& world, const Teams& teams, Readouts& out, const Scenario& scenario);
// "Iniciar Simulação" in a match from a scenario: the world back to the
// scenario's moment (its tick count going on, the ticks being the match's),
// every body redrawn and the score shown, then startScenario.
void restartScenario(World& world, const Teams& teams, Readouts& out, const Scenario& scenario);

// The start as a record's header keeps it: fixed little-endian fields
// (docs/record-format.md), the seed left out.
std::string encodeScenarioStart(const Scenario& scenario);
bool decodeScenarioStart(std::string_view bytes, Scenario& scenario, std::string& error);

// The ranges every scenario keeps, from a file or a record's header: the
// bodies on the field, countdowns within their periods, a known start.
bool checkScenarioStart(const Scenario& scenario, std::string& error);

// "kickoff", "play_on", ... as the file names the start; null for none.
const char* scenarioStartName(ScenarioStart start);

}  // namespace tarvo
