// Writes a corpus of hostile records, small files crafted with good
// checksums to make a reader hold far more than any honest record could:
//
//   tarvo-hostile-records OUT_DIR FROZEN_DIR
//
// Each file is named for its trick; hostile_readers.py has every reader
// open each one under a memory limit. Nothing large is kept in the tree:
// the files are made here, at test time.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "loader/debug_codec.h"
#include "record/record_bytes.h"
#include "record/record_codec.h"
#include "record/record_writer.h"
#include "tests/record/record_fixture.h"

namespace {

using namespace tarvo;

void put(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

RecordHeader header(uint32_t version) {
    RecordHeader h = testing::testHeader(0);
    h.formatVersion = version;
    return h;
}

// A chunk around unpacked bytes, as a writer packs it.
std::string chunk(std::string_view entries) {
    std::string out;
    ChunkPacker packer;
    packer.pack(entries, out);
    return out;
}

// Version 2, of no set length: chunks each holding three forfeits with
// reasons of 1 MiB (each within a chunk's 4 MiB, each reason within what a
// version 2 reader takes). Every reader once kept every one.
std::string forfeitBomb() {
    std::string file = sealRecord(encodeHeaderFields(header(2)), "", 2);
    RecordEntry f;
    f.kind = EntryKind::Forfeit;
    f.reason = std::string(kMaxRecordStringBytes, 'r');
    std::vector<RecordEntry> three;
    for (int team : {1, 2, 1}) {
        f.team = team;
        three.push_back(f);
    }
    const std::string c = chunk(encodeEntryBytes(three, 2));
    for (int i = 0; i < 400; ++i) file += c;
    return file;
}

// One valid frame of 3 texts of 256 bytes.
std::string bigFrame() {
    DebugFrame frame;
    for (std::string& t : frame.texts) t = std::string(kDebugTextBytes, 'd');
    return encodeDebugFrame(frame);
}

// Version 2: chunks of 4 MiB of drawing entries, no world hash: some 1.2 GB
// of frames from a file of some 100 KB.
std::string drawingBomb() {
    std::string file = sealRecord(encodeHeaderFields(header(2)), "", 2);
    RecordEntry d;
    d.kind = EntryKind::Drawing;
    d.team = 1;
    d.drawing = bigFrame();
    const std::size_t one = encodeEntryBytes({d}, 2).size();
    const std::vector<RecordEntry> many(kMaxChunkBytes / one, d);
    const std::string c = chunk(encodeEntryBytes(many, 2));
    for (int i = 0; i < 300; ++i) file += c;
    return file;
}

// Version 2: 2.5 million decisions that change nothing, in three chunks.
std::string entryBomb() {
    std::string file = sealRecord(encodeHeaderFields(header(2)), "", 2);
    RecordEntry d;
    d.kind = EntryKind::Decide;
    d.team = 1;
    std::vector<RecordEntry> many(kMaxChunkBytes / 5 - 16, d);
    const std::string c = chunk(encodeEntryBytes(many, 2));
    for (int i = 0; i < 3; ++i) file += c;
    return file;
}

void le(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A zstd frame of `size` zero bytes in run-length blocks of 128 KiB.
std::string rleFrame(uint64_t size) {
    std::string f;
    le(f, 0xFD2FB528u, 4);
    f += static_cast<char>(0xE0);  // single segment, an 8-byte content size
    le(f, size, 8);
    for (uint64_t left = size; left > 0;) {
        const uint64_t n = left < (1u << 17) ? left : (1u << 17);
        left -= n;
        le(f, (left == 0 ? 1u : 0u) | (1u << 1) | (n << 3), 3);
        f += '\0';
    }
    return f;
}

// Version 2: one chunk whose first frame says it holds 1 byte, followed by
// frames of 1 GiB each. libzstd stops at the stated size; a decoder that
// unpacks every frame before comparing does not.
std::string zstdFrames(int frames) {
    std::string file = sealRecord(encodeHeaderFields(header(2)), "", 2);
    std::string packed;
    le(packed, 0xFD2FB528u, 4);
    packed += static_cast<char>(0x20);  // single segment, a 1-byte content size
    packed += static_cast<char>(1);
    le(packed, 1u | (0u << 1) | (1u << 3), 3);  // the last block, raw, 1 byte
    packed += static_cast<char>(1);
    for (int i = 0; i < frames; ++i) packed += rleFrame(uint64_t{1} << 30);
    std::string c;
    ByteWriter w(c);
    w.varint(packed.size());
    w.raw(packed);
    w.fixed(crc32Of(c));
    return file + c;
}

// Version 1: some 180 bytes that say they unpack to 1 GiB, around a frame
// that leaves its size out (as one written while the match went may).
std::string v1Declared() {
    std::string frame;
    le(frame, 0xFD2FB528u, 4);
    frame += '\0';  // no content size, not a single segment
    frame += '\0';  // a window of 1 KiB
    const std::string entries = encodeEntryBytes({RecordEntry{}}, 1);
    le(frame, 1u | (0u << 1) | (entries.size() << 3), 3);  // the last block, raw
    frame += entries;
    std::string file = sealRecord(encodeHeaderFields(header(1)), "", 1);
    std::size_t headerEnd = 0;
    {
        ByteReader in(file);
        in.take(12);
        headerEnd = 16 + in.fixed<uint32_t>() + 4;
    }
    std::string tail;
    ByteWriter w(tail);
    w.fixed(uint64_t{1} << 30);
    w.fixed(static_cast<uint64_t>(frame.size()));
    w.raw(frame);
    w.fixed(crc32Of(tail));
    return file.substr(0, headerEnd) + tail;
}

// A record of several chunks whose last one a disk lost: cut inside it, the
// rest of the file's length zero bytes.
std::string zeroTail(const std::string& whole) {
    std::string file = whole;
    const std::size_t from = file.size() - 40;
    for (std::size_t i = from; i < file.size(); ++i) file[i] = 0;
    return file;
}

// A sink that keeps entries in memory with the header's own version, so
// that a record of an earlier version can be written as its writers did.
class VersionedSink final : public RecordSink {
public:
    explicit VersionedSink(const RecordHeader& h) { record_.header = h; }
    const RecordHeader& header() const override { return record_.header; }
    void add(const RecordEntry& e) override { record_.entries.push_back(e); }
    bool close(std::string&) override { return true; }
    Record record_;
};

// A match of the test teams in which team 1 draws a text every decision
// cycle, recorded in `version`.
Record drawingMatch(uint32_t version) {
    testing::Chasers chasers;
    testing::Walkers walkers;
    Readouts quiet;
    RecordHeader h = testing::testHeader(6000);
    h.formatVersion = version;
    VersionedSink sink(h);
    RecordWriter writer(sink);
    World world = makeInitialWorld();
    const Teams teams = writer.teams({&chasers, &walkers});
    Readouts& out = writer.readouts(quiet, world);
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, out);
    for (int64_t t = 0; t < h.ticks; ++t) {
        tick(world, teams, out);
        if (world.ticks % 100 == 0) {
            DebugFrame frame;
            frame.team = 1;
            frame.tick = world.ticks;
            frame.texts[0] = "team 1 at " + std::to_string(world.ticks);
            writer.drawn(frame);
        }
        writer.ticked(world);
    }
    std::string error;
    writer.finish(world, error);
    return sink.record_;
}

// An honest record as large as the writer makes one: team 1 draws as much
// as a cycle may, in text that does not pack, every cycle of a match long
// enough that the writer stops keeping its drawings at the record's cap.
std::string atTheCap() {
    testing::Chasers chasers;
    testing::Walkers walkers;
    Readouts quiet;
    const RecordHeader h = testing::testHeader(2'400'000);
    VersionedSink sink(h);
    RecordWriter writer(sink);
    World world = makeInitialWorld();
    const Teams teams = writer.teams({&chasers, &walkers});
    Readouts& out = writer.readouts(quiet, world);
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, out);
    uint32_t seed = 7;
    const auto noise = [&seed](std::size_t n) {
        std::string t(n, ' ');
        for (char& c : t) {
            seed = seed * 1103515245u + 12345u;
            c = static_cast<char>('!' + (seed >> 16) % 90);
        }
        return t;
    };
    while (world.ticks < h.ticks) {
        tick(world, teams, out);
        if (world.ticks % 100 == 0) {
            DebugFrame frame;
            frame.team = 1;
            frame.tick = world.ticks;
            for (std::string& t : frame.texts) t = noise(kDebugTextBytes);
            frame.layers = {"l"};
            for (int i = 0; i < 60; ++i) {
                DebugShape label;
                label.kind = DebugShapeKind::Label;
                label.label = static_cast<uint16_t>(i);
                frame.shapes.push_back(label);
                frame.labels.push_back(noise(kDebugLabelBytes));
            }
            writer.drawn(frame);
        }
        writer.ticked(world);
    }
    std::string error;
    writer.finish(world, error);
    return encodeRecord(sink.record_);
}

// Team 1's first drawing moved to team 2, with a text team 2 never drew.
std::string forged(Record record) {
    for (RecordEntry& e : record.entries) {
        if (e.kind != EntryKind::Drawing) continue;
        DebugFrame frame;
        decodeDebugFrame(e.drawing, e.team, e.tick, frame);
        frame.team = 2;
        frame.texts[0] = "team 2 says what it never said";
        e.team = 2;
        e.drawing = encodeDebugFrame(frame);
        break;
    }
    return encodeRecord(record);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarvo-hostile-records OUT_DIR FROZEN_DIR\n");
        return 2;
    }
    const std::string out = std::string(argv[1]) + "/";
    const std::string frozen = std::string(argv[2]) + "/";
    put(out + "forfeit-bomb.tarvo", forfeitBomb());
    put(out + "drawing-bomb.tarvo", drawingBomb());
    put(out + "entry-bomb.tarvo", entryBomb());
    put(out + "v1-declared.tarvo", v1Declared());
    put(out + "zstd-frames.tarvo", zstdFrames(3));
    put(out + "zero-tail.tarvo", zeroTail(get(frozen + "v2-shipped.tarvo")));
    put(out + "forged-drawings.tarvo", forged(drawingMatch(kRecordFormatVersion)));
    put(out + "forged-drawings-v2.tarvo", forged(drawingMatch(2)));
    put(out + "honest-drawings.tarvo", encodeRecord(drawingMatch(kRecordFormatVersion)));
    put(out + "at-the-cap.tarvo", atTheCap());
    return 0;
}
