// The functions the page calls. One record is open at a time; texts come
// back through text() and textLength(), numbers through the state array
// (see state() for its layout, mirrored in web/src/core.ts).
#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "record/scenario.h"
#include "record/viewer_rules.h"
#include "simulation/exact_trig.h"
#include "simulation/world_hash.h"
#include "record/record_drawings.h"
#include "runner/json_text.h"
#include "runner/match_log.h"
#include "web/wasm/web_replay.h"

#define TARVO_EXPORT_AS(name) extern "C" __attribute__((export_name(name)))

// Throws in the page: the match cannot go on (see refuseUntabledArgument).
extern "C" __attribute__((import_module("tarvo"), import_name("refuse"))) void tarvoRefuse(const char* text,
                                                                                           size_t length);

namespace tarvo {

namespace {

std::unique_ptr<WebReplay> replay;
// A scenario file opened instead of a record: its world before its start.
std::unique_ptr<World> scenarioShown;
Scenario openScenario;
std::string inputBytes;
std::string nameBytes;
std::string text;
std::string drawingSummary;  // the open record's drawing layers and timeline marks (describe)
int32_t state[6 + 7 * 6 + 7 * 5 + 6 * 3];

std::string hexHash(uint64_t h) {
    char buffer[17];
    std::snprintf(buffer, sizeof buffer, "%016" PRIx64, h);
    return buffer;
}

std::string quotedList(const std::vector<std::string>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "," : "") + jsonString(list[i]);
    return out + "]";
}

// A frame's named values: [[name, value], ...].
std::string valuesJson(const DebugFrame& f) {
    std::string j = "[";
    for (std::size_t i = 0; i < f.values.size(); ++i)
        j += (i ? ",[" : "[") + jsonString(f.values[i].name) + "," + shortestNumber(f.values[i].value) + "]";
    return j + "]";
}

// A team's frame as the page draws it; a shape is [kind, layer, rgb, x, y,
// x2, y2, radius, label], its layer and label indices into the frame's lists.
std::string frameJson(const DebugFrame& f) {
    std::string j = "{\"tick\":" + std::to_string(f.tick) +
                    ",\"texts\":" + quotedList({f.texts.begin(), f.texts.end()}) +
                    ",\"layers\":" + quotedList(f.layers) + ",\"labels\":" + quotedList(f.labels) +
                    ",\"marks\":" + quotedList(f.marks) + ",\"values\":" + valuesJson(f) + ",\"shapes\":[";
    for (std::size_t i = 0; i < f.shapes.size(); ++i) {
        const DebugShape& s = f.shapes[i];
        j += i ? ",[" : "[";
        const int values[] = {static_cast<int>(s.kind),
                              s.layer,
                              static_cast<int>(s.rgb),
                              s.x,
                              s.y,
                              s.x2,
                              s.y2,
                              s.radius,
                              s.label};
        for (std::size_t k = 0; k < std::size(values); ++k) j += (k ? "," : "") + std::to_string(values[k]);
        j += "]";
    }
    return j + "]}";
}

// What the page needs of the drawings before it shows any: every layer name
// (in name order), each team's (for its switches: two teams' layers of one
// name are two layers), every timeline marker, every named value over the
// match ({"team":T,"name":N,"points":[[tick,value],...]}), frames per team.
std::string summaryJson(const DebugDrawings& drawings) {
    std::set<std::string> layers;
    std::array<std::set<std::string>, 2> teamLayers;
    std::string marks, values;
    for (int team : {1, 2}) {
        std::vector<std::string> names;
        std::vector<std::string> points;
        for (const DebugFrame& f : drawings.frames(team)) {
            layers.insert(f.layers.begin(), f.layers.end());
            teamLayers[static_cast<std::size_t>(team - 1)].insert(f.layers.begin(), f.layers.end());
            for (const std::string& m : f.marks)
                marks += (marks.empty() ? "{\"tick\":" : ",{\"tick\":") + std::to_string(f.tick) +
                         ",\"team\":" + std::to_string(team) + ",\"text\":" + jsonString(m) + "}";
            for (const DebugValue& v : f.values) {
                const auto at = std::find(names.begin(), names.end(), v.name);
                const std::size_t k = static_cast<std::size_t>(at - names.begin());
                if (at == names.end()) {
                    names.push_back(v.name);
                    points.emplace_back();
                }
                points[k] += (points[k].empty() ? "[" : ",[") + std::to_string(f.tick) + "," +
                             shortestNumber(v.value) + "]";
            }
        }
        for (std::size_t k = 0; k < names.size(); ++k)
            values += (values.empty() ? "{\"team\":" : ",{\"team\":") + std::to_string(team) +
                      ",\"name\":" + jsonString(names[k]) + ",\"points\":[" + points[k] + "]}";
    }
    return "{\"layers\":" + quotedList({layers.begin(), layers.end()}) + ",\"team_layers\":[" +
           quotedList({teamLayers[0].begin(), teamLayers[0].end()}) + "," +
           quotedList({teamLayers[1].begin(), teamLayers[1].end()}) + "],\"marks\":[" + marks +
           "],\"values\":[" + values + "],\"frames\":[" + std::to_string(drawings.frames(1).size()) + "," +
           std::to_string(drawings.frames(2).size()) + "]}";
}

// A record whose writer stopped before the end holds no end entry (records
// of the format that can be cut say so themselves).
template <class R>
bool recordComplete(const R& r) {
    if constexpr (requires { r.complete; }) return r.complete;
    return true;
}

}  // namespace

[[noreturn]] void refuseUntabledArgument(const char* what, int a, int b) {
    const std::string message = std::string("the match asks for the trig of ") + what + " (" +
                                std::to_string(a) + ", " + std::to_string(b) +
                                "), which the browser cannot compute exactly as the native program";
    tarvoRefuse(message.data(), message.size());
    __builtin_trap();
}

}  // namespace tarvo

using namespace tarvo;

// A buffer of n bytes for the record's bytes; the page writes them there.
TARVO_EXPORT_AS("inputBuffer") char* tarvoWeb_inputBuffer(size_t n) {
    inputBytes.assign(n, '\0');
    return inputBytes.data();
}

// A buffer of n bytes for the name that stands for the file in messages.
TARVO_EXPORT_AS("nameBuffer") char* tarvoWeb_nameBuffer(size_t n) {
    nameBytes.assign(n, '\0');
    return nameBytes.data();
}

TARVO_EXPORT_AS("text") const char* tarvoWeb_text() { return text.data(); }
TARVO_EXPORT_AS("textLength") size_t tarvoWeb_textLength() { return text.size(); }

// Reads the record in the input buffer, named by the name buffer; 1, or 0
// with the reader's line in text().
TARVO_EXPORT_AS("open") int tarvoWeb_open() {
    scenarioShown.reset();
    replay = std::make_unique<WebReplay>();
    const bool ok = replay->open(inputBytes, nameBytes, text);
    inputBytes.clear();
    inputBytes.shrink_to_fit();
    if (!ok) replay.reset();
    drawingSummary = ok ? summaryJson(replay->drawings()) : std::string();
    return ok ? 1 : 0;
}

// Reads the scenario file in the input buffer, named by the name buffer,
// with the reader every front end uses: 1 with what the page shows of it
// in text() ({"start","seed","score_left","score_right","clock_ms"}), or 0 with the reader's line. The world on show is then the
// scenario's moment before its start.
TARVO_EXPORT_AS("openScenario") int tarvoWeb_openScenario() {
    replay.reset();
    scenarioShown.reset();
    drawingSummary.clear();
    Scenario s;
    const bool ok = parseScenario(inputBytes, nameBytes, s, text);
    inputBytes.clear();
    inputBytes.shrink_to_fit();
    if (!ok) return 0;
    openScenario = s;
    scenarioShown = std::make_unique<World>(scenarioWorld(s));
    text = std::string("{\"start\":") + jsonString(scenarioStartName(s.start)) +
           ",\"seed\":" + (s.seed ? std::to_string(*s.seed) : std::string("null")) +
           ",\"score_left\":" + std::to_string(s.scoreLeftGoal) +
           ",\"score_right\":" + std::to_string(s.scoreRightGoal) +
           ",\"clock_ms\":" + std::to_string(s.matchClock) + "}";
    return 1;
}

// Checks on for at most `ticks` running ticks: 0 going on, 1 every hash
// matched to the end, 2 diverged (the line in text()).
TARVO_EXPORT_AS("check") int tarvoWeb_check(int32_t ticks) {
    const WebReplay::Check c = replay->check(ticks);
    if (c == WebReplay::Check::Diverged) text = replay->failure();
    return static_cast<int>(c);
}

TARVO_EXPORT_AS("checkedTick") double tarvoWeb_checkedTick() {
    return static_cast<double>(replay->checkedTick());
}
TARVO_EXPORT_AS("lastTick") double tarvoWeb_lastTick() { return static_cast<double>(replay->lastTick()); }
TARVO_EXPORT_AS("seek") void tarvoWeb_seek(double tick) { replay->seek(static_cast<int64_t>(tick)); }

// The world on show, into the state array:
//   0 ticks, 1 match clock (ms), 2 goals in the left goal, 3 in the right
//   goal, 4 running, 5 the tick of the last decision cycle (0: none yet); then for bodies -3..3: x, y, heading, vx, vy,
//   turnLeft; then the strategy view for bodies -3..3: heading, x, y, vx,
//   vy; then the answers robots 1..3 of team 1 and of team 2 last gave:
//   action, speed, turn.
TARVO_EXPORT_AS("state") const int32_t* tarvoWeb_state() {
    const World& w = replay ? replay->shown() : *scenarioShown;
    int32_t* s = state;
    *s++ = static_cast<int32_t>(w.ticks);
    *s++ = w.matchClock;
    *s++ = w.scoreLeftGoal;
    *s++ = w.scoreRightGoal;
    *s++ = w.running ? 1 : 0;
    *s++ = replay ? static_cast<int32_t>(std::min<int64_t>(replay->lastCycleTick(), INT32_MAX)) : 0;
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        const Body& b = w.bodies[i];
        for (int v : {b.x, b.y, b.heading, b.vx, b.vy, b.turnLeft}) *s++ = v;
    }
    for (int i = kFirstBody; i <= kLastBody; ++i) {
        const BodyView& v = w.worldView[i];
        for (int x : {v.heading, v.x, v.y, v.vx, v.vy}) *s++ = x;
    }
    // A scenario's answers are each team's last, which its robots' unwritten outputs keep.
    const std::array<Decision, 6> answers =
        replay ? replay->lastAnswers()
               : std::array<Decision, 6>{openScenario.team1Decision, openScenario.team1Decision,
                                         openScenario.team1Decision, openScenario.team2Decision,
                                         openScenario.team2Decision, openScenario.team2Decision};
    for (const Decision& d : answers)
        for (int x : {d.action, d.speed, d.turn}) *s++ = x;
    return state;
}

// worldHash of the world on show (the real one, also at tick 0), in hex.
TARVO_EXPORT_AS("hash") const char* tarvoWeb_hash() {
    text = hexHash(worldHash(replay->world()));
    return text.data();
}

// The moment on show as a scenario file (docs/workbench.md), every field
// written, in the field order the runner's writer uses; the record's seed
// with the match clock.
TARVO_EXPORT_AS("scenario") const char* tarvoWeb_scenario() {
    const Scenario s = scenarioOf(replay->world());
    const RecordHeader& h = replay->record().header;
    const auto body = [](const ScenarioBody& b, bool robot) {
        std::string j = "{\"x\": " + std::to_string(b.x) + ", \"y\": " + std::to_string(b.y);
        if (robot) j += ", \"heading\": " + std::to_string(b.heading);
        j += ", \"vx\": " + std::to_string(b.vx) + ", \"vy\": " + std::to_string(b.vy);
        if (robot) j += ", \"turn_left\": " + std::to_string(b.turnLeft);
        return j + ", \"acc_x\": " + std::to_string(b.accX) + ", \"acc_y\": " + std::to_string(b.accY) + "}";
    };
    const auto answer = [](const Decision& d) {
        return "[" + std::to_string(d.action) + ", " + std::to_string(d.speed) + ", " +
               std::to_string(d.turn) + "]";
    };
    std::string j = "{\n  \"tarvo_scenario\": " + std::to_string(kScenarioFormatVersion) +
                    ",\n  \"start\": \"play_on\",\n";
    if (h.clock == ClockMode::Match) j += "  \"seed\": " + std::to_string(h.seed) + ",\n";
    j += "  \"score\": {\"left\": " + std::to_string(s.scoreLeftGoal) +
         ", \"right\": " + std::to_string(s.scoreRightGoal) +
         "},\n  \"clock_ms\": " + std::to_string(s.matchClock) +
         ",\n  \"ball\": " + body(s.bodies[kBall], false) + ",\n";
    for (int team : {1, 2}) {
        j += "  \"team" + std::to_string(team) + "\": [\n";
        for (int n = 1; n <= 3; ++n)
            j += "    " + body(s.bodies[(team == 1 ? 1 : -1) * n], true) + (n < 3 ? ",\n" : "\n");
        j += "  ],\n";
    }
    j += "  \"exact\": {\"clock_remainder\": " + std::to_string(s.clockRemainder) +
         ", \"friction_countdown\": " + std::to_string(s.frictionCountdown) +
         ", \"readout_countdown\": " + std::to_string(s.readoutCountdown) +
         ", \"decision_countdown\": " + std::to_string(s.decisionCountdown) +
         ", \"team1_answer\": " + answer(s.team1Decision) + ", \"team2_answer\": " + answer(s.team2Decision) +
         "}\n}\n";
    text = j;
    return text.data();
}

// The ball's kept places: pointer and count of int16 values (x, y pairs).
TARVO_EXPORT_AS("ballPath") const int16_t* tarvoWeb_ballPath() { return replay->ballPath().data(); }
TARVO_EXPORT_AS("ballPathLength") size_t tarvoWeb_ballPathLength() { return replay->ballPath().size(); }
// Every body's kept places: pointer and count of int16 values (see WebReplay::bodyPath).
TARVO_EXPORT_AS("bodyPath") const int16_t* tarvoWeb_bodyPath() { return replay->bodyPath().data(); }
TARVO_EXPORT_AS("bodyPathLength") size_t tarvoWeb_bodyPathLength() { return replay->bodyPath().size(); }

// What each team's module drew in the cycle in force at the tick on show,
// as JSON in text(): {"team1": FRAME or null, "team2": ...} (see frameJson).
TARVO_EXPORT_AS("drawings") void tarvoWeb_drawings() {
    const int64_t tick = replay->world().ticks;
    std::string j = "{";
    for (int team : {1, 2}) {
        const DebugFrame* f = replay->drawings().at(team, tick);
        j += (team == 1 ? "\"team1\":" : ",\"team2\":") + (f ? frameJson(*f) : std::string("null"));
    }
    text = j + "}";
}

