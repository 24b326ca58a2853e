// Scenario files: the JSON text, read strictly (a misspelt field is an
// error, not a default) and written with every field.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <limits>
#include <set>

#include "record/scenario.h"
#include "simulation/clock_mode.h"

namespace tarvo {

namespace {

using nlohmann::json;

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

// A read failure with the path of the value at fault.
struct Fault {
    std::string what;
};

// Reads the members of one JSON object, refusing any it does not know.
class ObjectReader {
public:
    ObjectReader(const json& j, std::string path) : j_(j), path_(std::move(path)) {
        if (!j_.is_object()) throw Fault{where() + " must be an object"};
    }
    // After the last field read: any other is a mistake (a misspelt name).
    void done() const {
        for (const auto& item : j_.items())
            if (!seen_.count(item.key())) throw Fault{"unknown field \"" + item.key() + "\"" + in()};
    }
    bool has(const std::string& key) {
        seen_.insert(key);
        return j_.contains(key);
    }
    const json& at(const std::string& key) {
        if (!has(key)) throw Fault{"\"" + key + "\" is missing" + in()};
        return j_.at(key);
    }
    std::string path(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
    // A whole number low..high; `fallback` when absent (nullopt: required).
    template <class T>
    T number(const std::string& key, int64_t low, int64_t high, std::optional<T> fallback = std::nullopt) {
        if (fallback && !has(key)) return *fallback;
        return wholeNumber<T>(at(key), path(key), low, high);
    }
    template <class T>
    static T wholeNumber(const json& v, const std::string& where, int64_t low, int64_t high) {
        if (!v.is_number_integer())
            throw Fault{where + " must be a whole number, not " + std::string(v.type_name()) + " " +
                        v.dump()};
        const bool negative = v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() < 0;
        if (!negative && v.get<uint64_t>() > static_cast<uint64_t>(high))
            throw Fault{where + " is " + v.dump() + ", not in " + std::to_string(low) + ".." +
                        std::to_string(high)};
        const int64_t n = v.get<int64_t>();
        if (n < low || n > high)
            throw Fault{where + " is " + v.dump() + ", not in " + std::to_string(low) + ".." +
                        std::to_string(high)};
        return static_cast<T>(n);
    }

private:
    std::string where() const { return path_.empty() ? "the scenario" : path_; }
    std::string in() const { return path_.empty() ? "" : " in " + path_; }
    const json& j_;
    std::string path_;
    std::set<std::string> seen_;
};

constexpr int64_t kI16Min = std::numeric_limits<int16_t>::min();
constexpr int64_t kI16Max = std::numeric_limits<int16_t>::max();

ScenarioBody readBody(const json& j, const std::string& path, bool robot) {
    ObjectReader in(j, path);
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

Decision readAnswer(const json& j, const std::string& path) {
    if (!j.is_array() || j.size() != 3) throw Fault{path + " must be [action, speed, turn]"};
    return {ObjectReader::wholeNumber<int16_t>(j[0], path + "[0]", kI16Min, kI16Max),
            ObjectReader::wholeNumber<int16_t>(j[1], path + "[1]", kI16Min, kI16Max),
            ObjectReader::wholeNumber<int16_t>(j[2], path + "[2]", kI16Min, kI16Max)};
}

void readScenario(const json& j, Scenario& s) {
    ObjectReader in(j, "");
    const int version = in.number<int>("tarvo_scenario", 0, std::numeric_limits<int>::max());
    if (version != kScenarioFormatVersion)
        throw Fault{"\"tarvo_scenario\" is " + std::to_string(version) + ": this TARVO reads version " +
                    std::to_string(kScenarioFormatVersion)};
    if (in.has("start")) {
        const json& v = in.at("start");
        bool known = false;
        for (const auto& k : kStarts)
            if (v.is_string() && v.get<std::string>() == k.name) {
                s.start = k.start;
                known = true;
            }
        if (!known) {
            std::string names;
            for (const auto& k : kStarts) names += std::string(names.empty() ? "" : ", ") + k.name;
            throw Fault{"start is " + v.dump() + ", not one of " + names};
        }
    }
    if (in.has("seed")) s.seed = in.number<uint64_t>("seed", 0, static_cast<int64_t>(kMaxSeed));
    if (in.has("score")) {
        ObjectReader score(in.at("score"), "score");
        s.scoreLeftGoal = score.number<int16_t>("left", 0, kI16Max, int16_t{0});
        s.scoreRightGoal = score.number<int16_t>("right", 0, kI16Max, int16_t{0});
        score.done();
    }
    s.matchClock = in.number<int32_t>("clock_ms", 0, std::numeric_limits<int32_t>::max(), 0);
    s.bodies[kBall] = readBody(in.at("ball"), "ball", false);
    for (int team : {1, 2}) {
        const std::string key = "team" + std::to_string(team);
        const json& robots = in.at(key);
        if (!robots.is_array() || robots.size() != 3)
            throw Fault{key + " must list its three robots, robot 1 first"};
        for (int n = 1; n <= 3; ++n)
            s.bodies[(team == 1 ? 1 : -1) * n] = readBody(robots[static_cast<std::size_t>(n - 1)],
                                                          key + "[" + std::to_string(n - 1) + "]", true);
    }
    if (in.has("exact")) {
        ObjectReader exact(in.at("exact"), "exact");
        s.clockRemainder = exact.number<int32_t>("clock_remainder", 0, 1999, 0);
        s.frictionCountdown = exact.number<int16_t>("friction_countdown", 1, 200, int16_t{200});
        s.readoutCountdown = exact.number<int16_t>("readout_countdown", 1, 10, int16_t{10});
        s.decisionCountdown =
            exact.number<int16_t>("decision_countdown", 1, kDecisionPeriod, kDecisionPeriod);
        if (exact.has("team1_answer"))
            s.team1Decision = readAnswer(exact.at("team1_answer"), "exact.team1_answer");
        if (exact.has("team2_answer"))
            s.team2Decision = readAnswer(exact.at("team2_answer"), "exact.team2_answer");
        exact.done();
    }
    in.done();
}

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
    if (text.size() > kMaxScenarioFileBytes) {
        error = name + ": not a scenario (more than " + std::to_string(kMaxScenarioFileBytes) + " bytes)";
        return false;
    }
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        error = name + ": not JSON";
        return false;
    }
    Scenario s;
    try {
        readScenario(j, s);
    } catch (const Fault& f) {
        error = name + ": " + f.what;
        return false;
    }
    std::string why;
    if (!checkScenarioStart(s, why)) {
        error = name + ": " + why;
        return false;
    }
    scenario = s;
    return true;
}

bool readScenarioFile(const std::string& path, Scenario& scenario, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot be read";
        return false;
    }
    std::string text(kMaxScenarioFileBytes + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return parseScenario(text, path, scenario, error);
}

std::string scenarioJson(const Scenario& s) {
    // Written in the order a reader looks for them, not nlohmann's sorted one.
    nlohmann::ordered_json j;
    j["tarvo_scenario"] = kScenarioFormatVersion;
    j["start"] = scenarioStartName(s.start);
    if (s.seed) j["seed"] = *s.seed;
    j["score"] = {{"left", s.scoreLeftGoal}, {"right", s.scoreRightGoal}};
    j["clock_ms"] = s.matchClock;
    j["ball"] = bodyJson(s.bodies[kBall], false);
    for (int team : {1, 2}) {
        json robots = json::array();
        for (int n = 1; n <= 3; ++n) robots.push_back(bodyJson(s.bodies[(team == 1 ? 1 : -1) * n], true));
        j["team" + std::to_string(team)] = robots;
    }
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
        if (item.value().is_array() && item.value().size() == 3 && item.value()[0].is_object()) {
            text += "[\n";
            for (std::size_t r = 0; r < 3; ++r)
                text += "    " + item.value()[r].dump() + (r < 2 ? ",\n" : "\n");
            text += "  ]";
        } else {
            text += item.value().dump();
        }
    }
    return text + "\n}\n";
}

bool writeScenarioFile(const std::string& path, const Scenario& scenario, std::string& error) {
    const std::string part = path + ".part";
    {
        std::ofstream file(part, std::ios::binary | std::ios::trunc);
        file << scenarioJson(scenario);
        file.close();
        if (!file) {
            std::remove(part.c_str());
            error = path + ": cannot be written";
            return false;
        }
    }
    if (std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        error = path + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace tarvo
