/*
 * Turns a MatchResult into lines of text and reads them back from a stream that arrives in pieces.
 * Each line starts with a letter for its kind: encodeResult writes the header first, then the
 * details, then the end line, while progress lines are made apart. On the other side feed() cuts
 * the stream into lines, and line() passes each to a reader that fills the decoder's result. One
 * refused line breaks the decoder for good, so writer and readers must change together.
 */
#include "runner/result_wire.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace tarvo {

std::string encodeProgress(int64_t ticks) { return "p " + std::to_string(ticks) + "\n"; }

// Optional parts are left out when they are zero or unset. A score of 2 to 1 after 6000 ticks and
// 480 ms starts "r 2 1 6000 480".
std::string encodeResult(const MatchResult& r) {
    std::string text = "r " + std::to_string(r.scoreLeft) + " " + std::to_string(r.scoreRight) + " " +
                       std::to_string(r.ticks) + " " + std::to_string(r.matchMs) + "\n";
    text += std::string("c ") + clockModeName(r.clock) + " " + std::to_string(r.seed) + "\n";
    for (const GoalEvent& g : r.goals)
        text += "g " + std::to_string(g.tick) + (g.goal == Goal::Left ? " L " : " R ") +
                std::to_string(g.team) + " " + std::to_string(g.robot) + " " + (g.ownGoal ? "1" : "0") + "\n";
    for (const FoulEvent& f : r.fouls)
        text += "f " + std::to_string(f.tick) + " " + std::to_string(f.team) + "\n";
    if (r.goalsLeftOut != 0 || r.foulsLeftOut != 0)
        text += "l " + std::to_string(r.goalsLeftOut) + " " + std::to_string(r.foulsLeftOut) + "\n";
    if (r.overruns[0] != 0 || r.overruns[1] != 0)
        text += "o " + std::to_string(r.overruns[0]) + " " + std::to_string(r.overruns[1]) + "\n";
    if (r.forfeit) {
        // A line break inside the reason would end the line early, and the decoder would take the
        // remainder for a line of its own.
        std::string reason = r.forfeit->reason;
        for (char& c : reason)
            if (c == '\n' || c == '\r') c = ' ';  // one line on the wire
        text += "x " + std::to_string(r.forfeit->team) + " " + std::to_string(r.forfeit->tick) + " " +
                reason + "\n";
    }
    // Twelve numbers, six for each team; readDebug relies on this order.
    if (r.debug) {
        text += "d";
        for (const DebugCounts& c : *r.debug)
            for (int64_t v : {c.frames, c.texts, c.shapes, c.marks, c.dropped, c.cut})
                text += " " + std::to_string(v);
        text += "\n";
    }
    // The encoded statistics must hold no line break, since the decoder splits there.
    if (r.stats) text += "s " + encodeStats(*r.stats) + "\n";
    return text + "e\n";
}

// Pieces may break anywhere: after "p 12" nothing is decoded yet, and a following "00\n" completes
// the line "p 1200".
bool ResultDecoder::feed(const char* data, std::size_t size) {
    if (broken_) return false;
    pending_.append(data, size);
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
        if (!line(pending_.substr(start, nl - start))) {
            broken_ = true;
            return false;
        }
    }
    // Drops the decoded lines in one go and keeps the unfinished tail for the next call.
    pending_.erase(0, start);
    return true;
}

