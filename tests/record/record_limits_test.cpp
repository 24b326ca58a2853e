// What a record may hold, on both sides: the writer keeps no more than every
// reader holds, and a reader refuses what no writer makes, however good the
// checksums around it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "loader/debug_codec.h"
#include "record/record_codec.h"
#include "record/record_chunks.h"
#include "record/record_writer.h"
#include "record/replay.h"
#include "tests/record/record_fixture.h"

namespace tarvo {
namespace {

using testing::Chasers;
using testing::testHeader;
using testing::Walkers;

// A match of the test teams in which both teams draw a frame of `text`
// after every tick that is a multiple of `every`, recorded by a writer that
// keeps at most `cap` bytes of drawings.
Record drawingMatch(int64_t ticks, int64_t every, const std::string& text, std::size_t cap) {
    Chasers chasers;
    Walkers walkers;
    Readouts quiet;
    MemoryRecordSink memory(testHeader(ticks));
    RecordWriter writer(memory, cap);
    World world = makeInitialWorld();
    const Teams teams = writer.teams({&chasers, &walkers});
    Readouts& out = writer.readouts(quiet, world);
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, out);
    for (int64_t t = 0; t < ticks; ++t) {
        tick(world, teams, out);
        if (world.ticks % every == 0) {
            for (int team : {1, 2}) {
                DebugFrame frame;
                frame.team = team;
                frame.tick = world.ticks;
                frame.texts[0] = text;
                writer.drawn(frame);
            }
        }
        writer.ticked(world);
    }
    std::string error;
    writer.finish(world, error);
    return memory.record();
}

std::size_t frameBytes(const std::string& text) {
    DebugFrame frame;
    frame.texts[0] = text;
    return encodeDebugFrame(frame).size();
}

TEST(RecordLimits, TheWriterStopsKeepingDrawingsWhereEveryReaderStopsReading) {
    const std::string text(200, 'x');
    const std::size_t one = frameBytes(text);
    // Room for 25 frames and a little: 40 cycles draw 80.
    const std::size_t cap = 25 * one + one / 2;
    const Record record = drawingMatch(4000, 100, text, cap);
    std::size_t kept = 0, bytes = 0;
    for (const RecordEntry& e : record.entries) {
        if (e.kind != EntryKind::Drawing) continue;
        ++kept;
        bytes += e.drawing.size();
    }
    EXPECT_EQ(kept, 25u);
    EXPECT_LE(bytes, cap);
    const RecordEntry& end = record.entries.back();
    ASSERT_EQ(end.kind, EntryKind::End);
    // Team 1 drew first in each cycle: the 26th frame was team 2's.
    EXPECT_EQ(end.drawingsLeftOut, (std::array<int64_t, 2>{27, 28}));

    // The file reads with a reader of the writer's cap, and not with one
    // byte less; the re-play proves the drawings and what was left out.
    const std::string file = encodeRecord(record);
    Record back;
    std::string error;
    ASSERT_TRUE(decodeRecordWithin(file, "cap.tarvo", back, error, cap)) << error;
    EXPECT_EQ(back.entries.back().drawingsLeftOut, end.drawingsLeftOut);
    EXPECT_FALSE(decodeRecordWithin(file, "cap.tarvo", back, error, bytes - 1));
    EXPECT_NE(error.find("cap.tarvo: malformed entry"), std::string::npos) << error;
    EXPECT_NE(error.find("the record's drawings take more than " + std::to_string(bytes - 1) + " bytes"),
              std::string::npos)
        << error;
    ASSERT_TRUE(decodeRecord(file, "cap.tarvo", back, error)) << error;
    World world = makeInitialWorld();
    Readouts quiet;
    RecordPlayer player(back, world, quiet);
    EXPECT_EQ(player.run(), RecordPlayer::Step::Finished) << player.divergence();
    EXPECT_TRUE(player.drawingsProven());
    EXPECT_EQ(player.drawingsLeftOut(), end.drawingsLeftOut);
    // A count of what was left out changed afterwards breaks the end's seal.
    Record more = back;
    more.entries.back().drawingsLeftOut[1] = 1;
    World again = makeInitialWorld();
    RecordPlayer edited(more, again, quiet);
    EXPECT_EQ(edited.run(), RecordPlayer::Step::Diverged);
}

// A drawing moved to the other team, or its text changed, is caught at the
// next world hash (a version 2 record re-plays as it did, with its drawings
// unproven: hostile_readers.py has every reader say so).
TEST(RecordLimits, DrawingsAreSealedIntoTheNextWorldHash) {
    const Record record = drawingMatch(4000, 100, "said", kMaxRecordDrawingBytes);
    for (const bool moved : {false, true}) {
        Record forged = record;
        for (RecordEntry& e : forged.entries) {
            if (e.kind != EntryKind::Drawing || e.tick != 2000) continue;
            DebugFrame frame;
            ASSERT_TRUE(decodeDebugFrame(e.drawing, e.team, e.tick, frame));
            frame.texts[0] = "never said";
            if (moved) e.team = frame.team = 3 - e.team;
            e.drawing = encodeDebugFrame(frame);
            break;
        }
        Record back;
        std::string error;
        ASSERT_TRUE(decodeRecord(encodeRecord(forged), "forged.tarvo", back, error)) << error;
        World world = makeInitialWorld();
        Readouts quiet;
        RecordPlayer player(back, world, quiet);
        EXPECT_EQ(player.run(), RecordPlayer::Step::Diverged);
        EXPECT_EQ(player.divergedAt(), 2000);  // the hash after the drawing
    }
}

std::string sealed(const std::vector<RecordEntry>& entries, uint32_t version = kRecordFormatVersion) {
    RecordHeader h = testHeader(0);
    h.formatVersion = version;
    return sealRecord(encodeHeaderFields(h), encodeEntryBytes(entries, version), version);
}

RecordEntry entryOf(EntryKind kind, int team = 1) {
    RecordEntry e;
    e.kind = kind;
    e.team = team;
    return e;
}

// A private entry (skipped by every reader) whose fields fill a chunk to
// exactly `bytes` unpacked bytes.
std::string filler(std::size_t bytes) {
    std::string out;
    ByteWriter w(out);
    w.u8(200);
    w.varint(0);
    std::size_t length = 1;  // the length's own bytes
    while ((bytes - 2 - length) >> (7 * length) != 0) ++length;
    const std::size_t fields = bytes - 2 - length;  // after the kind and the tick
    w.varint(fields);
    out += std::string(fields, 'p');
    return out;
}

// Each limit a writer keeps to, met by a file crafted with good checksums:
// what lies within it reads, what lies one past it is refused with the
// reason. One case a limit, so that a limit lost on the way is seen.
TEST(RecordLimits, CraftedRecordsPastAWritersLimitsAreRefused) {
    RecordEntry decide = entryOf(EntryKind::Decide);
    RecordEntry forfeit = entryOf(EntryKind::Forfeit);
    const RecordEntry end = entryOf(EntryKind::End);
    RecordEntry longReason = forfeit;
    longReason.reason = std::string(kMaxForfeitReasonBytes, 'r');
    const std::string start = sealed({});
    const struct {
        const char* what;
        std::string within;
        std::string past;
        const char* says;
    } cases[] = {
        {"a chunk's unpacked size",
         start +
             [] {
                 std::string c;
                 ChunkPacker().pack(filler(kMaxChunkBytes), c);
                 return c;
             }(),
         start +
             [] {
                 std::string c;
                 ChunkPacker().pack(filler(kMaxChunkBytes + 1), c);
                 return c;
             }(),
         "the packed entries do not state a size of 1..4194304 bytes"},
        {"a decision's change mask", sealed({decide, end}),
         [&] {
             // Bit 9 set: the mask of a tenth field no triple has.
             std::string fields("\x03\x00\x03\x01\x80\x04", 6);
             return sealRecord(encodeHeaderFields(testHeader(0)), fields + encodeEntryBytes({end}).substr(0));
         }(),
         "unknown bits in its change mask"},
        {"the forfeits of a team", sealed({forfeit, entryOf(EntryKind::Forfeit, 2), end}),
         sealed({forfeit, forfeit, end}), "a second forfeit of team 1"},
        {"a forfeit reason", sealed({longReason, end}),
         [&] {
             RecordEntry longer = longReason;
             longer.reason += 'r';
             // The encoder keeps the cap itself: the fields are written by hand.
             std::string fields;
             ByteWriter w(fields);
             w.u8(1);
             w.str(longer.reason);
             std::string entry;
             ByteWriter e(entry);
             e.u8(8);
             e.varint(0);
             e.varint(fields.size());
             e.raw(fields);
             return sealRecord(encodeHeaderFields(testHeader(0)), entry + encodeEntryBytes({end}));
         }(),
         "its fields end before their last one"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Record record;
        std::string error;
        EXPECT_TRUE(decodeRecord(c.within, "m.tarvo", record, error)) << error;
        EXPECT_FALSE(decodeRecord(c.past, "m.tarvo", record, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

// A chunk closes at the first tick boundary past kCloseChunkBytes, not only
// after each world hash: a writer that died loses at most that much.
TEST(RecordLimits, TheWriterClosesALongChunkAtTheNextBoundary) {
    char dir[] = "/tmp/tarvo-limits-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/long.tarvo";
    const std::string text(kDebugTextBytes, 't');
    {
        Chasers chasers;
        Walkers walkers;
        Readouts quiet;
        RecordFileSink file;
        std::string error;
        ASSERT_TRUE(file.create(path, testHeader(2000), error)) << error;
        RecordWriter writer(file);
        World world = makeInitialWorld();
        const Teams teams = writer.teams({&chasers, &walkers});
        Readouts& out = writer.readouts(quiet, world);
        writer.pressed(Control::KickOff, world);
        kickOff(world, teams, out);
        for (int64_t t = 0; t < 2000; ++t) {
            tick(world, teams, out);
            DebugFrame frame;
            frame.tick = world.ticks;
            frame.texts = {text, text, text};
            writer.drawn(frame);
            writer.ticked(world);
        }
        ASSERT_TRUE(writer.finish(world, error)) << error;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::remove(path.c_str());
    rmdir(dir);
    // 2000 ticks of some 790 bytes: 1.6 MB before the world hash.
    std::size_t at = recordFileStart(encodeHeaderFields(testHeader(2000))).size();
    std::vector<std::size_t> sizes;
    ChunkUnpacker unpacker;
    while (at < bytes.size()) {
        std::string entries, why;
        std::size_t used = 0;
        ASSERT_EQ(unpacker.next(std::string_view(bytes).substr(at), entries, used, why),
                  ChunkUnpacker::Read::Chunk)
            << why;
        sizes.push_back(entries.size());
        at += used;
    }
    ASSERT_GE(sizes.size(), 2u);
    // Closed within one decision cycle's drawings (100 ticks) of the point.
    const std::size_t cycle = 100 * (frameBytes(text) + 2 * kDebugTextBytes + 16);
    for (const std::size_t size : sizes) EXPECT_LE(size, kCloseChunkBytes + cycle);
    EXPECT_GE(sizes.front(), kCloseChunkBytes);
}

}  // namespace
}  // namespace tarvo