// The header, the final hash and the events checked so far, as JSON in text().
TARVO_EXPORT_AS("describe") void tarvoWeb_describe() {
    const Record& r = replay->record();
    const RecordHeader& h = r.header;
    std::string j = "{\"format\":" + std::to_string(h.formatVersion) +
                    ",\"tarvo\":" + jsonString(h.tarvoVersion) + ",\"program\":" + jsonString(h.program) +
                    ",\"team1\":" + jsonString(h.team1.name) + ",\"team2\":" + jsonString(h.team2.name) +
                    ",\"team1_file\":" + jsonString(h.team1.file) +
                    ",\"team2_file\":" + jsonString(h.team2.file) + ",\"ticks\":" + std::to_string(h.ticks) +
                    ",\"clock\":" + jsonString(h.clock == ClockMode::Match ? "match" : "wall") +
                    ",\"seed\":" + std::to_string(h.seed) + ",\"match\":" + std::to_string(h.match) +
                    ",\"last_tick\":" + std::to_string(replay->lastTick());
    // The world hash at the record's end, once the check got there (the
    // record's own end entry may hold a seal over it rather than the hash).
    j += ",\"final_hash\":" + (replay->checkState() == WebReplay::Check::Finished
                                   ? jsonString(hexHash(worldHash(replay->checkedWorld())))
                                   : std::string("null"));
    j += std::string(",\"complete\":") + (recordComplete(r) ? "true" : "false");
    j += std::string(",\"drawings_proven\":") + (drawingsUnproven(r) ? "false" : "true");
    j += ",\"forfeit\":";
    std::string forfeit = "null";
    for (const RecordEntry& e : r.entries)
        if (e.kind == EntryKind::Forfeit)
            forfeit = "{\"team\":" + std::to_string(e.team) + ",\"tick\":" + std::to_string(e.tick) +
                      ",\"reason\":" + jsonString(e.reason) + "}";
    j += forfeit + ",\"events\":[";
    bool first = true;
    for (const WebReplay::Event& e : replay->events()) {
        if (!first) j += ",";
        first = false;
        j += "{\"tick\":" + std::to_string(e.tick);
        if (e.goal) {
            j += ",\"kind\":\"goal\",\"goal\":" + jsonString(e.which == Goal::Left ? "left" : "right") +
                 ",\"team\":" + (e.team ? std::to_string(e.team) : "null") +
                 ",\"robot\":" + (e.robot ? std::to_string(e.robot) : "null") +
                 ",\"own_goal\":" + (e.ownGoal ? "true" : "false") + "}";
        } else {
            j += ",\"kind\":\"foul\",\"team\":" + std::to_string(e.team) + "}";
        }
    }
    j += "],\"drawings\":" + drawingSummary;
    j += ",\"stats\":" + (replay->stats() ? statsJson(*replay->stats()) : std::string("null")) + "}";
    text = j;
}

// The rules the page moves and tells by, the desktop's own, as JSON in text().
TARVO_EXPORT_AS("rules") void tarvoWeb_rules() {
    text = "{\"ticks_per_second\":" + std::to_string(kTicksPerSecond) +
           ",\"cycle_ticks\":" + std::to_string(kCycleTicks) +
           ",\"event_lead_ticks\":" + std::to_string(kEventLeadTicks) +
           ",\"notice_ticks\":" + std::to_string(kNoticeTicks) +
           ",\"slowest_speed_log2\":" + std::to_string(kSlowestSpeedLog2) +
           ",\"fastest_speed_log2\":" + std::to_string(kFastestSpeedLog2) + "}";
}

// The match over time (runner/match_log.h), the same rows as tarvo-match
// --replay FILE --log --json, as one JSON array in text(): built from a
// re-play of its own, so only once the check has finished.
// The log holds every text a module drew: past this much of them the page
// leaves it to tarvo-match --log, which streams it, so that the tab stays
// within its bound for the largest record TARVO writes.
constexpr std::size_t kMaxLogDrawingBytes = 16u << 20;

TARVO_EXPORT_AS("log") void tarvoWeb_log() {
    std::size_t drawn = 0;
    for (const RecordEntry& e : replay->record().entries)
        if (e.kind == EntryKind::Drawing) drawn += e.drawing.size();
    if (drawn > kMaxLogDrawingBytes) {
        text = "{\"error\":\"the log of a record holding " + std::to_string(drawn >> 20) +
               " MiB of drawings is more than the page makes: tarvo-match --replay FILE --log lists it\"}";
        return;
    }
    const MatchLog log = buildMatchLog(replay->record());
    std::string j = "[";
    for (const LogRow& row : log.rows) {
        if (j.size() > 1) j += ",";
        j += logRowJson(row);
    }
    text = j + "]";
}
