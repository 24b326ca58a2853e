// The .tarvo file: what the encoder writes the reader reads back, and every
// kind of bad file is refused with one line naming the file and the fault.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>

#include "record/record.h"
#include "record/record_bytes.h"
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
    place.placements = {Placement{INT16_MIN, INT16_MAX, -1}, Placement{0, 0, 0}, Placement{1300, 900, 359}};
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
    // Version 1 packs them in one frame; version 2 in 30 chunks that each
    // pack on their own, so a writer that dies leaves most of them.
    EXPECT_LT(bytes.size(), 1200u * 36 * 2 / 3);
    Record v1 = original;
    v1.header.formatVersion = 1;
    EXPECT_LT(encodeRecord(v1).size(), 1200u * 36 / 2);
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

std::string sealedEntries(const std::vector<RecordEntry>& entries, uint32_t version = kRecordFormatVersion) {
    RecordHeader h = testHeader(4000);
    h.formatVersion = version;
    return sealRecord(encodeHeaderFields(h), encodeEntryBytes(entries, version), version);
}

// A file's preamble and header with the version field set to anything, its
// checksum made good again.
std::string withVersion(const std::string& good, uint32_t version) {
    std::string bytes = good;
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>(version >> (8 * i));
    const uint32_t headerBytes = static_cast<uint8_t>(bytes[12]) | static_cast<uint8_t>(bytes[13]) << 8;
    const uint32_t crc = crc32Of(std::string_view(bytes).substr(0, 16 + headerBytes));
    for (int i = 0; i < 4; ++i) bytes[16 + headerBytes + i] = static_cast<char>(crc >> (8 * i));
    return bytes;
}

