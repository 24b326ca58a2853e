// Text from modules and records reaches the terminal with its control
// characters escaped: in the escaping itself, in what a module prints, and in
// a re-play's text of a record whose names and forfeit reason carry them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "isolation/terminal_text.h"
#include "record/record.h"
#include "record/record_codec.h"
#include "tests/support/run_program.h"
#include "runner/match_report.h"
#include "simulation/world.h"
#include "simulation/world_hash.h"

namespace tarvo {
namespace {

// Checks the escaping of control characters at three depths: terminalText on its own, matchLine
// formatting a forfeit, and whole runs of the program whose input carries hostile-looking text.
// Printable text and valid UTF-8 must come through unchanged, while controls and invalid bytes
// turn into visible escapes. The program runs cover two routes to the terminal, a module's own
// printing on stderr and a replayed record's names and reason on stdout.
TEST(TerminalText, ControlsAndBytesThatAreNoUtf8AreEscapedTheRestPasses) {
    const struct {
        // std::string rather than a C string, because one case holds a zero byte and needs its
        // explicit length of 5.
        std::string in, out;
    } cases[] = {
        {"plain text, 100 %", "plain text, 100 %"},
        {"équipe \xE2\x82\xAC \xF0\x9F\xA4\x96", "équipe \xE2\x82\xAC \xF0\x9F\xA4\x96"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},
        {std::string("nul\0!", 5), "nul\\x00!"},
        {"\xC2\x9B"
         "6n \xC2\x85",
         "\\u009b6n \\u0085"},  // C1 controls in UTF-8
        {"\x9B"
         "6n \xFF \xC3",
         "\\x9b6n \\xff \\xc3"},                                  // no UTF-8 at all, a cut sequence
        {"\xC0\xAF \xED\xA0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},  // overlong, a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(terminalText(c.in), c.out) << c.in;
}

TEST(TerminalText, ABatchsLineForAForfeitShowsTheReasonEscaped) {
    MatchResult r;
    // The newline would otherwise let the reason pose as the line of a second match. The 0.000 s
    // expected below comes from the result's own length, which is left at its default, not from
    // the forfeit's tick 100.
    r.forfeit = Forfeit{2, 100, "team 2 (a\x1b[2J.so) crashed\nmatch 2: 9 x 0"};
    EXPECT_EQ(matchLine(1, r),
              "match 1: 0 x 0, 0 goals, 0 fouls, 0.000 s, team 2 forfeits: "
              "team 2 (a\\x1b[2J.so) crashed\\nmatch 2: 9 x 0");
}

TEST(TerminalText, WhatAnIsolatedModulePrintsReachesTheTerminalEscaped) {
    const ProgramRun run = runMatch(steadyBudget({"--team1", CONTROLS_MODULE_PATH, "--seconds", "0.06"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string module = std::filesystem::path(CONTROLS_MODULE_PATH).filename();
    // The final newline is a real one, as it ends the runner's line; the carriage return and tab
    // before it came from the module and appear as \r and \t.
    EXPECT_NE(run.err.find("team 1 (" + module + "): \\x1b[2Jcleared\\rtarvo-match: all well\\t\\u009b6n\n"),
              std::string::npos)
        << run.err;
    // Searches the whole of stderr, so a raw escape character outside the expected line fails too.
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
}

TEST(TerminalText, AReplaysTextShowsARecordsNamesAndReasonEscaped) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/tarvo-terminal-text-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Record record;
    record.header.tarvoVersion = "0.1";
    record.header.program = "tarvo-match";
    record.header.team1.name = "one\x1b]0;owned\x07";
    // Printed raw, this name would start a line of its own that looks like the score.
    record.header.team2.name = "two\nscore       9 x 0";
    record.header.ticks = 0;
    RecordEntry forfeit;
    forfeit.kind = EntryKind::Forfeit;
    forfeit.team = 2;
    forfeit.reason = "gone\r\x1b[1A";
    RecordEntry end;
    end.kind = EntryKind::End;  // at tick 0: the match never started
    // Computed after the header, the forfeit and the end entry's kind are filled in, since all of
    // them go into the seal along with the starting world's hash. Set further fields before this
    // point.
    end.hash = RecordSeal(record.header).endEntry(worldHash(makeInitialWorld()), {&forfeit}, end);
    record.entries = {forfeit, end};
    const std::string path = std::string(dir) + "/controls.tarvo";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the program opens it.
    std::ofstream(path, std::ios::binary) << encodeRecord(record);
    const ProgramRun run = runMatch({"--replay", path});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("forfeit     team 2 loses: gone\\r\\x1b[1A\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    // The leading newline ties the search to the start of a line, where the name would pass for a
    // real score.
    EXPECT_EQ(run.out.find("\nscore       9 x 0"), std::string::npos) << run.out;
    const ProgramRun json = runMatch({"--replay", path, "--json"});
    EXPECT_NE(json.out.find("\"reason\":\"gone\\u000d\\u001b[1A\""), std::string::npos)
        << json.out;  // as ever
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvo
