/*
 * Reads behaviour tests from JSON files, plays each as one match in a match process, and reports
 * which expectations held. A file becomes a BehaviourTest, refused as a whole at its first wrong
 * or unknown field. In the match process an ExpectationWatch collects the goals, fouls, touches
 * and debug values of a tick, judges the open expectations against them and settles the rest when
 * the match finishes. The verdict goes back to the runner as a small JSON file in a temporary
 * folder, beside the match's record. The runner reads those files, prints the verdicts, keeps the
 * records of failed tests and may write JUnit XML.
 */
#include "runner/behaviour_test.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>

#include "record/forwarding_readouts.h"
#include "runner/batch_teams.h"
#include "runner/match_pool.h"
#include "runner/match_recipe.h"

namespace tarvo {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Thrown by the readers below and caught only in readBehaviourTest, which puts the file's path
// before the text. It is no std::exception, so a handler for those does not see it.
struct Fault {
    std::string what;
};

// Reads the fields of one JSON object, refusing any it was not asked for.
class Fields {
public:
    // Keeps a reference to the JSON, which must outlive this object. The where text opens most
    // messages, for example expect[2], so that the reader of an error finds the place.
    Fields(const json& j, std::string where) : j_(j), where_(std::move(where)) {
        if (!j_.is_object()) throw Fault{where_ + " must be an object"};
    }
    // Asking for a key is what makes it a known one: done() refuses the keys never asked for. An
    // optional field must therefore be asked for even if its value is then not needed.
    bool has(const std::string& key) {
        seen_.insert(key);
        return j_.contains(key);
    }
    // Throws for a missing key, so the readers built on it treat their field as required. For an
    // optional one, call has() first.
    const json& at(const std::string& key) {
        if (!has(key)) throw Fault{where_ + ": \"" + key + "\" is missing"};
        return j_.at(key);
    }
    // Both bounds are included. The type is tested first because get() throws an exception of the
    // JSON library, not a Fault, on a text or an object. 2.0 is refused too: it is stored as a
    // floating-point number.
    int64_t whole(const std::string& key, int64_t low, int64_t high) {
        const json& v = at(key);
        if (!v.is_number_integer() || v.get<int64_t>() < low || v.get<int64_t>() > high)
            throw Fault{where_ + ": \"" + key + "\" must be a whole number from " + std::to_string(low) +
                        " to " + std::to_string(high) + ", not " + v.dump()};
        return v.get<int64_t>();
    }
    // Seconds of match time, as ticks.
    int64_t seconds(const std::string& key, int64_t maxTicks) {
        // What is not a number becomes -1 and so fails the same test as zero and negative seconds.
        // The limit is compared in ticks before rounding, and the result is the nearest whole
        // tick.
        const json& v = at(key);
        const double s = v.is_number() ? v.get<double>() : -1;
        if (!(s > 0) || s * kTicksPerSecond > static_cast<double>(maxTicks))
            throw Fault{where_ + ": \"" + key + "\" must be seconds of match time above 0, up to " +
                        std::to_string(maxTicks / kTicksPerSecond) + ", not " + v.dump()};
        return std::llround(s * kTicksPerSecond);
    }
    std::string text(const std::string& key) {
        const json& v = at(key);
        if (!v.is_string() || v.get<std::string>().empty())
            throw Fault{where_ + ": \"" + key + "\" must be a text, not " + v.dump()};
        return v.get<std::string>();
    }
    // Call it last, after each field the object may have was asked for. It turns a misspelt
    // optional field into an error instead of a silently used default.
    void done() const {
        for (const auto& item : j_.items())
            if (!seen_.count(item.key())) throw Fault{where_ + ": unknown field \"" + item.key() + "\""};
    }
    const std::string& where() const { return where_; }

private:
    const json& j_;
    std::string where_;
    std::set<std::string> seen_;
};

// Goals are numbers from here on: 1 left, 2 right, and 0 for either one, which is accepted only
// where eitherToo is set.
int goalOf(Fields& f, bool eitherToo) {
    const json& v = f.at("goal");
    if (v == "left") return 1;
    if (v == "right") return 2;
    if (eitherToo && v == "any") return 0;
    throw Fault{f.where() + ": \"goal\" must be \"left\" or \"right\"" + (eitherToo ? " or \"any\"" : "") +
                ", not " + v.dump()};
}

// "team" and, where `robot` allows it, "robot": a body index, or 0 for any
// robot of the team.
void robotOf(Fields& f, Expectation& e, bool robotRequired) {
    // Team 1's robots are bodies 1 to 3 and team 2's are -1 to -3: team 2 with robot 3 gives -3.
    // With no robot given the body is 0 and the team alone decides, so e.team must be set in
    // either case.
    e.team = static_cast<int>(f.whole("team", 1, 2));
    const int robot = robotRequired || f.has("robot") ? static_cast<int>(f.whole("robot", 1, 3)) : 0;
    e.body = e.team == 1 ? robot : -robot;
}

// "range": [low, high], finite numbers, low first.
std::array<double, 2> rangeOf(Fields& f) {
    const json& v = f.at("range");
    // The order of the tests matters: size and types are settled before get() reads the numbers.
    // Equal ends are allowed and make a range of one value.
    if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number() ||
        v[0].get<double>() > v[1].get<double>())
        throw Fault{f.where() + ": \"range\" must be [low, high], two numbers, low first, not " + v.dump()};
    return {v[0].get<double>(), v[1].get<double>()};
}

