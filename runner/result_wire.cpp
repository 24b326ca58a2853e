/*
 * Turns a MatchResult into lines of text and reads them back from bytes that may arrive cut at any
 * point. feed() hands each whole line to line(), which goes by the first letter and fills result_.
 * The score line must come before the other result lines and the end line last, while progress may
 * come ahead of the score. The first malformed line sets broken_ for good; lines before it have
 * already changed result_, so the result counts only once complete() holds.
 */
#include "runner/result_wire.h"

#include <cinttypes>
#include <cstdio>
#include <sstream>

namespace tarvo {

std::string encodeProgress(int64_t ticks) { return "p " + std::to_string(ticks) + "\n"; }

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
        std::string reason = r.forfeit->reason;
        // A line break in the reason would end the line early, and the decoder would refuse the
        // remainder as a line of its own or misread it.
        for (char& c : reason)
            if (c == '\n' || c == '\r') c = ' ';  // one line on the wire
        text += "x " + std::to_string(r.forfeit->team) + " " + std::to_string(r.forfeit->tick) + " " +
                reason + "\n";
    }
    if (r.debug) {
        text += "d";
        // The order of the six counts is part of the format: the decoder's 'd' case reads them
        // back into the same fields by position.
        for (const DebugCounts& c : *r.debug)
            for (int64_t v : {c.frames, c.texts, c.shapes, c.marks, c.dropped, c.cut})
                text += " " + std::to_string(v);
        text += "\n";
    }
    if (r.stats) text += "s " + encodeStats(*r.stats) + "\n";
    return text + "e\n";
}

bool ResultDecoder::feed(const char* data, std::size_t size) {
    if (broken_) return false;
    pending_.append(data, size);
    // Bytes after the last line break wait in pending_ for the next call: "r 2 1 6" followed by
    // "00 5000" and a line break is read as one score line.
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending_.find('\n', start)) != std::string::npos; start = nl + 1) {
        if (!line(pending_.substr(start, nl - start))) {
            broken_ = true;
            return false;
        }
    }
    pending_.erase(0, start);
    return true;
}

bool ResultDecoder::line(const std::string& text) {
    if (complete_) return false;  // nothing may follow the end line
    int64_t a = 0, b = 0, c = 0, d = 0;
    char side = 0;
    // %n stores here how many characters were read, and sscanf leaves it out of its return value.
    // The comparison after the switch then refuses trailing text: "p 12x" gives 4 for a line of 5.
    int used = 0;
    const char* s = text.c_str();
    switch (text.empty() ? '\0' : text[0]) {
        case 'p':
            if (std::sscanf(s, "p %" SCNd64 "%n", &a, &used) != 1) return false;
            progress_ = a;
            break;
        case 'r':
            if (haveHeader_ || std::sscanf(s, "r %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64 "%n", &a, &b,
                                           &c, &d, &used) != 4)
                return false;
            result_.scoreLeft = static_cast<int16_t>(a);
            result_.scoreRight = static_cast<int16_t>(b);
            result_.ticks = c;
            result_.matchMs = static_cast<int32_t>(d);
            haveHeader_ = true;
            break;
        case 'c': {
            // At most 7 characters are read into the 8 bytes, which leaves room for the closing
            // zero.
            char mode[8] = {};
            uint64_t seed = 0;
            if (!haveHeader_ || std::sscanf(s, "c %7s %" SCNu64 "%n", mode, &seed, &used) != 2) return false;
            const std::optional<ClockMode> clock = clockModeFromName(mode);
            if (!clock) return false;
            result_.clock = *clock;
            result_.seed = seed;
            break;
        }
        case 'g': {
            int64_t team = 0, robot = 0, own = 0;
            // Team and robot must be both zero or both set, so "g 120 L 0 0 0" passes and "g 120 L
            // 1 0 0" is refused.
            if (!haveHeader_ ||
                std::sscanf(s, "g %" SCNd64 " %c %" SCNd64 " %" SCNd64 " %" SCNd64 "%n", &a, &side, &team,
                            &robot, &own, &used) != 5 ||
                (side != 'L' && side != 'R') || team < 0 || team > 2 || robot < 0 || robot > 3 ||
                (team == 0) != (robot == 0) || own < 0 || own > 1)
                return false;
            GoalEvent g;
            g.tick = a;
            g.goal = side == 'L' ? Goal::Left : Goal::Right;
            g.team = static_cast<int>(team);
            g.robot = static_cast<int>(robot);
            g.ownGoal = own == 1;
            result_.goals.push_back(g);
            break;
        }
        case 'f':
            if (!haveHeader_ || std::sscanf(s, "f %" SCNd64 " %" SCNd64 "%n", &a, &b, &used) != 2 ||
                (b != 1 && b != 2))
                return false;
            result_.fouls.push_back({a, static_cast<int>(b)});
            break;
        case 'l':
            if (!haveHeader_ || std::sscanf(s, "l %" SCNd64 " %" SCNd64 "%n", &a, &b, &used) != 2 || a < 0 ||
                b < 0)
                return false;
            result_.goalsLeftOut = a;
            result_.foulsLeftOut = b;
            break;
        case 'o':
            if (!haveHeader_ || std::sscanf(s, "o %" SCNd64 " %" SCNd64 "%n", &a, &b, &used) != 2 || a < 0 ||
                b < 0)
                return false;
            result_.overruns[0] = a;
            result_.overruns[1] = b;
            break;
        case 'x':
            // The blank before %n skips the space ahead of the reason, so `used` is where the
            // reason begins: 8 in "x 2 900 crashed". The reason may hold anything, so this case
            // returns without the length check below.
            if (!haveHeader_ || result_.forfeit ||
                std::sscanf(s, "x %" SCNd64 " %" SCNd64 " %n", &a, &b, &used) != 2 || (a != 1 && a != 2) ||
                b < 0)
                return false;
            result_.forfeit = Forfeit{static_cast<int>(a), b, text.substr(static_cast<std::size_t>(used))};
            return true;
        case 'd': {
            // The counts go into a local first and reach result_ only when all twelve were read,
            // none is negative and nothing follows them.
            std::array<DebugCounts, 2> counts{};
            std::istringstream in(text.substr(1));
            for (DebugCounts& c : counts)
                for (int64_t* v : {&c.frames, &c.texts, &c.shapes, &c.marks, &c.dropped, &c.cut})
                    if (!(in >> *v) || *v < 0) return false;
            std::string rest;
            if (!haveHeader_ || result_.debug || (in >> rest)) return false;
            result_.debug = counts;
            return true;
        }
        case 's': {
            MatchStats stats;
            if (!haveHeader_ || result_.stats || text.size() < 2 || text[1] != ' ' ||
                !decodeStats(text.substr(2), stats))
                return false;
            result_.stats = stats;
            return true;
        }
        case 'e':
            // An end line without a score before it is refused, so a complete result has its
            // score.
            if (!haveHeader_ || text != "e") return false;
            complete_ = true;
            return true;
        default:
            return false;
    }
    return used == static_cast<int>(text.size());
}

}  // namespace tarvo
