// The .tarvo file: what the encoder writes the reader reads back, and every
// kind of bad file is refused with one line naming the file and the fault.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "record/record.h"
#include "record/record_codec.h"
#include "record/replay.h"
#include "record_fixture.h"
#include "simulation/world.h"

namespace tarvo {
namespace {

using testing::recordMatch;
using testing::testHeader;

RecordEntry entry(EntryKind kind, int64_t tick) {
    RecordEntry e;
    e.kind = kind;
    e.tick = tick;
    return e;
}

// One entry of every kind, with the extreme values each field can hold.
Record everyKind() {
    Record r;
    r.header = testHeader(4000);
    r.header.team1.name = "équipe 1";  // UTF-8 passes through
    r.header.seed = UINT32_MAX;
    RecordEntry press = entry(EntryKind::Press, 0);
    press.control = Control::KickOff;
    RecordEntry place = entry(EntryKind::Place, 0);
    place.team = 2;
    place.placeKind = PLACE_TEAM2_AREA_FOUL;
    place.placements = {Placement{INT16_MIN, INT16_MAX, -1}, Placement{0, 0, 0},
                        Placement{1300, 900, 359}};
    RecordEntry decide = entry(EntryKind::Decide, 100);
    decide.team = 1;
    decide.answers = {Decision{ACTION_TURN, 0, -360}, Decision{ACTION_TURN, 0, -360},
                      Decision{INT16_MAX, INT16_MIN, INT16_MAX}};
    RecordEntry again = decide;  // the same answers: nothing changed
    again.tick = 200;
    RecordEntry goal = entry(EntryKind::Goal, 1999);
    goal.goal = Goal::Right;
    RecordEntry foul = entry(EntryKind::Foul, 1999);
    foul.team = 2;
    RecordEntry hash = entry(EntryKind::Hash, 2000);
    hash.hash = UINT64_MAX;
    RecordEntry pause = entry(EntryKind::Press, 2000);
    pause.control = Control::PauseToggle;
    RecordEntry forfeit = entry(EntryKind::Forfeit, 3000);
    forfeit.team = 1;
    forfeit.reason = "team 1 (a.so): the module crashed";
    RecordEntry end = entry(EntryKind::End, 3000);
    end.hash = 0x0123456789ABCDEFull;
    end.overruns = {INT64_MAX, 7};
    r.entries = {press, place, decide, again, goal, foul, hash, pause, forfeit, end};
    return r;
}

bool decode(const std::string& bytes, Record& record, std::string& error) {
    return decodeRecord(bytes, "m.tarvo", record, error);
}

TEST(RecordFormat, EveryKindOfEntryComesBackAsItWasWritten) {
    const Record original = everyKind();
    Record back;
    std::string error;
    ASSERT_TRUE(decode(encodeRecord(original), back, error)) << error;
    EXPECT_EQ(back, original);
}

TEST(RecordFormat, ARecordedMatchComesBackWholeAndSmall) {
    World world;
    const Record original = recordMatch(60 * 2000, world);
    const std::string bytes = encodeRecord(original);
    Record back;
    std::string error;
    ASSERT_TRUE(decode(bytes, back, error)) << error;
    EXPECT_EQ(back, original);
    // 1200 decision cycles of random walkers; 36 bytes a cycle unpacked.
    EXPECT_LT(bytes.size(), 1200u * 36 / 2);
}

// Damage done to a good file, and the words the refusal must contain.
struct BadFile {
    const char* what;
    std::function<std::string(const std::string& good)> damage;
    const char* says;
};

std::string flipped(std::string bytes, std::size_t at, int mask = 0x10) {
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    return bytes;
}

std::string sealedEntries(const std::vector<RecordEntry>& entries) {
    return sealRecord(encodeHeaderFields(testHeader(4000)), encodeEntryBytes(entries));
}

TEST(RecordFormat, BadFilesAreRefusedWithOneLineThatNamesTheFileAndTheFault) {
    const RecordEntry end = entry(EntryKind::End, 3000);
    RecordEntry hashOff = entry(EntryKind::Hash, 1500);
    RecordEntry team3 = entry(EntryKind::Foul, 10);
    team3.team = 3;
    const BadFile cases[] = {
        {"empty", [](const std::string&) { return std::string(); }, "the file is empty"},
        {"some other file", [](const std::string&) { return std::string("#!/bin/sh\n"); },
         "not a TARVO match record"},
        {"cut in the preamble", [](const std::string& g) { return g.substr(0, 11); },
         "truncated: the file ends at byte 11"},
        {"cut in the header", [](const std::string& g) { return g.substr(0, 40); },
         "truncated: the file ends at byte 40, inside the header"},
        {"cut in the entries", [](const std::string& g) { return g.substr(0, g.size() - 9); },
         "truncated"},
        {"a byte of the header changed", [](const std::string& g) { return flipped(g, 30); },
         "damaged: the header's checksum does not match"},
        {"the version changed", [](const std::string& g) { return flipped(g, 9); },
         "damaged: the header's checksum"},
        {"a byte of the entries changed",
         [](const std::string& g) { return flipped(g, g.size() - 20); },
         "damaged: the entries' checksum does not match"},
        {"bytes after the end", [](const std::string& g) { return g + "xyz"; },
         "3 unexpected bytes after the end of the record, from byte"},
        {"a newer format",
         [](const std::string&) {
             return sealRecord(encodeHeaderFields(testHeader(10)),
                               encodeEntryBytes({entry(EntryKind::End, 10)}), 2);
         },
         "format version 2 is newer than this TARVO reads (up to 1)"},
        {"a short header",
         [](const std::string&) { return sealRecord("abc", encodeEntryBytes({})); },
         "malformed header"},
        {"no end entry", [](const std::string&) { return sealedEntries({}); },
         "without an end entry"},
        {"entries after the end",
         [&](const std::string&) { return sealedEntries({end, entry(EntryKind::Goal, 3000)}); },
         "more entries after the end"},
        {"a hash between checkpoints", [&](const std::string&) { return sealedEntries({hashOff, end}); },
         "not a multiple of 2000"},
        {"a team 3", [&](const std::string&) { return sealedEntries({team3, end}); },
         "unknown team 3"},
        {"a tick past the match",
         [&](const std::string&) { return sealedEntries({entry(EntryKind::End, 4001)}); },
         "past the match's 4000 ticks"},
        {"an unknown kind",
         [&](const std::string&) {
             return sealRecord(encodeHeaderFields(testHeader(4000)), std::string("\x63\x00", 2));
         },
         "entry 1 at byte 0 of the unpacked entries: unknown kind 99"},
    };
    World world;
    const std::string good = encodeRecord(recordMatch(3000, world));
    for (const BadFile& c : cases) {
        SCOPED_TRACE(c.what);
        Record record;
        std::string error;
        EXPECT_FALSE(decode(c.damage(good), record, error));
        EXPECT_EQ(error.rfind("m.tarvo: ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// A few bytes can claim millions of entries (fouls at one tick pack to
// almost nothing): past the limit the reader refuses rather than fill memory.
TEST(RecordFormat, ARecordOfMoreEntriesThanTheLimitIsRefusedBeforeItFillsMemory) {
    RecordEntry foul = entry(EntryKind::Foul, 0);
    foul.team = 2;
    std::vector<RecordEntry> entries(600, foul);
    entries.push_back(entry(EntryKind::End, 0));
    const std::string bytes = sealedEntries(entries);
    Record record;
    std::string error;
    EXPECT_TRUE(decodeRecord(bytes, "m.tarvo", record, error, 601)) << error;
    EXPECT_FALSE(decodeRecord(bytes, "m.tarvo", record, error, 600));
    EXPECT_NE(error.find("entry 601 "), std::string::npos) << error;
    EXPECT_NE(error.find("holds more than 600 entries"), std::string::npos) << error;
}

TEST(RecordFormat, EveryCutAndEveryChangedByteOfAFileIsRefused) {
    World world;
    const std::string good = encodeRecord(recordMatch(2500, world));
    Record record;
    std::string error;
    for (std::size_t size = 0; size < good.size(); ++size)
        EXPECT_FALSE(decode(good.substr(0, size), record, error)) << "cut at " << size;
    for (std::size_t at = 0; at < good.size(); ++at)
        for (const int mask : {0x01, 0x80})
            EXPECT_FALSE(decode(flipped(good, at, mask), record, error)) << "byte " << at;
}

TEST(RecordFormat, FilesThatAreNotPlainFilesOrCannotBeOpenedAreRefused) {
    char dir[] = "/tmp/tarvo-record-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/fifo.tarvo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = std::string(dir) + "/huge.tarvo";  // sparse: no disk space
    ASSERT_EQ(truncate(huge.c_str(), 0), -1);
    std::fclose(std::fopen(huge.c_str(), "wb"));
    ASSERT_EQ(truncate(huge.c_str(), off_t{3} << 30), 0);
    const struct {
        std::string path;
        const char* says;
    } cases[] = {
        {std::string(dir) + "/missing.tarvo", "cannot open: No such file or directory"},
        {fifo, "not a regular file"},
        {dir, "not a regular file"},
        {huge, "3221225472 bytes is more than a record can hold"},
    };
    for (const auto& c : cases) {
        Record record;
        std::string error;
        // A fifo with no writer must not block the reader.
        EXPECT_FALSE(readRecord(c.path, record, error));
        EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
    unlink(fifo.c_str());
    unlink(huge.c_str());
    rmdir(dir);
}

// A seeded mutation loop over the reader: random damage to whole files, and
// random changes to the unpacked entries sealed with good checksums (so the
// entry reader itself is reached). Nothing may crash or hang; whatever the
// reader accepts must re-play to an end or a divergence, and read back the
// same after writing it again.
TEST(RecordFormat, MutatedFilesNeverCrashTheReaderOrTheReplay) {
    World world;
    const Record base = recordMatch(2200, world);
    const std::string good = encodeRecord(base);
    const std::string headerFields = encodeHeaderFields(base.header);
    const std::string body = encodeEntryBytes(base.entries);
    std::mt19937 rng(20261222);
    const auto below = [&](std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const auto mutate = [&](std::string bytes) {
        const int edits = 1 + static_cast<int>(below(4));
        for (int i = 0; i < edits; ++i) {
            switch (below(5)) {
            case 0:
                if (!bytes.empty()) bytes[below(bytes.size())] = static_cast<char>(below(256));
                break;
            case 1:
                if (!bytes.empty()) bytes[below(bytes.size())] ^= static_cast<char>(1 << below(8));
                break;
            case 2:
                bytes.insert(below(bytes.size() + 1), 1, static_cast<char>(below(256)));
                break;
            case 3:
                if (!bytes.empty()) bytes.erase(below(bytes.size()), 1 + below(8));
                break;
            case 4:
                bytes.resize(below(bytes.size() + 1));
                break;
            }
        }
        return bytes;
    };
    int accepted = 0;
    for (int round = 0; round < 10000; ++round) {
        const bool inside = round % 2 == 1;
        const std::string bytes = inside ? sealRecord(headerFields, mutate(body)) : mutate(good);
        Record record;
        std::string error;
        if (!decode(bytes, record, error)) {
            ASSERT_EQ(error.rfind("m.tarvo: ", 0), 0u) << error;
            continue;
        }
        ++accepted;
        Record again;
        ASSERT_TRUE(decode(encodeRecord(record), again, error)) << error;
        ASSERT_EQ(again, record);
        World replayed = makeInitialWorld();
        Readouts quiet;
        RecordPlayer player(record, replayed, quiet);
        int64_t steps = 0;
        while (player.step() == RecordPlayer::Step::Ticked) ASSERT_LT(++steps, 100000);
    }
    // Some body mutations keep a readable record (an answer's value changed).
    EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace tarvo
