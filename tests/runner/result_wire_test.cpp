// What a match process sends back, and how a cut-off result is told apart.
#include <gtest/gtest.h>

#include "runner/referee_log.h"
#include "runner/result_wire.h"

namespace tarvo {
namespace {

// Encodes a MatchResult as text lines and checks that the decoder rebuilds it, and that it reports
// completion only for a whole, well-formed stream. The sample holds extreme and distinct values,
// so a field that is dropped, narrowed or swapped fails the comparison. Bytes go through
// ResultDecoder::feed in order, and complete() is asked before the result is used. The last test
// covers RefereeLog, which caps the goals and fouls it lists.
MatchResult sample() {
    MatchResult r;
    r.scoreLeft = 3;
    r.scoreRight = -2;  // a wrapped 16-bit counter passes as it is
    r.ticks = 4294967294;
    r.matchMs = 2147483647;
    r.goals = {
        {17, Goal::Left, 1, 2, false}, {90000, Goal::Right, 1, 3, true}, {90001, Goal::Right, 0, 0, false}};
    r.fouls = {{0, 2}, {5, 1}};
    r.goalsLeftOut = 3;
    r.foulsLeftOut = 123456;
    r.overruns[0] = 0;
    r.overruns[1] = 7;
    r.forfeit = Forfeit{2, 90001, "team 2 (x.so): killed by SIGSEGV at tick 90001"};
    r.clock = ClockMode::Match;
    r.seed = 4294967295u;
    return r;
}

TEST(ResultWireTest, AResultComesBackWholeWhateverTheChunks) {
    const std::string bytes = encodeProgress(65536) + encodeResult(sample());
    // Single bytes split every line, chunks of 7 break at shifting places, and the full size has
    // no break.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, bytes.size()}) {
        SCOPED_TRACE(chunk);
        ResultDecoder d;
        for (std::size_t i = 0; i < bytes.size(); i += chunk)
            ASSERT_TRUE(d.feed(bytes.data() + i, std::min(chunk, bytes.size() - i)));
        EXPECT_TRUE(d.complete());
        EXPECT_EQ(d.progress(), 65536);
        EXPECT_EQ(d.result(), sample());
    }
}

TEST(ResultWireTest, AForfeitReasonStaysOneLine) {
    MatchResult r;
    // A carriage return too: left in, it would end up in the JSON line's
    // reason and rewrite a terminal's line.
    r.forfeit = Forfeit{1, 0, "first\nsecond\r\nthird\r"};
    const std::string bytes = encodeResult(r);
    ResultDecoder d;
    ASSERT_TRUE(d.feed(bytes.data(), bytes.size()));
    ASSERT_TRUE(d.complete());
    // Each line-break character becomes one space: \r\n gives two, and the final \r leaves the
    // trailing one.
    EXPECT_EQ(d.result().forfeit->reason, "first second  third ");
}

TEST(ResultWireTest, ACutOffOrGarbledResultIsNeverComplete) {
    const std::string whole = encodeResult(sample());
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Most cases put one bad line between a valid header and the end line, so that line alone is
    // at fault. Cutting two bytes off the whole result removes just its closing "e\n".
    const Case cases[] = {
        {"nothing", ""},
        {"cut before the end line", whole.substr(0, whole.size() - 2)},
        {"an event before the header", "g 5 L\nr 0 0 1 0\ne\n"},
        {"a bad side", "r 0 0 1 0\ng 5 X 1 1 0\ne\n"},
        {"a goal without its scorer", "r 0 0 1 0\ng 5 L\ne\n"},
        {"a team without a robot", "r 0 0 1 0\ng 5 L 1 0 0\ne\n"},
        {"a robot number 4", "r 0 0 1 0\ng 5 L 2 4 0\ne\n"},
        {"a bad clock", "r 0 0 1 0\nc real 5\ne\n"},
        {"a bad team", "r 0 0 1 0\nf 5 3\ne\n"},
        {"trailing junk", "r 0 0 1 0 9\ne\n"},
        {"a line after the end", whole + "p 5\n"},
        {"a bad forfeit team", "r 0 0 1 0\nx 3 5 why\ne\n"},
        {"two forfeits", "r 0 0 1 0\nx 1 5 a\nx 2 5 b\ne\n"},
        {"negative overruns", "r 0 0 1 0\no -1 0\ne\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ResultDecoder d;
        // The return value is not checked, because input that merely stops early need not be an
        // error; complete() gives the verdict.
        d.feed(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(d.complete());
    }
}

TEST(MatchRecorderTest, ListsTheFirstEventsOfEachKindAndCountsTheRest) {
    RefereeLog recorder;
    for (std::size_t i = 0; i < kMaxListedEvents + 5; ++i) {
        // An event carries the tick set last, so this comes before the foul.
        recorder.setTick(static_cast<int64_t>(i));
        recorder.foulCommitted(1);
    }
    recorder.goalScored(Goal::Right);
    EXPECT_EQ(recorder.fouls().size(), kMaxListedEvents);
    // Ticks ran from 0, so the earliest fouls are the ones kept and the last 5 are just counted.
    EXPECT_EQ(recorder.fouls().back().tick, static_cast<int64_t>(kMaxListedEvents) - 1);
    EXPECT_EQ(recorder.foulsLeftOut(), 5);
    EXPECT_EQ(recorder.goals().size(), 1u);  // each kind has a cap of its own
    EXPECT_EQ(recorder.goalsLeftOut(), 0);
}

}  // namespace
}  // namespace tarvo