namespace {

// Each kind of result line after its header, read into `r`: false for one
// malformed. `used` gets the characters read by a line that must end there.
bool readHeader(const char* s, MatchResult& r, int& used) {
    // %n is not counted in sscanf's return value, so 4 means that all four numbers were read.
    // line() then compares `used` with the length: "r 2 1 6000 480x" stops at 14 of 15 characters
    // and is refused.
    int64_t a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(s, "r %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 "%n", &a, &b, &c, &d, &used) != 4)
        return false;
    r.scoreLeft = static_cast<int16_t>(a);
    r.scoreRight = static_cast<int16_t>(b);
    r.ticks = c;
    r.matchMs = static_cast<int32_t>(d);
    return true;
}

bool readClock(const char* s, MatchResult& r, int& used) {
    // %7s leaves room for the terminator in the 8 bytes.
    char mode[8] = {};
    uint64_t seed = 0;
    if (std::sscanf(s, "c %7s %" SCNu64 "%n", mode, &seed, &used) != 2) return false;
    const std::optional<ClockMode> clock = clockModeFromName(mode);
    if (!clock) return false;
    r.clock = *clock;
    r.seed = seed;
    return true;
}

bool readGoal(const char* s, MatchResult& r, int& used) {
    int64_t tick = 0, team = 0, robot = 0, own = 0;
    char side = 0;
    // Team and robot are both zero or both set, so "g 350 L 0 2 0" is refused. The ranges are
    // tested on the 64-bit values, before they are narrowed to int.
    if (std::sscanf(s, "g %" SCNd64 " %c %" SCNd64 " %" SCNd64 " %" SCNd64 "%n", &tick, &side, &team, &robot,
                    &own, &used) != 5 ||
        (side != 'L' && side != 'R') || team < 0 || team > 2 || robot < 0 || robot > 3 ||
        (team == 0) != (robot == 0) || own < 0 || own > 1)
        return false;
    GoalEvent g;
    g.tick = tick;
    g.goal = side == 'L' ? Goal::Left : Goal::Right;
    g.team = static_cast<int>(team);
    g.robot = static_cast<int>(robot);
    g.ownGoal = own == 1;
    r.goals.push_back(g);
    return true;
}

// "K A B" with two counts of 0 or more (left out, overruns).
bool readPair(const char* s, const char* format, int64_t& a, int64_t& b, int& used) {
    // `format` must hold two 64-bit conversions and a closing %n. The numbers land in the result
    // before their sign is tested, so a refused line may have changed it.
    return std::sscanf(s, format, &a, &b, &used) == 2 && a >= 0 && b >= 0;
}

bool readFoul(const char* s, MatchResult& r, int& used) {
    int64_t tick = 0, team = 0;
    if (std::sscanf(s, "f %" SCNd64 " %" SCNd64 "%n", &tick, &team, &used) != 2 || (team != 1 && team != 2))
        return false;
    r.fouls.push_back({tick, static_cast<int>(team)});
    return true;
}

// The forfeit's reason is the rest of the line.
bool readForfeit(const std::string& text, MatchResult& r) {
    int64_t team = 0, tick = 0;
    int used = 0;
    // The space before %n skips the separator, so `used` is where the reason starts: 8 in "x 2 350
    // gave up". A second forfeit line is refused.
    if (r.forfeit || std::sscanf(text.c_str(), "x %" SCNd64 " %" SCNd64 " %n", &team, &tick, &used) != 2 ||
        (team != 1 && team != 2) || tick < 0)
        return false;
    r.forfeit = Forfeit{static_cast<int>(team), tick, text.substr(static_cast<std::size_t>(used))};
    return true;
}

bool readDebug(const std::string& text, MatchResult& r) {
    std::array<DebugCounts, 2> counts{};
    std::istringstream in(text.substr(1));
    for (DebugCounts& c : counts)
        for (int64_t* v : {&c.frames, &c.texts, &c.shapes, &c.marks, &c.dropped, &c.cut})
            if (!(in >> *v) || *v < 0) return false;
    std::string rest;
    // Any further word after the twelve numbers, or a second line of this kind, is refused.
    if (r.debug || (in >> rest)) return false;
    r.debug = counts;
    return true;
}

bool readStats(const std::string& text, MatchResult& r) {
    MatchStats stats;
    // The size test comes first because it guards the look at text[1].
    if (r.stats || text.size() < 2 || text[1] != ' ' || !decodeStats(text.substr(2), stats)) return false;
    r.stats = stats;
    return true;
}

}  // namespace

// Takes one line without its line break; false makes feed() give up. Clock, pair and progress
// lines may repeat and the last one counts, while goals and fouls add up.
bool ResultDecoder::line(const std::string& text) {
    if (complete_) return false;  // nothing may follow the end line
    const char kind = text.empty() ? '\0' : text[0];
    const char* s = text.c_str();
    int used = 0;
    // Accepted before the header too, since progress is reported while no result exists yet.
    if (kind == 'p') {
        int64_t ticks = 0;
        if (std::sscanf(s, "p %" SCNd64 "%n", &ticks, &used) != 1) return false;
        progress_ = ticks;
        return used == static_cast<int>(text.size());
    }
    if (kind == 'r') {
        if (haveHeader_ || !readHeader(s, result_, used)) return false;
        haveHeader_ = true;
        return used == static_cast<int>(text.size());
    }
    if (!haveHeader_) return false;  // every other line comes after the header
    bool ok = false;
    switch (kind) {
        case 'c':
            ok = readClock(s, result_, used);
            break;
        case 'g':
            ok = readGoal(s, result_, used);
            break;
        case 'f':
            ok = readFoul(s, result_, used);
            break;
        case 'l':
            ok = readPair(s, "l %" SCNd64 " %" SCNd64 "%n", result_.goalsLeftOut, result_.foulsLeftOut, used);
            break;
        case 'o':
            ok = readPair(s, "o %" SCNd64 " %" SCNd64 "%n", result_.overruns[0], result_.overruns[1], used);
            break;
        // These kinds return directly, as their readers deal with the whole line and set no
        // `used`.
        case 'x':
            return readForfeit(text, result_);
        case 'd':
            return readDebug(text, result_);
        case 's':
            return readStats(text, result_);
        case 'e':
            // Only a bare "e" completes the result; with anything after the letter the line is
            // refused.
            complete_ = text == "e";
            return complete_;
        default:
            return false;
    }
    return ok && used == static_cast<int>(text.size());
}

}  // namespace tarvo
