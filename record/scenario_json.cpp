// Scenario texts: the JSON read strictly (a misspelt field is an error, not
// a default) and written with every field. No exceptions: the browser's
// build reads scenarios with this same code, and it has none.
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <set>

#include "record/scenario.h"
#include "simulation/clock_mode.h"

namespace tarvo {

namespace {

using nlohmann::json;

// The one table for both directions: readScenario looks names up in it, scenarioStartName looks up
// values. A new start needs a row here and a higher limit in checkScenarioStart.
constexpr struct {
    ScenarioStart start;
    const char* name;
} kStarts[] = {
    {ScenarioStart::PlayOn, "play_on"},
    {ScenarioStart::KickOff, "kickoff"},
    {ScenarioStart::AfterLeftGoal, "after_left_goal"},
    {ScenarioStart::AfterRightGoal, "after_right_goal"},
    {ScenarioStart::Team1AreaFoul, "team1_area_foul"},
    {ScenarioStart::Team2AreaFoul, "team2_area_foul"},
};

// The first fault a read met, with the path of the value at fault; every
// step after it does nothing.
struct Reading {
    // Empty means no fault, so a fault's text must never be empty.
    std::string fault;
    bool ok() const { return fault.empty(); }
    // Keeps the first fault and drops later ones, which may only follow from it. Returns false
    // whether or not the text was kept.
    bool fail(std::string what) {
        if (fault.empty()) fault = std::move(what);
        return false;
    }
};

// Reads the members of one JSON object, refusing any it does not know.
class ObjectReader {
public:
    // A value that is not an object sets the fault here, and has() and at() then return early, so
    // callers may go on reading fields without a test of their own.
    ObjectReader(Reading& r, const json& j, std::string path) : r_(r), j_(j), path_(std::move(path)) {
        if (!j_.is_object()) r_.fail(where() + " must be an object");
    }
    bool ok() const { return r_.ok(); }
    // After the last field read: any other is a mistake (a misspelt name).
    void done() {
        // After a fault some fields were never asked for and would wrongly count as unknown.
        if (!ok()) return;
        for (const auto& item : j_.items())
            if (!seen_.count(item.key())) {
                r_.fail("unknown field \"" + item.key() + "\"" + in());
                return;
            }
    }
    bool has(const std::string& key) {
        // Noted even when the member is absent or a fault is set; done() accepts exactly the keys
        // that were asked for here. An optional field must therefore be asked for even if its
        // value is not needed.
        seen_.insert(key);
        return ok() && j_.contains(key);
    }
    // The member, or null (a fault) when it is missing.
    const json* at(const std::string& key) {
        if (!ok()) return nullptr;
        if (!has(key)) {
            r_.fail("\"" + key + "\" is missing" + in());
            return nullptr;
        }
        // Points into the parsed document, so it is valid only as long as that document lives.
        return &j_.at(key);
    }
    std::string path(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
    // A whole number low..high; `fallback` when absent (nullopt: required).
    template <class T>
    T number(const std::string& key, int64_t low, int64_t high, std::optional<T> fallback = std::nullopt) {
        // After a fault has() is false, so an optional number gives its fallback without being
        // read.
        if (fallback && !has(key)) return *fallback;
        const json* v = at(key);
        return v ? wholeNumber<T>(r_, *v, path(key), low, high) : T{};
    }
    template <class T>
    static T wholeNumber(Reading& r, const json& v, const std::string& where, int64_t low, int64_t high) {
        // Static and given its own path, so that readAnswer can use it for array elements, which
        // have no key.
        if (!r.ok()) return T{};
        // A number written with a fraction is refused even when it is whole: 3.0 is a float to the
        // parser, 3 is an integer.
        if (!v.is_number_integer()) {
            r.fail(where + " must be a whole number, not " + std::string(v.type_name()) + " " + v.dump());
            return T{};
        }
        // Values above the int64_t range are stored unsigned and would turn negative if read as
        // signed. With high 200, 18446744073709551615 would become -1, so it is compared unsigned
        // first and refused. A negative value skips that test, as it would look huge there: -5
        // with low -32768 passes. The bound high must not be negative, since it is cast to
        // unsigned.
        const bool negative = !v.is_number_unsigned() && v.get<int64_t>() < 0;
        const bool above = !negative && v.get<uint64_t>() > static_cast<uint64_t>(high);
        if (above || v.get<int64_t>() < low || v.get<int64_t>() > high) {
            r.fail(where + " is " + v.dump() + ", not in " + std::to_string(low) + ".." +
                   std::to_string(high));
            return T{};
        }
        return static_cast<T>(v.get<int64_t>());
    }

private:
    std::string where() const { return path_.empty() ? "the scenario" : path_; }
    std::string in() const { return path_.empty() ? "" : " in " + path_; }
    Reading& r_;
    // A reference, not a copy: the JSON value must outlive the reader.
    const json& j_;
    std::string path_;
    std::set<std::string> seen_;
};

constexpr int64_t kI16Min = std::numeric_limits<int16_t>::min();
constexpr int64_t kI16Max = std::numeric_limits<int16_t>::max();

// Place is required, and so is a robot's heading; the rest defaults to 0. For the ball, heading
// and turn_left are never asked for, so done() refuses them as unknown fields, even with the value
// 0.
ScenarioBody readBody(Reading& r, const json& j, const std::string& path, bool robot) {
    ObjectReader in(r, j, path);
    ScenarioBody b;
    b.x = in.number<int16_t>("x", 0, kFieldWidth);
    b.y = in.number<int16_t>("y", 0, kFieldHeight);
    if (robot) {
        b.heading = in.number<int16_t>("heading", kI16Min, kI16Max);
        b.turnLeft = in.number<int16_t>("turn_left", kI16Min, kI16Max, int16_t{0});
    }
    b.vx = in.number<int16_t>("vx", kI16Min, kI16Max, int16_t{0});
    b.vy = in.number<int16_t>("vy", kI16Min, kI16Max, int16_t{0});
    b.accX = in.number<int16_t>("acc_x", 0, kI16Max, int16_t{0});
    b.accY = in.number<int16_t>("acc_y", 0, kI16Max, int16_t{0});
    in.done();
    return b;
}

// A null pointer means that at() has already set a fault, so an empty answer is returned without
// adding one.
Decision readAnswer(Reading& r, const json* j, const std::string& path) {
    if (j == nullptr || !r.ok()) return {};
    if (!j->is_array() || j->size() != 3) {
        r.fail(path + " must be [action, speed, turn]");
        return {};
    }
    // Elements of a braced list are evaluated left to right, so the fault reported is that of the
    // first bad element.
    return {ObjectReader::wholeNumber<int16_t>(r, (*j)[0], path + "[0]", kI16Min, kI16Max),
            ObjectReader::wholeNumber<int16_t>(r, (*j)[1], path + "[1]", kI16Min, kI16Max),
            ObjectReader::wholeNumber<int16_t>(r, (*j)[2], path + "[2]", kI16Min, kI16Max)};
}

void readScenario(Reading& r, const json& j, Scenario& s) {
    ObjectReader in(r, j, "");
    const int version = in.number<int>("tarvo_scenario", 0, std::numeric_limits<int>::max());
    if (!r.ok()) return;
    // Checked before any other field, so a text of another version is told so and not blamed for a
    // field this one does not know.
    if (version != kScenarioFormatVersion) {
        r.fail("\"tarvo_scenario\" is " + std::to_string(version) + ": this TARVO reads version " +
               std::to_string(kScenarioFormatVersion));
        return;
    }
    if (in.has("start")) {
        // at() cannot give null here, as has() has just found the member. The same holds for the
        // other optional members below.
        const json& v = *in.at("start");
        bool known = false;
        for (const auto& k : kStarts)
            if (v.is_string() && v.get<std::string>() == k.name) {
                s.start = k.start;
                known = true;
            }
        if (!known) {
            std::string names;
            for (const auto& k : kStarts) names += std::string(names.empty() ? "" : ", ") + k.name;
            r.fail("start is " + v.dump() + ", not one of " + names);
            return;
        }
    }
    if (in.has("seed")) s.seed = in.number<uint64_t>("seed", 0, static_cast<int64_t>(kMaxSeed));
    if (in.has("score")) {
        ObjectReader score(r, *in.at("score"), "score");
        s.scoreLeftGoal = score.number<int16_t>("left", 0, kI16Max, int16_t{0});
        s.scoreRightGoal = score.number<int16_t>("right", 0, kI16Max, int16_t{0});
        score.done();
    }
    s.matchClock = in.number<int32_t>("clock_ms", 0, std::numeric_limits<int32_t>::max(), 0);
    // A missing ball sets the fault, and the at() for team1 below then gives null and ends the
    // read.
    if (const json* ball = in.at("ball")) s.bodies[kBall] = readBody(r, *ball, "ball", false);
    for (int team : {1, 2}) {
        const std::string key = "team" + std::to_string(team);
        const json* robots = in.at(key);
        if (robots == nullptr) return;
        if (!robots->is_array() || robots->size() != 3) {
            r.fail(key + " must list its three robots, robot 1 first");
            return;
        }
        // Team 1 fills bodies 1..3 and team 2 fills -1..-3, while the text counts from 0: robot 2
        // of team 2 is team2[1] and goes to bodies[-2]. The loop stops at the first faulty robot.
        for (int n = 1; n <= 3 && r.ok(); ++n)
            s.bodies[(team == 1 ? 1 : -1) * n] = readBody(r, (*robots)[static_cast<std::size_t>(n - 1)],
                                                          key + "[" + std::to_string(n - 1) + "]", true);
    }
    // Without this member the defaults of Scenario stand; a field left out inside it falls back to
    // those same values.
    if (in.has("exact")) {
        ObjectReader exact(r, *in.at("exact"), "exact");
        s.clockRemainder = exact.number<int32_t>("clock_remainder", 0, 1999, 0);
        s.frictionCountdown = exact.number<int16_t>("friction_countdown", 1, 200, int16_t{200});
        s.readoutCountdown = exact.number<int16_t>("readout_countdown", 1, 10, int16_t{10});
        s.decisionCountdown =
            exact.number<int16_t>("decision_countdown", 1, kDecisionPeriod, kDecisionPeriod);
        if (exact.has("team1_answer"))
            s.team1Decision = readAnswer(r, exact.at("team1_answer"), "exact.team1_answer");
        if (exact.has("team2_answer"))
            s.team2Decision = readAnswer(r, exact.at("team2_answer"), "exact.team2_answer");
        exact.done();
    }
    // Must stay last: a member asked for after it would already have been refused as unknown.
    in.done();
}

// Mirrors readBody: the ball gets no heading or turn_left, because reading them back would be a
// fault.
json bodyJson(const ScenarioBody& b, bool robot) {
    json j = json::object();
    j["x"] = b.x;
    j["y"] = b.y;
    if (robot) j["heading"] = b.heading;
    j["vx"] = b.vx;
    j["vy"] = b.vy;
    if (robot) j["turn_left"] = b.turnLeft;
    j["acc_x"] = b.accX;
    j["acc_y"] = b.accY;
    return j;
}

json answerJson(const Decision& d) { return json::array({d.action, d.speed, d.turn}); }

}  // namespace

const char* scenarioStartName(ScenarioStart start) {
    for (const auto& k : kStarts)
        if (k.start == start) return k.name;
    return nullptr;
}

bool parseScenario(std::string_view text, const std::string& name, Scenario& scenario, std::string& error) {
    // Tested before parsing, so that a huge text costs no parse. A text of exactly the limit is
    // still accepted.
    if (text.size() > kMaxScenarioFileBytes) {
        error = name + ": not a scenario (more than " + std::to_string(kMaxScenarioFileBytes) + " bytes)";
        return false;
    }
    // The last argument turns exceptions off; a syntax error gives a discarded value instead,
    // which is tested next.
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        error = name + ": not JSON";
        return false;
    }
    Scenario s;
    Reading r;
    readScenario(r, j, s);
    if (!r.ok()) {
        error = name + ": " + r.fault;
        return false;
    }
    std::string why;
    // Applies the rules shared with the record's header, on top of the ranges tested field by
    // field above.
    if (!checkScenarioStart(s, why)) {
        error = name + ": " + why;
        return false;
    }
    // Only a scenario that passed everything is handed over; on failure the caller's stays
    // unchanged.
    scenario = s;
    return true;
}

std::string scenarioJson(const Scenario& s) {
    // Written in the order a reader looks for them, not nlohmann's sorted one.
    nlohmann::ordered_json j;
    j["tarvo_scenario"] = kScenarioFormatVersion;
    j["start"] = scenarioStartName(s.start);
    // Left out when unset, since a null would be refused as not a whole number when read back.
    if (s.seed) j["seed"] = *s.seed;
    j["score"] = {{"left", s.scoreLeftGoal}, {"right", s.scoreRightGoal}};
    j["clock_ms"] = s.matchClock;
    j["ball"] = bodyJson(s.bodies[kBall], false);
    for (int team : {1, 2}) {
        json robots = json::array();
        for (int n = 1; n <= 3; ++n) robots.push_back(bodyJson(s.bodies[(team == 1 ? 1 : -1) * n], true));
        j["team" + std::to_string(team)] = robots;
    }
    // Written even when the values are the defaults, so the text shows the full state. Being an
    // object, it goes on one line below.
    j["exact"] = {
        {"clock_remainder", s.clockRemainder},         {"friction_countdown", s.frictionCountdown},
        {"readout_countdown", s.readoutCountdown},     {"decision_countdown", s.decisionCountdown},
        {"team1_answer", answerJson(s.team1Decision)}, {"team2_answer", answerJson(s.team2Decision)}};
    // One body to a line: a file a developer reads and edits.
    std::string text = "{\n";
    bool first = true;
    for (const auto& item : j.items()) {
        if (!first) text += ",\n";
        first = false;
        text += "  " + json(item.key()).dump() + ": ";
        // Picks out the two team lists, the only top-level arrays of objects. The type and size
        // are tested before element 0 is looked at.
        if (item.value().is_array() && item.value().size() == 3 && item.value()[0].is_object()) {
            text += "[\n";
            // Commas go after the first two robots only, as JSON allows none after the last.
            for (std::size_t r = 0; r < 3; ++r)
                text += "    " + item.value()[r].dump() + (r < 2 ? ",\n" : "\n");
            text += "  ]";
        } else {
            text += item.value().dump();
        }
    }
    return text + "\n}\n";
}

}  // namespace tarvo