// A value's "name", as a module may give it.
std::string valueNameOf(Fields& f) {
    const std::string name = f.text("name");
    // The length is counted in bytes, so a name with characters outside ASCII reaches the limit
    // with fewer characters. Such a name could not match a given value, and is refused here
    // instead of failing after a match.
    if (name.size() > kDebugValueNameBytes || !isCleanDebugText(name))
        throw Fault{f.where() + ": \"name\" must be a value's name of 1 to " +
                    std::to_string(kDebugValueNameBytes) + " bytes without control characters, not " +
                    json(name).dump()};
    return name;
}

// The box is {x low, x high, y low, y high}, the order inBox() and boxText() rely on. Each tuple
// holds a key, the index its low end goes to, and the highest value allowed: y [300, 600] fills
// box[2] and box[3].
std::array<int, 4> boxOf(Fields& f) {
    std::array<int, 4> box{};
    for (const auto& [key, at, high] : {std::tuple{"x", 0, 1300}, std::tuple{"y", 2, 900}}) {
        const json& v = f.at(key);
        if (!v.is_array() || v.size() != 2 || !v[0].is_number_integer() || !v[1].is_number_integer() ||
            v[0].get<int>() > v[1].get<int>() || v[0].get<int>() < 0 || v[1].get<int>() > high)
            throw Fault{f.where() + ": \"" + key + "\" must be [low, high] within 0.." +
                        std::to_string(high)};
        box[static_cast<std::size_t>(at)] = v[0].get<int>();
        box[static_cast<std::size_t>(at + 1)] = v[1].get<int>();
    }
    return box;
}

Expectation readExpectation(const json& j, const std::string& where, int64_t ticks) {
    Fields f(j, where);
    Expectation e;
    // The expectation as written is kept because verdict() quotes it after the reason, which tells
    // apart several expectations of one kind.
    e.text = j.dump();
    const std::string kind = f.text("expect");
    // Without the field the limit is the whole test. Only the kinds that call this accept
    // "within": for the others the key is never asked for, so done() refuses it, for example on
    // no_goal.
    const auto within = [&] { return f.has("within") ? f.seconds("within", ticks) : ticks; };
    if (kind == "goal") {
        e.kind = ExpectKind::Goal;
        e.goal = goalOf(f, false);
        e.withinTicks = within();
    } else if (kind == "no_goal") {
        e.kind = ExpectKind::NoGoal;
        e.goal = goalOf(f, true);
    } else if (kind == "first_touch") {
        e.kind = ExpectKind::FirstTouch;
        robotOf(f, e, false);
    } else if (kind == "touch") {
        e.kind = ExpectKind::Touch;
        robotOf(f, e, false);
        e.withinTicks = within();
    } else if (kind == "stays_in") {
        e.kind = ExpectKind::StaysIn;
        robotOf(f, e, true);
        e.box = boxOf(f);
    } else if (kind == "ball_leaves") {
        e.kind = ExpectKind::BallLeaves;
        e.box = boxOf(f);
        e.withinTicks = within();
    } else if (kind == "no_foul") {
        e.kind = ExpectKind::NoFoul;
        e.team = f.has("team") ? static_cast<int>(f.whole("team", 1, 2)) : 0;
    } else if (kind == "keeper_distance") {
        e.kind = ExpectKind::KeeperDistance;
        robotOf(f, e, true);
        e.goal = goalOf(f, false);
        e.max = f.whole("max", 0, 2000);
    } else if (kind == "value_stays" || kind == "value_reaches") {
        e.kind = kind == "value_stays" ? ExpectKind::ValueStays : ExpectKind::ValueReaches;
        e.team = static_cast<int>(f.whole("team", 1, 2));
        e.name = valueNameOf(f);
        e.range = rangeOf(f);
        // Only a value that must be reached has a time limit; value_stays is a rule for the whole
        // match and refuses "within".
        if (e.kind == ExpectKind::ValueReaches) e.withinTicks = within();
    } else {
        throw Fault{where + ": \"expect\" is \"" + kind +
                    "\", not one of goal, no_goal, first_touch, touch, stays_in, ball_leaves, no_foul, "
                    "keeper_distance, value_stays, value_reaches"};
    }
    // Reached by every kind that was recognised, after its branch asked for its own fields. A new
    // kind has to ask for all its fields before this point.
    f.done();
    return e;
}

std::string robotName(int body) {
    return "robot " + std::to_string(std::abs(body)) + " of team " + (body > 0 ? "1" : "2");
}
// Body 0 means any robot of the team, so the text then names the team only.
std::string whoName(const Expectation& e) {
    return e.body != 0 ? robotName(e.body) : "a robot of team " + std::to_string(e.team);
}
std::string goalName(int goal) {
    return goal == 1 ? "the left goal" : goal == 2 ? "the right goal" : "a goal";
}
std::string secondsText(int64_t ticks) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(ticks) / kTicksPerSecond);
    return text;
}
// All four edges belong to the box: a body exactly on x high is still inside.
bool inBox(const std::array<int, 4>& box, int x, int y) {
    return box[0] <= x && x <= box[1] && box[2] <= y && y <= box[3];
}
std::string boxText(const std::array<int, 4>& b) {
    return "x " + std::to_string(b[0]) + ".." + std::to_string(b[1]) + ", y " + std::to_string(b[2]) + ".." +
           std::to_string(b[3]);
}