void expectRefused(const std::string& good, const BadFile& c) {
    SCOPED_TRACE(c.what);
    Record record;
    std::string error;
    EXPECT_FALSE(decode(c.damage(good), record, error));
    EXPECT_EQ(error.rfind("m.tarvo: ", 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// Faults of any version's file, shown on a version 1 file (the one frame of
// its entries can only be refused when cut).
TEST(RecordFormat, BadFilesAreRefusedWithOneLineThatNamesTheFileAndTheFault) {
    const RecordEntry end = entry(EntryKind::End, 3000);
    RecordEntry hashOff = entry(EntryKind::Hash, 1500);
    RecordEntry team3 = entry(EntryKind::Foul, 10);
    team3.team = 3;
    const auto v1 = [](std::vector<RecordEntry> entries) { return sealedEntries(entries, 1); };
    const BadFile cases[] = {
        {"empty", [](const std::string&) { return std::string(); }, "the file is empty"},
        {"some other file", [](const std::string&) { return std::string("#!/bin/sh\n"); },
         "not a TARVO match record"},
        {"cut in the preamble", [](const std::string& g) { return g.substr(0, 11); },
         "truncated: the file ends at byte 11"},
        {"cut in the header", [](const std::string& g) { return g.substr(0, 40); },
         "truncated: the file ends at byte 40, inside the header"},
        {"cut in the entries", [](const std::string& g) { return g.substr(0, g.size() - 9); }, "truncated"},
        {"a byte of the header changed", [](const std::string& g) { return flipped(g, 30); },
         "damaged: the header's checksum does not match"},
        {"the version changed", [](const std::string& g) { return flipped(g, 9); },
         "damaged: the header's checksum"},
        // Crafted with good checksums: versions no writer made.
        {"version 0", [](const std::string& g) { return withVersion(g, 0); },
         "format version 0 does not exist"},
        {"a newer format", [](const std::string& g) { return withVersion(g, 4); },
         "format version 4 is newer than this TARVO reads (up to 3)"},
        {"the highest version", [](const std::string& g) { return withVersion(g, UINT32_MAX); },
         "format version 4294967295 is newer"},
        {"a byte of the entries changed", [](const std::string& g) { return flipped(g, g.size() - 20); },
         "damaged: the entries' checksum does not match"},
        {"bytes after the end", [](const std::string& g) { return g + "xyz"; },
         "3 unexpected bytes after the end of the record, from byte"},
        {"a short header", [](const std::string&) { return sealRecord("abc", encodeEntryBytes({}, 1), 1); },
         "malformed header"},
        {"no end entry", [&](const std::string&) { return v1({}); }, "without an end entry"},
        {"entries after the end",
         [&](const std::string&) {
             return v1({end, entry(EntryKind::Goal, 3000)});
         },
         "more entries after the end"},
        {"a hash between checkpoints",
         [&](const std::string&) {
             return v1({hashOff, end});
         },
         "not a multiple of 2000"},
        {"a hash at tick 0",
         [&](const std::string&) {
             return v1({entry(EntryKind::Hash, 0), end});
         },
         "a world hash at tick 0"},
        {"a team 3",
         [&](const std::string&) {
             return v1({team3, end});
         },
         "unknown team 3"},
        {"a tick past the match", [&](const std::string&) { return v1({entry(EntryKind::End, 4001)}); },
         "past the match's 4000 ticks"},
        {"an unknown kind",
         [&](const std::string&) {
             RecordHeader h = testHeader(4000);
             h.formatVersion = 1;
             return sealRecord(encodeHeaderFields(h), std::string("\x63\x00", 2), 1);
         },
         "entry 1 at byte 0 of the unpacked entries: unknown kind 99"},
    };
    World world;
    Record v1Match = recordMatch(3000, world);
    v1Match.header.formatVersion = 1;
    const std::string good = encodeRecord(v1Match);
    for (const BadFile& c : cases) expectRefused(good, c);
}

// Version 2: what its chunks can tell apart from a cut file.
TEST(RecordFormat, Version2RefusesDamageAndRecordsNoWriterMade) {
    const RecordEntry end = entry(EntryKind::End, 4000);
    RecordEntry forfeit = entry(EntryKind::Forfeit, 3000);
    forfeit.team = 1;
    RecordEntry earlyEnd = entry(EntryKind::End, 3000);
    const BadFile cases[] = {
        {"a byte of a chunk changed", [](const std::string& g) { return flipped(g, g.size() - 20); },
         "damaged: chunk 2 at byte"},
        {"a chunk's length changed to one no writer makes",
         [](const std::string& g) {
             const std::size_t start = recordFileStart(encodeHeaderFields(testHeader(3000))).size();
             std::size_t old = start;
             while (static_cast<uint8_t>(g[old]) & 0x80) ++old;
             std::string huge;
             ByteWriter(huge).varint(uint64_t{1} << 40);
             return g.substr(0, start) + huge + g.substr(old + 1);
         },
         "an impossible chunk length (1099511627776 packed bytes)"},
        {"bytes after the end", [](const std::string& g) { return g + "xyz"; },
         "3 unexpected bytes after the end of the record, from byte"},
        {"entries after the end",
         [&](const std::string&) {
             return sealedEntries({end, entry(EntryKind::Goal, 4000)});
         },
         "more entries after the end"},
        {"a hash at tick 0",
         [&](const std::string&) {
             return sealedEntries({entry(EntryKind::Hash, 0), end});
         },
         "a world hash at tick 0"},
        // A record cut and given an end where it was cut: it claims a whole
        // match shorter than its header says.
        {"an end before the match's length without a forfeit",
         [&](const std::string&) { return sealedEntries({earlyEnd}); },
         "the match ends at tick 3000 of its 4000 without a forfeit"},
        {"a long string's length past the limit",
         [&](const std::string&) {
             std::string fields("\x08\x00\x05\x01", 4);  // forfeit, tick 0, 5 bytes: team 1,
             fields += "\xff\xff\xff\x7f";               // then a reason of 268 MB
             return sealRecord(encodeHeaderFields(testHeader(4000)), fields);
         },
         "its fields end before their last one"},
    };
    World world;
    const std::string good = encodeRecord(recordMatch(3000, world));
    for (const BadFile& c : cases) expectRefused(good, c);

    Record record;
    std::string error;
    EXPECT_TRUE(decode(sealedEntries({forfeit, earlyEnd}), record, error)) << error;
}

// Kinds this version does not know (a newer writer's, or a private one) are
// passed over, and so are fields a newer writer appended to a known kind.
TEST(RecordFormat, Version2SkipsKindsAndFieldsItDoesNotKnow) {
    World world;
    const Record match = recordMatch(4500, world);
    std::string entries = encodeEntryBytes(match.entries);
    // A private entry of 3 bytes at tick 0 and one of a future TARVO kind,
    // before everything else.
    const std::string unknown = std::string("\x80\x00\x03xyz", 6) + std::string("\x40\x00\x01!", 4);
    Record back;
    std::string error;
    ASSERT_TRUE(decode(sealRecord(encodeHeaderFields(match.header), unknown + entries), back, error))
        << error;
    EXPECT_EQ(back, match);
    World replayed = makeInitialWorld();
    Readouts quiet;
    RecordPlayer player(back, replayed, quiet);
    EXPECT_EQ(player.run(), RecordPlayer::Step::Finished);
    EXPECT_EQ(replayed, world);

    // A goal entry with a byte after its known field.
    RecordEntry goal = entry(EntryKind::Goal, 0);
    std::string more =
        std::string("\x04\x00\x02\x01\x07", 5) + encodeEntryBytes({entry(EntryKind::End, 4000)});
    ASSERT_TRUE(decode(sealRecord(encodeHeaderFields(testHeader(4000)), more), back, error)) << error;
    goal.goal = Goal::Right;
    EXPECT_EQ(back.entries.front(), goal);
}

TEST(RecordFormat, TheModulesOwnSidesAreSaidOnlyWhereOneIsTurnedAndReadBack) {
    World world;
    const Record match = recordMatch(2500, world);
    const std::string plain = encodeHeaderFields(match.header);
    const struct {
        int own1, own2;
        std::size_t extraBytes;
    } cases[] = {{1, 2, 0}, {2, 2, 2}, {1, 1, 2}, {2, 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.own1) + "," + std::to_string(c.own2));
        Record turned = match;
        turned.header.team1Own = c.own1;
        turned.header.team2Own = c.own2;
        // A match of modules on their own sides keeps the header it always had.
        EXPECT_EQ(encodeHeaderFields(turned.header).size(), plain.size() + c.extraBytes);
        Record back;
        std::string error;
        ASSERT_TRUE(decode(encodeRecord(turned), back, error)) << error;
        EXPECT_EQ(back, turned);
    }
    // Anything but 1 and 2, or a side without the other, is a header no writer made.
    for (const std::string& sides :
         {std::string("\x03\x02", 2), std::string("\x01\x00", 2), std::string("\x02", 1)}) {
        Record back;
        std::string error;
        EXPECT_FALSE(decode(sealRecord(plain + sides, encodeEntryBytes(match.entries)), back, error));
        EXPECT_NE(error.find("malformed header"), std::string::npos) << error;
    }
}

// Where each chunk of a file ends, walked as documented: a varint length,
// the frame, the CRC.
std::vector<std::size_t> chunkEnds(const std::string& file, std::size_t headerEnd) {
    std::vector<std::size_t> ends;
    ByteReader in(std::string_view(file).substr(headerEnd));
    for (uint64_t packed = 0; in.varint(packed);) {
        in.take(static_cast<std::size_t>(packed));
        in.fixed<uint32_t>();
        if (!in.ok()) break;
        ends.push_back(headerEnd + in.offset());
    }
    return ends;
}

// The tick of the last world hash in the whole chunks of a file cut at
// `size`, and in keep how many entries come up to it.
int64_t lastHashBefore(const Record& full, const std::string& file, std::size_t headerEnd, std::size_t size,
                       std::size_t& keep) {
    std::size_t hashes = 0;  // every chunk but the last closes after a world hash
    for (const std::size_t end : chunkEnds(file, headerEnd)) hashes += end <= size;
    keep = 0;
    int64_t tick = 0;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < full.entries.size() && seen < hashes; ++i) {
        if (full.entries[i].kind != EntryKind::Hash) continue;
        ++seen;
        keep = i + 1;
        tick = full.entries[i].tick;
    }
    return tick;
}

TEST(RecordFormat, AFileCutAnywhereReadsUpToItsLastWholeChunkAndReplaysToThere) {
    World world;
    const Record full = recordMatch(9000, world);
    const std::string good = encodeRecord(full);
    const std::size_t headerEnd = recordFileStart(encodeHeaderFields(full.header)).size();
    Record record;
    std::string error;
    for (std::size_t size = 0; size < headerEnd; ++size)
        EXPECT_FALSE(decode(good.substr(0, size), record, error)) << "cut at " << size;
    std::set<int64_t> ends;
    for (std::size_t size = headerEnd; size < good.size(); ++size) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        ASSERT_TRUE(decode(good.substr(0, size), record, error)) << error;
        std::size_t keep = 0;
        const int64_t tick = lastHashBefore(full, good, headerEnd, size, keep);
        EXPECT_FALSE(record.complete);
        ASSERT_EQ(record.entries.size(), keep);
        EXPECT_TRUE(std::equal(record.entries.begin(), record.entries.end(), full.entries.begin()));
        if (!ends.insert(tick).second) continue;  // re-play each end once
        World replayed = makeInitialWorld();
        Readouts quiet;
        RecordPlayer player(record, replayed, quiet);
        EXPECT_EQ(player.run(), RecordPlayer::Step::Finished);
        EXPECT_EQ(replayed.ticks, tick);
    }
    EXPECT_EQ(ends, (std::set<int64_t>{0, 2000, 4000, 6000, 8000}));
    // Zeros after a whole chunk, as a crash may leave a file's last block, are a cut too.
    std::size_t keep = 0;
    const std::size_t firstChunkEnd = chunkEnds(good, headerEnd).front();
    ASSERT_EQ(lastHashBefore(full, good, headerEnd, firstChunkEnd, keep), 2000);
    ASSERT_TRUE(decode(good.substr(0, firstChunkEnd) + std::string(300, '\0'), record, error)) << error;
    EXPECT_FALSE(record.complete);
    EXPECT_EQ(record.entries.size(), keep);
    // Cut inside a chunk and zero-filled to its length (a disk that lost the
    // file's tail): read to the chunk before, as a cut is.
    for (const std::size_t chunkEnd : chunkEnds(good, headerEnd)) {
        for (const std::size_t lost : {std::size_t{4}, std::size_t{40}}) {
            const std::size_t cut = chunkEnd - lost;
            SCOPED_TRACE("zeros from " + std::to_string(cut));
            ASSERT_TRUE(decode(good.substr(0, cut) + std::string(good.size() - cut, '\0'), record, error))
                << error;
            lastHashBefore(full, good, headerEnd, cut, keep);
            EXPECT_FALSE(record.complete);
            EXPECT_EQ(record.entries.size(), keep);
        }
    }
    ASSERT_TRUE(decode(good, record, error)) << error;
    EXPECT_TRUE(record.complete);
}

TEST(RecordFormat, EveryChangedByteIsRefusedOrReadsAsACutNeverAsAnotherWholeMatch) {
    World world;
    const Record full = recordMatch(2500, world);
    Record v1 = full;
    v1.header.formatVersion = 1;
    for (const Record& original : {v1, full}) {
        SCOPED_TRACE("version " + std::to_string(original.header.formatVersion));
        const std::string good = encodeRecord(original);
        Record record;
        std::string error;
        for (std::size_t at = 0; at < good.size(); ++at) {
            for (const int mask : {0x01, 0x80}) {
                if (!decode(flipped(good, at, mask), record, error)) continue;
                // A changed length of the last chunk looks like a cut.
                EXPECT_FALSE(record.complete) << "byte " << at;
                EXPECT_TRUE(
                    std::equal(record.entries.begin(), record.entries.end(), original.entries.begin()));
            }
        }
        if (original.header.formatVersion == 1) {
            for (std::size_t size = 0; size < good.size(); ++size)
                EXPECT_FALSE(decode(good.substr(0, size), record, error)) << "cut at " << size;
        }
    }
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
