// How a match process hands its result to the runner over a pipe: short text
// lines, so a result cut off by a crash is told apart from a whole one.
//   p TICKS              progress: running ticks played so far
//   r LEFT RIGHT TICKS MS  the score, ticks played and match clock
//   c wall|match SEED    the clock the modules read, and its seed
//   g TICK L|R TEAM ROBOT OWN  a goal, in order: who touched the ball last
//                        (TEAM 0 and ROBOT 0 for nobody), OWN 1 for an own goal
//   f TICK TEAM          a foul, in order
//   l GOALS FOULS        events left out of the lists (only when some were)
//   o OVER1 OVER2        late answers thrown away per team (only when some were)
//   x TEAM TICK REASON   the team forfeited at TICK; REASON is the rest of the line
//   d F T S M X C ...    what each team drew (debug channel): frames, texts,
//                        shapes, marks, left out, cut; team 1's six, then team 2's
//   s STATS              the match's statistics (encodeStats), when asked for
//   e                    end of the result
#pragma once

#include <cstdint>
#include <string>

#include "runner/match_result.h"

namespace tarvo {

// The progress line for `ticks` ticks played.
std::string encodeProgress(int64_t ticks);
// The result lines, ending with "e".
std::string encodeResult(const MatchResult& result);

// Reads what a match process wrote, line by line.
class ResultDecoder {
public:
    // Takes the next bytes; returns false once the data is malformed.
    bool feed(const char* data, std::size_t size);
    // The last progress reported, in ticks.
    int64_t progress() const { return progress_; }
    // Whether the end line has been read and nothing malformed came, before or after.
    bool complete() const { return complete_ && !broken_; }
    const MatchResult& result() const { return result_; }

private:
    bool line(const std::string& text);
    std::string pending_;
    int64_t progress_ = 0;
    bool haveHeader_ = false;
    bool complete_ = false;
    bool broken_ = false;
    MatchResult result_;
};

}  // namespace tarvo