// A value as reports give it: the shortest text that reads back the same.
std::string numberText(double v) {
    // to_chars writes no terminating zero, so the string is built from the end it returns. 32
    // characters hold the shortest form of any double.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}
std::string rangeText(const std::array<double, 2>& r) {
    return "[" + numberText(r[0]) + ", " + numberText(r[1]) + "]";
}
std::string valueName(const Expectation& e) {
    return "team " + std::to_string(e.team) + "'s value \"" + e.name + "\"";
}

bool readText(const std::string& path, std::string& text, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot be read";
        return false;
    }
    // The file is read in binary mode to its end, so the text holds the file's exact bytes. It is
    // replaced, not added to.
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

// A module named in a test file: the shipped ones by name, a path from the
// file's folder, with :1 or :2 for the side it was written for.
void moduleOf(Fields& f, const std::string& key, const fs::path& folder, std::string& path, int& own) {
    // Without the field, path and own keep what the caller had in them, which for the path stands
    // for the team's default module.
    if (!f.has(key)) return;
    std::string given = f.text(key);
    // Takes the side off the end: "mine.so:2" gives own 2 and the name "mine.so". The size test
    // leaves a bare ":1" alone, which would otherwise become an empty name.
    if (given.size() > 2 && given[given.size() - 2] == ':' && (given.back() == '1' || given.back() == '2')) {
        own = given.back() - '0';
        given.resize(given.size() - 2);
    }
    if (given == shippedModuleName(1) || given == shippedModuleName(2)) {
        // Compared after the side was cut off, so a shipped name with :1 or :2 is recognised as
        // well. The path stays empty for a shipped module.
        if (given != shippedModuleName(key == "team1" ? 1 : 2))
            throw Fault{"\"" + key + "\" names " + given +
                        ": a shipped module plays its own team (give its path "
                        "to play it on the other)"};
        return;
    }
    // A relative path counts from the test file's folder, not from the current one; an absolute
    // path replaces the folder when joined.
    path = (folder / given).lexically_normal().string();
}

// A test without a name is called by its file's: "keeper.test.json" is "keeper".
std::string defaultTestName(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    // The order is needed: ".json" has to go first for ".test" to stand at the end.
    // "keeper.test.json" becomes "keeper.test", then "keeper". A name that is nothing but the
    // ending is kept, so the result does not become empty.
    for (const char* end : {".json", ".test"})
        if (name.size() > std::strlen(end) && name.ends_with(end))
            name.resize(name.size() - std::strlen(end));
    return name;
}

}  // namespace

// Returns false with a one-line error that starts with the path. The test is built in a local and
// moved out only at the end, so on failure the caller's object is as it was.
bool readBehaviourTest(const std::string& path, BehaviourTest& test, std::string& error) {
    std::string text;
    if (!readText(path, text, error)) return false;
    // Parsing with exceptions off: bad JSON gives a discarded value, which has to be checked
    // before anything else is asked of it.
    const json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        error = path + ": not JSON";
        return false;
    }
    BehaviourTest t;
    t.file = path;
    const fs::path folder = fs::path(path).parent_path();
    try {
        Fields f(j, "the test");
        // The version is checked before any other field, so a file of another format is told so
        // instead of being refused for a field it names differently. The wide range lets another
        // version number get as far as this message.
        if (f.whole("tarvo_test", 0, std::numeric_limits<int>::max()) != kBehaviourTestFormatVersion)
            throw Fault{"\"tarvo_test\" must be " + std::to_string(kBehaviourTestFormatVersion) +
                        ", the version this TARVO reads"};
        t.name = f.has("name") ? f.text("name") : defaultTestName(path);
        const json& scenario = f.at("scenario");
        std::string why;
        // A text is the path of a scenario file, from the test's folder; anything else is taken as
        // the scenario itself and goes through the scenario parser as JSON text.
        if (scenario.is_string()) {
            if (!readScenarioFile((folder / scenario.get<std::string>()).string(), t.scenario, why))
                throw Fault{why};
        } else if (!parseScenario(scenario.dump(), "its scenario", t.scenario, why)) {
            throw Fault{why};
        }
        moduleOf(f, "team1", folder, t.modules[0], t.own[0]);
        moduleOf(f, "team2", folder, t.modules[1], t.own[1]);
        // At most 600 seconds. It must be read before the expectations, whose "within" may not
        // exceed it and takes it as the default.
        t.ticks = f.seconds("seconds", 600 * kTicksPerSecond);
        // The test's own seed comes first, then the scenario's, then 1, so a test without any seed
        // still plays with a fixed one.
        t.seed = f.has("seed") ? static_cast<uint64_t>(f.whole("seed", 0, static_cast<int64_t>(kMaxSeed)))
                               : t.scenario.seed.value_or(1);
        const json& expect = f.at("expect");
        if (!expect.is_array() || expect.empty())
            throw Fault{"\"expect\" must list at least one expectation"};
        for (std::size_t i = 0; i < expect.size(); ++i)
            t.expectations.push_back(
                readExpectation(expect[i], "expect[" + std::to_string(i) + "]", t.ticks));
        f.done();
    } catch (const Fault& fault) {
        error = path + ": " + fault.what;
        return false;
    }
    test = std::move(t);
    return true;
}

