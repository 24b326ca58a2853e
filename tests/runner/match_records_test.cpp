// The runner's records end to end: --record DIR, --replay FILE with no module,
// bad and diverging records, --trace-every.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "record/record.h"
#include "record/record_codec.h"
#include "tests/support/run_program.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// Runs the match program as a user would and judges it by its exit status, its two output streams
// and the records it leaves in a temporary folder. The usual path is to play with --record, replay
// the resulting match-N.tarvo, and compare the two outputs, with withReplayed() adding the one
// mark a JSON replay carries. Other tests cut, flip or re-encode a good record first and check how
// the replay reports it. The skip below is a macro because GTEST_SKIP returns from the function it
// stands in, which has to be the test body.
#define REQUIRE_SHIPPED_MODULES() \
    if (!SHIPPED_MODULES_BUILT) GTEST_SKIP() << "ZORVIK1 and ZORVIK2 are not part of this build"

// GoogleTest builds a new fixture for each test, so every test has its own folder and records from
// one cannot meet those of another.
class MatchRecords : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's final name over the X letters, so this must be a writable
        // array and not a pointer to a literal. If it fails, the ASSERT keeps the test body from
        // running.
        char path[] = "/tmp/tarvo-records-test-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        dir_ = path;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

// Swaps the final brace for the replay mark: {"match":1} becomes {"match":1,"replayed":true}. The
// line must come without its line break, or the break would be cut off instead of the brace.
std::string withReplayed(const std::string& jsonLine) {
    return jsonLine.substr(0, jsonLine.size() - 1) + ",\"replayed\":true}";
}

// A file that cannot be opened gives an empty string and no failure, so a caller that needs
// content has to check for it.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before a program started next reads the file.
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(MatchRecords, RecordsOfTheShippedModulesReplayToTheSameJsonAndText) {
    REQUIRE_SHIPPED_MODULES();
    const ProgramRun played =
        runMatch({"--seconds", "600", "--matches", "2", "--seed", "7", "--record", at("runs"), "--json"});
    ASSERT_EQ(played.status, 0) << played.err;
    const auto results = lines(played.out);
    ASSERT_EQ(results.size(), 2u);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        // The line of match n (lines come in match order, but a slow build
        // may let a later match's line go first).
        std::string line;
        // The comma after the number ends it, so that match 1 would not also pick up match 10.
        for (const std::string& l : results)
            if (l.rfind("{\"match\":" + std::to_string(n) + ",", 0) == 0) line = l;
        const std::string file = at("runs/match-" + std::to_string(n) + ".tarvo");
        // A 600 s match of the shipped modules fits in 150 KB.
        EXPECT_LE(fs::file_size(file), 150u * 1000);
        const ProgramRun again = runMatch({"--replay", file, "--json"});
        EXPECT_EQ(again.status, 0) << again.err;
        // The comparison covers the whole output, so every value in the JSON line has to come out
        // of the replay unchanged.
        EXPECT_EQ(again.out, withReplayed(line) + "\n");
        EXPECT_EQ(again.err, "");
    }

    // No seed is given here, so the replay has to get what it needs from the record alone. Text
    // output carries no replay mark for a complete record, hence the plain comparison below.
    const ProgramRun text = runMatch({"--seconds", "30", "--record", at("one")});
    ASSERT_EQ(text.status, 0) << text.err;
    const ProgramRun textAgain = runMatch({"--replay", at("one/match-1.tarvo")});
    EXPECT_EQ(textAgain.status, 0) << textAgain.err;
    EXPECT_EQ(textAgain.out, text.out);
}

TEST_F(MatchRecords, AReplayNeedsNoModuleFile) {
    // Record with copies of the modules, then take the copies away.
    fs::copy_file(CHASER1_PATH, at("one.so"));
    fs::copy_file(CHASER2_PATH, at("two.so"));
    const ProgramRun played = runMatch({"--team1", at("one.so"), "--team2", at("two.so"), "--seconds", "20",
                                        "--no-kickoff", "--clock", "wall", "--record", at("r"), "--json"});
    ASSERT_EQ(played.status, 0) << played.err;
    // Both copies go before the replay starts; a replay that tried to load either path would fail.
    fs::remove(at("one.so"));
    fs::remove(at("two.so"));
    const ProgramRun again = runMatch({"--replay", at("r/match-1.tarvo"), "--json"});
    EXPECT_EQ(again.status, 0) << again.err;
    // The output ends in a line break, which is cut off here first because withReplayed() expects
    // the brace last.
    EXPECT_EQ(again.out, withReplayed(played.out.substr(0, played.out.size() - 1)) + "\n");

    // The header names what played.
    Record record;
    std::string error;
    ASSERT_TRUE(readRecord(at("r/match-1.tarvo"), record, error)) << error;
    // The module was given with its full path, yet the header holds the file name alone.
    EXPECT_EQ(record.header.team1.file, "one.so");
    EXPECT_EQ(record.header.team2.file, "two.so");
    EXPECT_EQ(record.header.program, "tarvo-match");
    EXPECT_FALSE(record.header.kickOff);
    EXPECT_EQ(record.header.clock, ClockMode::Wall);
    // 20 seconds at 2000 ticks a second.
    EXPECT_EQ(record.header.ticks, 40000);
    std::array<uint8_t, 32> digest{};
    // The digest is taken from the module the copy was made from, since the copy is gone by now
    // and held the same bytes.
    ASSERT_TRUE(fileSha256(CHASER1_PATH, digest, error)) << error;
    EXPECT_EQ(record.header.team1.sha256, digest);
}

TEST_F(MatchRecords, AMatchAModuleForfeitsReplaysToTheSameForfeit) {
    const ProgramRun played =
        runMatch({"--team1", CRASHING_MODULE_PATH, "--seconds", "5", "--record", at("r"), "--json"});
    // Without --in-process a crashing module costs its team the match but not the run, so the
    // status is still 0.
    ASSERT_EQ(played.status, 0) << played.err;
    // Makes sure that a forfeit by team 1 took place; without it the comparison below would prove
    // nothing about forfeits.
    ASSERT_NE(played.out.find("\"forfeit\":{\"team\":1,"), std::string::npos) << played.out;
    const ProgramRun again = runMatch({"--replay", at("r/match-1.tarvo"), "--json"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, withReplayed(played.out.substr(0, played.out.size() - 1)) + "\n");
}

TEST_F(MatchRecords, AMatchThatDiesKeepsTheRecordThatWasThereAndLeavesNoPartOfItsOwn) {
    const ProgramRun good = runMatch(
        {"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--seconds", "5", "--record", at("r"), "--json"});
    ASSERT_EQ(good.status, 0) << good.err;
    const std::string before = readFile(at("r/match-1.tarvo"));
    // Guards the comparison after the crash: two unreadable files would both read as empty and
    // count as equal.
    ASSERT_FALSE(before.empty());

    // In-process, the crashing module takes its match process down mid-record.
    const ProgramRun crashed = runMatch(
        {"--team1", CRASHING_MODULE_PATH, "--in-process", "--seconds", "5", "--record", at("r"), "--json"});
    EXPECT_NE(crashed.status, 0);
    // The crashed run aimed at the same folder and match number, so its unfinished record must not
    // have replaced the earlier one.
    EXPECT_EQ(readFile(at("r/match-1.tarvo")), before);
    EXPECT_FALSE(fs::exists(at("r/match-1.tarvo.part")));
    const ProgramRun again = runMatch({"--replay", at("r/match-1.tarvo"), "--json"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, withReplayed(good.out.substr(0, good.out.size() - 1)) + "\n");
}

TEST_F(MatchRecords, AFolderThatCannotBeMadeOrIsAFileFailsBeforeAnyMatch) {
    writeFile(at("plain"), "x");
    // The second case puts a folder below a plain file, so creating it fails. Its message goes on
    // with the system's reason, which is why only the start of the line is compared.
    const struct {
        std::string dir;
        std::string says;
    } cases[] = {
        {at("plain"), "the record folder " + at("plain") + " exists and is not a folder"},
        {at("plain/sub"), "cannot create the record folder " + at("plain/sub") + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dir);
        const ProgramRun run = runMatch({"--ticks", "10", "--record", c.dir});
        EXPECT_EQ(run.status, 1);
        // Empty output shows that the folder was checked before a match could give a result.
        EXPECT_EQ(run.out, "");
        const auto err = lines(run.err);
        ASSERT_EQ(err.size(), 1u) << run.err;
        EXPECT_EQ(err[0].rfind("tarvo-match: " + c.says, 0), 0u) << err[0];
    }
    // A missing folder is made, parents and all.
    const ProgramRun made = runMatch({"--ticks", "10", "--record", at("a/b/c")});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_TRUE(fs::is_regular_file(at("a/b/c/match-1.tarvo")));
}

TEST_F(MatchRecords, ABadRecordGetsOneLineNamingTheFileAndExitsWithOne) {
    const ProgramRun played =
        runMatch({"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--seconds", "5", "--record", at("r")});
    ASSERT_EQ(played.status, 0) << played.err;
    const std::string good = readFile(at("r/match-1.tarvo"));
    std::string flippedByte = good;
    // Flipping a single bit always changes the byte. Which chunk holds the middle of the file
    // depends on the record's length, so another match length may move the damage out of the chunk
    // 3 expected below.
    flippedByte[good.size() / 2] = static_cast<char>(flippedByte[good.size() / 2] ^ 4);
    Record record;
    std::string error;
    ASSERT_TRUE(readRecord(at("r/match-1.tarvo"), record, error)) << error;
    // The same header and entries sealed again under version 4, one above the highest version
    // read, so that the version is what gets refused and not a damaged chunk.
    const std::string newer =
        sealRecord(encodeHeaderFields(record.header), encodeEntryBytes(record.entries), 4);
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"text.tarvo", "hello\n", "not a TARVO match record"},
        {"cut.tarvo", good.substr(0, 30), "truncated: the file ends at byte"},
        {"flip.tarvo", flippedByte, "damaged: chunk 3 at byte"},
        {"newer.tarvo", newer, "format version 4 is newer than this TARVO reads (up to 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(at(c.name), c.bytes);
        const ProgramRun run = runMatch({"--replay", at(c.name), "--json"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        const auto err = lines(run.err);
        ASSERT_EQ(err.size(), 1u) << run.err;
        // An error about a record starts with the record's path, unlike the folder errors, which
        // start with the program's name.
        EXPECT_EQ(err[0].rfind(at(c.name) + ": ", 0), 0u) << err[0];
        EXPECT_NE(err[0].find(c.says), std::string::npos) << err[0];
    }
    const ProgramRun missing = runMatch({"--replay", at("none.tarvo")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, at("none.tarvo") + ": cannot open: No such file or directory\n");
}

// Two runs into one folder: the second refuses before any match, and the
// first's records stay its own.
TEST_F(MatchRecords, ASecondRunIntoTheSameFolderRefusesWhileTheFirstRecords) {
    // Lives outside the hook so that its result can be checked after the first run has ended.
    ProgramRun second;
    bool tried = false;
    RunHooks hooks;
    hooks.onOutput = [&](pid_t, const std::string& out) {
        // A line break in the output means that one match has been reported. Before that the first
        // run might not hold the folder yet, and after one try no further run is started.
        if (tried || out.find("\n") == std::string::npos) return false;
        tried = true;  // the first run has played a match: it holds the folder
        second = runMatch({"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--seconds", "1", "--record",
                           at("r"), "--json"});
        return false;
    };
    // Matches long enough (a tenth of a second each) that the first run is
    // still at it when the second starts, on a loaded machine too.
    const ProgramRun first = runMatch({"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--seconds", "300",
                                       "--matches", "4", "--jobs", "1", "--record", at("r"), "--json"},
                                      hooks);
    ASSERT_EQ(first.status, 0) << first.err;
    // Without this check a hook that never saw a whole line would leave the second run unplayed
    // and its result meaningless.
    ASSERT_TRUE(tried);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "tarvo-match: another run is recording into " + at("r") +
                              " (two runs into one folder would mix their records)\n");
    for (int n = 1; n <= 4; ++n) {
        Record record;
        std::string error;
        ASSERT_TRUE(readRecord(at("r/match-" + std::to_string(n) + ".tarvo"), record, error)) << error;
        // 300 seconds make 600000 ticks. The second run asked for 1 second, or 2000 ticks, so a
        // record of its own among these would show.
        EXPECT_EQ(record.header.ticks, 600000);
    }
    // Once the first run is over, the folder is free again.
    const ProgramRun third =
        runMatch({"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--seconds", "1", "--record", at("r")});
    EXPECT_EQ(third.status, 0) << third.err;
}

// A record whose writer stopped (here: cut inside its last chunk) re-plays to
// its last whole chunk, says so, and is no failure.
TEST_F(MatchRecords, AnIncompleteRecordReplaysToWhereItEndsAndSaysSo) {
    const ProgramRun played = runMatch(
        {"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--seconds", "5", "--record", at("r"), "--json"});
    ASSERT_EQ(played.status, 0) << played.err;
    const std::string good = readFile(at("r/match-1.tarvo"));
    // The cut of 60 bytes has to stay shorter than the last chunk; a longer one would reach the
    // chunk before it and move the end to an earlier tick.
    writeFile(at("cut.tarvo"), good.substr(0, good.size() - 60));  // inside the chunk of 8000..10000
    const ProgramRun json = runMatch({"--replay", at("cut.tarvo"), "--json"});
    EXPECT_EQ(json.status, 0) << json.err;
    // The result counts the 8000 ticks that could be replayed, not the 10000 that the 5 seconds
    // were played for.
    EXPECT_NE(json.out.find("\"ticks\":8000,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(",\"replayed\":true,\"complete\":false,\"ends_at\":8000}\n"), std::string::npos)
        << json.out;
    const ProgramRun text = runMatch({"--replay", at("cut.tarvo")});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("\nincomplete record: ends at tick 8000\n"), std::string::npos) << text.out;
    // The whole record says nothing of the kind.
    const ProgramRun whole = runMatch({"--replay", at("r/match-1.tarvo"), "--json"});
    // Searching for this word rules out the JSON field and the text line about an incomplete
    // record alike.
    EXPECT_EQ(whole.out.find("complete"), std::string::npos) << whole.out;
}

TEST_F(MatchRecords, AReplayThatLeavesItsRecordSaysAtWhichTick) {
    const ProgramRun played =
        runMatch({"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--seconds", "5", "--record", at("r")});
    ASSERT_EQ(played.status, 0) << played.err;
    Record record;
    std::string error;
    ASSERT_TRUE(readRecord(at("r/match-1.tarvo"), record, error)) << error;
    // Make robot 1 turn a quarter in the cycle of tick 4100: the hash after
    // tick 6000 sees its heading.
    bool changed = false;
    for (RecordEntry& e : record.entries) {
        if (e.kind == EntryKind::Decide && e.tick == 4100 && e.team == 1) {
            // answers[0] belongs to robot 1 of the team. A turn is used because it changes the
            // heading, which is part of the state that the record's hash covers.
            e.answers[0] = {ACTION_TURN, 0, 90};
            changed = true;
        }
    }
    // Without an entry for team 1 at tick 4100 the record would be unchanged, and the replay would
    // rightly succeed.
    ASSERT_TRUE(changed);
    // Encoding the record anew gives a well-formed file, so the replay gets past reading and only
    // the match itself can disagree. Editing the bytes directly would be reported as damage.
    writeFile(at("changed.tarvo"), encodeRecord(record));
    const ProgramRun run = runMatch({"--replay", at("changed.tarvo"), "--json"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const auto err = lines(run.err);
    ASSERT_EQ(err.size(), 1u) << run.err;
    // The tick named is that of the first hash check after the change, 1900 ticks later than the
    // changed decision at 4100.
    EXPECT_EQ(err[0].rfind(at("changed.tarvo") + ": the match diverges from its record at tick 6000", 0), 0u)
        << err[0];
}

TEST_F(MatchRecords, TheTraceGivesOneJsonLineEveryKTicksAndTheResultOnStderr) {
    const ProgramRun played =
        runMatch({"--team1", CHASER1_PATH, "--team2", CHASER2_PATH, "--seconds", "3", "--record", at("r")});
    ASSERT_EQ(played.status, 0) << played.err;
    const ProgramRun run = runMatch({"--replay", at("r/match-1.tarvo"), "--trace-every", "1000"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The trace takes up standard output, so the result moves to standard error, with the same
    // text the played match printed.
    EXPECT_EQ(run.err, played.out);
    const auto trace = lines(run.out);
    // 3 seconds are 6000 ticks, which gives lines at 1000, 2000 and so on up to 6000, and none for
    // tick 0.
    ASSERT_EQ(trace.size(), 6u);
    // Has no capture groups of its own, so that the tick and the milliseconds stay groups 1 and 2
    // in the full pattern.
    const std::string body = R"(\{"body":-?\d,"x":-?\d+,"y":-?\d+,"heading":-?\d+,"vx":-?\d+,"vy":-?\d+\})";
    // One body followed by six more with a comma in front makes seven, the ball and three robots a
    // side. regex_match needs the entire line to fit, so an extra field or body fails.
    const std::regex shape(R"(\{"tick":(\d+),"match_ms":(\d+),"score_left":\d+,"score_right":\d+,)"
                           R"("bodies":\[)" +
                           body + "(," + body + "){6}" + R"(\]\})");
    for (std::size_t i = 0; i < trace.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(trace[i], m, shape)) << trace[i];
        EXPECT_EQ(std::stoll(m[1]), 1000 * static_cast<long long>(i + 1));
        // A tick is half a millisecond, so the first line, at tick 1000, stands at 500 ms.
        EXPECT_EQ(std::stoll(m[2]), 500 * static_cast<long long>(i + 1));
    }
    EXPECT_NE(trace[0].find(R"({"body":0,)"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