// The referee's events and the touches, as they come within a tick.
class ExpectationWatch::Events final : public ForwardingReadouts {
public:
    using ForwardingReadouts::ForwardingReadouts;
    // Each of these notes the event for judge() and then passes it on, so whoever listened before
    // still hears everything. Goals are kept as in the expectations: 1 left, 2 right.
    void goalScored(Goal which) override {
        goals.push_back(which == Goal::Left ? 1 : 2);
        ForwardingReadouts::goalScored(which);
    }
    void foulCommitted(int team) override {
        fouls.push_back(team);
        ForwardingReadouts::foulCommitted(team);
    }
    void ballTouched(int robot) override {
        touches.push_back(robot);
        ForwardingReadouts::ballTouched(robot);
    }
    // Called after each judged tick. Without it a goal of one tick would be judged again on the
    // next and credited to the wrong time.
    void clear() {
        goals.clear();
        fouls.clear();
        touches.clear();
    }
    std::vector<int> goals, fouls, touches;
};

ExpectationWatch::ExpectationWatch(const BehaviourTest& test, MatchObserver* inner)
    : test_(test), inner_(inner) {}
ExpectationWatch::~ExpectationWatch() = default;

// The inner observer goes first and may put its own readouts in place; Events then wraps whatever
// stands there. The match goes on using events_ through out, so this watch must live until the
// match is over. All judging state starts anew here.
void ExpectationWatch::begin(const World& world, Teams& teams, Readouts*& out) {
    if (inner_) inner_->begin(world, teams, out);
    events_ = std::make_unique<Events>(*out);
    out = events_.get();
    states_.assign(test_.expectations.size(), State{});
    seen_.assign(test_.expectations.size(), false);
    given_.clear();
}

// Only the named values of a drawing matter. They are collected with their team until the next
// ticked() judges and drops them; the frame is the watch's own, so the names can be moved out.
void ExpectationWatch::drawn(DebugFrame frame) {
    for (DebugValue& v : frame.values) given_.push_back({frame.team, std::move(v.name), v.value});
}

void ExpectationWatch::starting(const World& world, bool kickOff) {
    if (inner_) inner_->starting(world, kickOff);
}

// Judging comes before clearing, since the events and values gathered up to this call are what
// this tick is judged by.
void ExpectationWatch::ticked(const World& world) {
    if (inner_) inner_->ticked(world);
    judge(world);
    events_->clear();
    given_.clear();
}

// Settles what no tick decided. Waits (goal, touches, ball_leaves, value_reaches) fail here; rules
// (no_goal, stays_in, no_foul, keeper_distance, value_stays) pass, with the match's last tick as
// theirs.
void ExpectationWatch::finished(const World& world) {
    if (inner_) inner_->finished(world);
    // What is still open: a wait that never came fails, a rule never broken holds.
    for (std::size_t i = 0; i < states_.size(); ++i) {
        if (states_[i].decided) continue;
        const Expectation& e = test_.expectations[i];
        switch (e.kind) {
            case ExpectKind::Goal:
                // The shorter of limit and match is named: with a limit of 500 ticks and a match
                // that ended at 300, the reason gives the seconds of 300 ticks.
                decide(i, false, world.ticks,
                       "the ball did not enter " + goalName(e.goal) + " within " +
                           secondsText(std::min(e.withinTicks, world.ticks)));
                break;
            case ExpectKind::FirstTouch:
            case ExpectKind::Touch:
                decide(i, false, world.ticks, "no robot touched the ball within " + secondsText(world.ticks));
                break;
            case ExpectKind::BallLeaves:
                decide(i, false, world.ticks,
                       "the ball did not leave " + boxText(e.box) + " within " + secondsText(world.ticks));
                break;
            case ExpectKind::ValueReaches:
                decide(i, false, world.ticks,
                       valueName(e) + " was not in " + rangeText(e.range) + " within " +
                           secondsText(std::min(e.withinTicks, world.ticks)));
                break;
            case ExpectKind::ValueStays:
                // A value never given holds nothing: a misspelt name must not pass.
                if (!seen_[i]) {
                    decide(i, false, world.ticks, valueName(e) + " was never given");
                    break;
                }
                [[fallthrough]];
            default:
                decide(i, true, world.ticks, "held to the end");
        }
    }
}

// Overwrites whatever stood there. Two matching events within one tick may therefore call it
// twice, and the last reason stays; across ticks the decided flag keeps the first decision.
void ExpectationWatch::decide(std::size_t i, bool passed, int64_t tick, std::string reason) {
    states_[i] = {true, passed, tick, std::move(reason)};
}

// Runs once a tick over the expectations still open. Each is decided at most in one tick: a rule
// fails when it is broken, a wait passes when its event comes or fails when its time is over.
void ExpectationWatch::judge(const World& w) {
    const int64_t t = w.ticks;
    const Body& ball = w.bodies[kBall];
    for (std::size_t i = 0; i < states_.size(); ++i) {
        if (states_[i].decided) continue;
        const Expectation& e = test_.expectations[i];
        // Call it only after this tick's events were tried and decided nothing. An expectation
        // whose limit is the whole test is normally left to finished(), as the tick count must
        // exceed the limit here.
        const auto late = [&](const std::string& what) {
            if (t > e.withinTicks) decide(i, false, t, what + " within " + secondsText(e.withinTicks));
        };
        // Robots are signed like bodies: above zero is team 1, below is team 2. For "any robot of
        // team 2" the robot -3 gives false == false, a match; robot 2 gives true == false, none.
        const auto isWho = [&](int robot) {
            return e.body != 0 ? robot == e.body : (robot > 0) == (e.team == 1);
        };
        switch (e.kind) {
            case ExpectKind::Goal:
                for (int g : events_->goals)
                    if (g == e.goal) decide(i, true, t, "the ball entered " + goalName(g));
                if (!states_[i].decided) late("the ball did not enter " + goalName(e.goal));
                break;
            case ExpectKind::NoGoal:
                for (int g : events_->goals)
                    if (e.goal == 0 || g == e.goal) decide(i, false, t, "the ball entered " + goalName(g));
                break;
            case ExpectKind::FirstTouch:
                // The first touch of the match settles it either way, and within a tick the order
                // of arrival decides. It has no time limit of its own; a match without a touch is
                // failed in finished().
                if (!events_->touches.empty()) {
                    const int first = events_->touches.front();
                    decide(i, isWho(first), t,
                           robotName(first) + " touched the ball first" +
                               (isWho(first) ? std::string() : ", not " + whoName(e)));
                }
                break;
            case ExpectKind::Touch:
                for (int r : events_->touches)
                    if (!states_[i].decided && isWho(r))
                        decide(i, true, t, robotName(r) + " touched the ball");
                if (!states_[i].decided) late(whoName(e) + " did not touch the ball");
                break;
            case ExpectKind::StaysIn: {
                const Body& b = w.bodies[e.body];
                if (!inBox(e.box, b.x, b.y))
                    decide(i, false, t,
                           robotName(e.body) + " is at (" + std::to_string(b.x) + ", " + std::to_string(b.y) +
                               "), outside " + boxText(e.box));
                break;
            }
            case ExpectKind::BallLeaves:
                if (!inBox(e.box, ball.x, ball.y))
                    decide(i, true, t,
                           "the ball left " + boxText(e.box) + " at (" + std::to_string(ball.x) + ", " +
                               std::to_string(ball.y) + ")");
                else
                    late("the ball did not leave " + boxText(e.box));
                break;
            case ExpectKind::NoFoul:
                for (int team : events_->fouls)
                    if (e.team == 0 || team == e.team)
                        decide(i, false, t, "team " + std::to_string(team) + " committed a goal-area foul");
                break;
            case ExpectKind::ValueStays:
            case ExpectKind::ValueReaches:
                // A module may give a value several times in a tick, and each one counts until the
                // expectation is decided. Team and name must both match exactly, so both teams can
                // use the same name.
                for (const Given& g : given_) {
                    if (states_[i].decided || g.team != e.team || g.name != e.name) continue;
                    // Tells finished() that the value was given at least once, whatever it was;
                    // without this a rule that held would be failed there as never given.
                    seen_[i] = true;
                    // Both ends belong to the range. A NaN compares false and so counts as
                    // outside: it breaks value_stays and does not satisfy value_reaches.
                    const bool in = e.range[0] <= g.value && g.value <= e.range[1];
                    if (e.kind == ExpectKind::ValueStays && !in)
                        decide(
                            i, false, t,
                            valueName(e) + " is " + numberText(g.value) + ", outside " + rangeText(e.range));
                    else if (e.kind == ExpectKind::ValueReaches && in)
                        decide(i, true, t, valueName(e) + " is " + numberText(g.value));
                }
                if (e.kind == ExpectKind::ValueReaches && !states_[i].decided)
                    late(valueName(e) + " was not in " + rangeText(e.range));
                break;
            case ExpectKind::KeeperDistance: {
                const Body& b = w.bodies[e.body];
                // Measured from the middle of the goal line: x 0 for the left goal or the field's
                // width for the right one, and y 450, half of 900.
                const int64_t dx = b.x - (e.goal == 1 ? 0 : kFieldWidth), dy = b.y - 450;
                // Squares are compared, so no rounding decides. With max 100, dx 60 and dy 80 give
                // 10000, which is not more than 10000, and the rule holds; dx 61 gives 10121 and
                // breaks it, reported as 101.
                if (dx * dx + dy * dy > e.max * e.max)
                    decide(i, false, t,
                           robotName(e.body) + " is " +
                               std::to_string(std::llround(std::sqrt(dx * dx + dy * dy))) +
                               " from the middle of " + goalName(e.goal) + ", more than " +
                               std::to_string(e.max));
                break;
            }
        }
    }
}

TestVerdict ExpectationWatch::verdict(const MatchResult& result) const {
    TestVerdict v;
    // A forfeit outranks the expectations: what was decided before it is not looked at, and the
    // verdict carries the forfeit's tick and reason.
    if (result.forfeit) {
        v.tick = result.forfeit->tick;
        v.reason = "team " + std::to_string(result.forfeit->team) + " forfeited: " + result.forfeit->reason;
        return v;
    }
    const State* failed = nullptr;
    int64_t last = 0;
    for (const State& s : states_) {
        if (!s.decided) continue;  // not reached: the match ended first
        // The earliest failure is the one reported. On equal ticks the strict comparison keeps the
        // one listed first in the test.
        if (!s.passed && (failed == nullptr || s.tick < failed->tick)) failed = &s;
        if (s.passed) last = std::max(last, s.tick);
    }
    if (failed != nullptr) {
        v.tick = failed->tick;
        // States and expectations share their indices, so the distance from the first state finds
        // the expectation's text.
        const std::size_t i = static_cast<std::size_t>(failed - states_.data());
        v.reason = failed->reason + " (" + test_.expectations[i].text + ")";
        return v;
    }
    v.passed = true;
    // A passed test is dated by its last decision: passes at ticks 120 and 300 give 300. A rule
    // held to the end brings the match's last tick.
    v.tick = last;
    v.reason =
        std::to_string(states_.size()) + (states_.size() == 1 ? " expectation" : " expectations") + " met";
    return v;
}

namespace {

std::string xmlEscaped(const std::string& s) {
    std::string out;
    // Goes character by character over the input, so the & of an entity just written is not
    // escaped again. A carriage return becomes a space; bytes from 0x20 up other than the five
    // escaped ones pass unchanged, and with them UTF-8 text.
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // XML 1.0 allows no other control characters.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t')
                    out += ' ';
                else
                    out += c;
        }
    }
    return out;
}

// A file name for a test's record from its name: letters, digits, '-',
// '_' and '.', nothing that leaves the folder.
std::string recordName(const BehaviourTest& test, std::size_t index) {
    std::string name;
    // Dots and slashes of the name turn into '-', so the only dot is the ending's: "a/b.c" as the
    // first test gives "1-a-b-c.tarvo". The cast is needed because isalnum is undefined for
    // negative values.
    for (char c : test.name)
        name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '-';
    if (name.empty()) name = "test";
    // The number in front keeps the files of one run apart even when two tests share a name or
    // differ only after the 80 characters kept.
    return std::to_string(index + 1) + "-" + name.substr(0, 80) + ".tarvo";
}

// What a match process tells the runner of its test: a verdict file in the
// run's own folder (the match's result travels as every match's does).
bool writeVerdict(const std::string& path, const TestVerdict& v) {
    json j = {{"passed", v.passed}, {"tick", v.tick}, {"reason", v.reason}};
    std::ofstream(path, std::ios::binary) << j.dump();
    return true;
}

// False when the file is absent or holds no such object, which the runner reports as a test
// without a verdict. Broken JSON is covered by the object test, as a discarded value is no object.
bool readVerdict(const std::string& path, TestVerdict& v) {
    std::string text, error;
    if (!readText(path, text, error)) return false;
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("passed")) return false;
    v.passed = j.at("passed").get<bool>();
    v.tick = j.at("tick").get<int64_t>();
    v.reason = j.at("reason").get<std::string>();
    return true;
}

}  // namespace

// Both lists must have the same length and order: the verdict at an index belongs to the test at
// that index.
std::string junitXml(const std::vector<BehaviourTest>& tests, const std::vector<TestVerdict>& verdicts) {
    std::size_t failures = 0;
    for (const TestVerdict& v : verdicts) failures += v.passed ? 0 : 1;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    xml += "  <testsuite name=\"tarvo-match --test\" tests=\"" + std::to_string(tests.size()) +
           "\" failures=\"" + std::to_string(failures) + "\" errors=\"0\">\n";
    for (std::size_t i = 0; i < tests.size(); ++i) {
        const BehaviourTest& t = tests[i];
        const TestVerdict& v = verdicts[i];
        // The time is match time up to the verdict: wall time says nothing of a module's behaviour.
        char time[32];
        std::snprintf(time, sizeof time, "%.3f", static_cast<double>(v.tick) / kTicksPerSecond);
        xml += "    <testcase classname=\"" + xmlEscaped(t.file) + "\" name=\"" + xmlEscaped(t.name) +
               "\" time=\"" + time + "\"";
        if (v.passed) {
            xml += "/>\n";
        } else {
            // The message attribute has the tick in front of the reason, the element's text only
            // the reason. Both are escaped, since reasons quote JSON with its quotation marks.
            xml += ">\n      <failure message=\"" +
                   xmlEscaped("tick " + std::to_string(v.tick) + ": " + v.reason) +
                   "\" type=\"expectation\">" + xmlEscaped(v.reason) + "</failure>\n    </testcase>\n";
        }
    }
    return xml + "  </testsuite>\n</testsuites>\n";
}

namespace {

// Each test read before any match: a file that cannot be read stops the run.
bool readTests(const TestCommand& command, std::vector<BehaviourTest>& tests) {
    // Sized up front, so each test stays at the index of its file; verdicts, teams and record
    // names are all found by that index.
    tests.assign(command.files.size(), BehaviourTest{});
    for (std::size_t i = 0; i < tests.size(); ++i) {
        std::string error;
        if (!readBehaviourTest(command.files[i], tests[i], error)) {
            std::fprintf(stderr, "tarvo-match: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

// Each test's modules, opened and checked once before any match.
struct PreparedTeams {
    // Held by pointer because prepare() stores the addresses of a BatchTeams's own module files in
    // its setup. If the objects themselves moved as the vector grew, those addresses would point
    // at the old places.
    std::vector<std::unique_ptr<BatchTeams>> teams;
    std::vector<std::array<RecordedModule, 2>> described;  // each test's modules, for its record
    // The descriptors of all tests together: one pool plays them all, and a match process has to
    // keep the ones its test's hosts need.
    std::vector<int> keep;
};

// Fills teams and described in the order of the tests, one entry each, and stops at the first test
// whose modules cannot be prepared or described. What was prepared so far is released with the
// caller's object.
bool prepareTeams(const TestCommand& command, const std::vector<BehaviourTest>& tests, PreparedTeams& out) {
    for (const BehaviourTest& t : tests) {
        TeamSetup setup;
        setup.given[0] = t.modules[0];
        setup.given[1] = t.modules[1];
        setup.inProcess = command.inProcess;
        setup.budgetMs = command.budgetMs;
        setup.hardLimitMs = command.hardLimitMs;
        setup.requireSandbox = command.requireSandbox;
        auto made = std::make_unique<BatchTeams>();
        std::string error;
        std::vector<std::string> notices;
        if (!made->prepare(setup, t.ticks, command.jobs, error, notices)) {
            std::fprintf(stderr, "tarvo-match: %s: %s\n", t.file.c_str(), error.c_str());
            return false;
        }
        for (const std::string& line : notices) std::fprintf(stderr, "tarvo-match: %s\n", line.c_str());
        for (int fd : made->keepOpen()) out.keep.push_back(fd);
        // Described here, from the sealed copies: a match process keeps them
        // open only for module hosts.
        out.described.emplace_back();
        // Labels count the modules from 1, files and descriptions from 0: module 1 is file 0.
        if (!describeModule(made->setup().moduleLabel(1), made->file(0), out.described.back()[0], error) ||
            !describeModule(made->setup().moduleLabel(2), made->file(1), out.described.back()[1], error)) {
            std::fprintf(stderr, "tarvo-match: %s: %s\n", t.file.c_str(), error.c_str());
            return false;
        }
        out.teams.push_back(std::move(made));
    }
    return true;
}

// Where a run's files go: every test's record and verdict in the run's own
// folder; a failing one's record kept in recordDir.
struct RunFolder {
    std::string workDir;
    std::string recordDir;
    const std::vector<BehaviourTest>* tests = nullptr;

    std::string verdictPath(int64_t i) const { return workDir + "/" + std::to_string(i) + ".json"; }
    std::string recordPath(int64_t i) const { return workDir + "/" + fileName(i); }
    std::string keptPath(int64_t i) const { return (fs::path(recordDir) / fileName(i)).string(); }
    std::string fileName(int64_t i) const {
        return recordName((*tests)[static_cast<std::size_t>(i)], static_cast<std::size_t>(i));
    }
};

// The run's own folder, made once the record folder is known to be usable;
// recordDir itself is made only when a test fails.
bool makeRunFolder(const TestCommand& command, RunFolder& folder) {
    // A path that does not exist yet is fine; only something there that is no folder is refused.
    // This is checked before the matches, not after they were all played.
    if (fs::exists(command.recordDir) && !fs::is_directory(command.recordDir)) {
        std::fprintf(stderr, "tarvo-match: %s: not a folder for failing tests' records\n",
                     command.recordDir.c_str());
        return false;
    }
    // mkdtemp writes the final name over the six X, so this has to be a writable array and not a
    // pointer to a literal.
    char work[] = "/tmp/tarvo-tests-XXXXXX";
    if (mkdtemp(work) == nullptr) {
        std::fprintf(stderr, "tarvo-match: cannot make a folder for the tests' verdicts\n");
        return false;
    }
    folder.workDir = work;
    folder.recordDir = command.recordDir;
    return true;
}

// One test's match, played in a match process: its record and its verdict
// are left in the run's folder.
bool playTest(const BehaviourTest& t, BatchTeams& bt, const std::array<RecordedModule, 2>& described,
              const RunFolder& folder, int64_t match, const std::function<void(int64_t)>& progress,
              MatchResult& result, std::string& why) {
    // Match numbers count from 1 in the play function, the tests and the run's files from 0.
    const int64_t i = match - 1;
    const std::unique_ptr<MatchTeams> made = bt.make(match, false, why);
    if (!made) return false;
    MatchRecipe recipe;
    recipe.ticks = t.ticks;
    recipe.clock = {ClockMode::Match, t.seed};
    recipe.own1 = t.own[0];
    recipe.own2 = t.own[1];
    recipe.scenario = t.scenario;
    recipe.recordFile = folder.recordPath(i);
    // Takes the recipe as filled so far, so length, clock and scenario must be set above it. The
    // modules and their sides are added to the header afterwards.
    recipe.recordHeader = batchRecordHeader(recipe, "tarvo-match");
    recipe.recordHeader.team1 = described[0];
    recipe.recordHeader.team2 = described[1];
    recipe.recordHeader.team1Own = t.own[0];
    recipe.recordHeader.team2Own = t.own[1];
    // Made before the match and kept through the verdict, as the recipe holds only its address.
    // The same object is both the match's observer and the receiver of its drawings.
    ExpectationWatch watch(t, nullptr);
    recipe.watch = &watch;
    recipe.watchDrawings = &watch;
    // Played as match 1 whatever its place in the list: the number goes into the match, and a test
    // must play alike alone and among others. The verdict is written only after the match was
    // played, so a failed match leaves none.
    if (!playRecipe(recipe, BatchTeams::teamsOf(*made), 1, progress, result, why)) return false;
    writeVerdict(folder.verdictPath(i), watch.verdict(result));
    return true;
}

// Each test's verdict printed; a failing test's record copied to recordDir.
// Returns how many failed.
int reportVerdicts(const std::vector<BehaviourTest>& tests, const std::vector<TestVerdict>& verdicts,
                   const RunFolder& folder) {
    int failed = 0;
    const int64_t n = static_cast<int64_t>(tests.size());
    for (int64_t i = 0; i < n; ++i) {
        const BehaviourTest& t = tests[static_cast<std::size_t>(i)];
        const TestVerdict& v = verdicts[static_cast<std::size_t>(i)];
        if (v.passed) {
            std::printf("PASS %s (%s): tick %lld: %s\n", t.name.c_str(), t.file.c_str(),
                        static_cast<long long>(v.tick), v.reason.c_str());
            continue;
        }
        ++failed;
        std::printf("FAIL %s (%s): tick %lld (%s): %s\n", t.name.c_str(), t.file.c_str(),
                    static_cast<long long>(v.tick), secondsText(v.tick).c_str(), v.reason.c_str());
        const std::string record = folder.keptPath(i);
        // Stays clear unless making the folder or copying fails. Such a failure is only printed
        // with the test: it changes neither the verdict nor the count.
        std::error_code kept;
        if (fs::exists(folder.recordPath(i))) {
            fs::create_directories(folder.recordDir, kept);
            if (!kept)
                fs::copy_file(folder.recordPath(i), record, fs::copy_options::overwrite_existing, kept);
        }
        if (kept) {
            std::printf("     record: not kept in %s (%s)\n", folder.recordDir.c_str(),
                        kept.message().c_str());
        } else if (fs::exists(record)) {
            char at[32];
            std::snprintf(at, sizeof at, "%.1f", static_cast<double>(v.tick) / kTicksPerSecond);
            std::printf("     record: %s (tarvo --replay %s --at %s)\n", record.c_str(), record.c_str(), at);
        }
    }
    return failed;
}

}  // namespace

// Returns 0 when all tests passed, 1 for a failed test or for tests, modules, folder or XML that
// could not be read, prepared or written, and 130 when stopped. Everything that can be refused in
// the tests and modules is refused before the first match.
int runBehaviourTests(const TestCommand& command) {
    std::vector<BehaviourTest> tests;
    if (!readTests(command, tests)) return 1;
    PreparedTeams prepared;
    if (!prepareTeams(command, tests, prepared)) return 1;
    RunFolder folder;
    folder.tests = &tests;
    if (!makeRunFolder(command, folder)) return 1;
    std::error_code ec;

    // The pool gets no teams of its own: the play function below picks each test's from prepared.
    Teams none;
    MatchPool pool(none, 0, true, {});
    pool.keepOpen(prepared.keep);
    // Captures by reference, so tests, prepared and folder must stay in place until run() returns.
    pool.setPlay([&](int64_t match, const std::function<void(int64_t)>& progress, MatchResult& result,
                     std::string& why) {
        const auto i = static_cast<std::size_t>(match - 1);
        return playTest(tests[i], *prepared.teams[i], prepared.described[i], folder, match, progress, result,
                        why);
    });
    pool.watch(command.stopFd, -1, {}, -1);
    std::vector<TestVerdict> verdicts(tests.size());
    const int64_t n = static_cast<int64_t>(tests.size());
    const MatchPool::End end =
        pool.run(n, std::clamp<int64_t>(command.jobs, 1, n), [&](int64_t match, MatchOutcome outcome) {
            TestVerdict& v = verdicts[static_cast<std::size_t>(match)];
            // The verdict file is looked at only if the match itself went well. Otherwise, or
            // without a readable verdict, the test counts as failed, so a crashed match cannot
            // pass unnoticed.
            if (!outcome.ok || !readVerdict(folder.verdictPath(match), v)) {
                v.passed = false;
                v.reason =
                    "the test's match could not be played: " + (outcome.ok ? "no verdict" : outcome.error);
            }
        });
    // A stopped run reports no verdicts, not even of the tests already played, and writes no XML.
    if (end == MatchPool::End::Stopped) {
        fs::remove_all(folder.workDir, ec);
        std::fprintf(stderr, "tarvo-match: stopped\n");
        return 130;
    }
    // Must come before the run's folder is removed, since the failed tests' records are copied out
    // of it.
    const int failed = reportVerdicts(tests, verdicts, folder);
    fs::remove_all(folder.workDir, ec);
    std::printf("%lld tests, %d passed, %d failed\n", static_cast<long long>(n), static_cast<int>(n) - failed,
                failed);
    std::fflush(stdout);
    if (!command.junitPath.empty()) {
        std::ofstream xml(command.junitPath, std::ios::binary | std::ios::trunc);
        xml << junitXml(tests, verdicts);
        // A file that could not be opened leaves the stream failed, which shows here. The run then
        // returns 1 even if all tests passed, so that a missing report is noticed.
        if (!xml) {
            std::fprintf(stderr, "tarvo-match: %s: cannot be written\n", command.junitPath.c_str());
            return 1;
        }
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace tarvo
