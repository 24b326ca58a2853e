// A match record (.tarvo file): everything needed to play a match again
// without its modules and to prove that the re-play is the same match. The
// header says what played and how; the entries, in the order they happened,
// hold the button presses, every placement and every decision the teams left,
// the referee's events, a world hash every kHashEveryTicks running ticks and
// the final hash. docs/record-format.md describes the bytes.
//
// This header holds the plain data and the file's reader and encoder; the
// writer that records a match as it is played is in record_writer.h (with
// where it writes in record_sink.h), the re-play in replay.h; the bytes are
// coded in record_bytes.h (numbers), entry_codec.h (entries) and
// record_chunks.h (version 2's chunks).
#pragma once

#include <array>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record/scenario.h"
#include "simulation/clock_mode.h"
#include "simulation/readouts.h"
#include "simulation/teams.h"

namespace tarvo {

class ModuleFile;

constexpr char kRecordMagic[8] = {'T', 'A', 'R', 'V', 'O', 'R', 'E', 'C'};
constexpr uint32_t kRecordFormatVersion = 3;  // the newest version this program reads and writes
// The first version whose seals bind the drawing entries too: in a record
// before it a verified re-play proves nothing of what the modules drew.
constexpr uint32_t kFirstDrawingSealVersion = 3;
constexpr int64_t kHashEveryTicks = 2000;  // running ticks between stored world hashes
// The most entry bytes a reader unpacks: a 600 s match has about 500 KB, so
// this is weeks of match time.
constexpr uint64_t kMaxRecordBodyBytes = uint64_t{1} << 30;
// The most entries a record read whole may hold (readRecord: the desktop's
// viewer, the Python package, the browser), and so the most it costs: some
// 180 MB once read, and some 6 1/2 hours of an ordinary match (a 600 s match
// holds some 25,000). Without a limit a small file could claim millions of
// entries and take every byte of memory the machine has: a few packed bytes
// stand for thousands of them. tarvo-match --replay reads a record a chunk
// at a time, so it re-plays a record of any length that TARVO wrote.
constexpr std::size_t kMaxRecordEntries = 1'000'000;
// The most bytes of drawing frames a record holds (a module that draws all
// it may for some 18 minutes): the writer keeps no more, counting the frames
// it leaves out in the end entry, and a reader holds no more at once.
constexpr std::size_t kMaxRecordDrawingBytes = std::size_t{64} << 20;
// The most entries a re-play read chunk by chunk holds between two world
// hashes: 2000 ticks of a team fouling in every one, with drawings, hold
// some 10,000.
constexpr std::size_t kMaxEntriesBetweenHashes = 200'000;
// The longest forfeit reason a record keeps (one line of what happened;
// records before version 3 could keep up to kMaxRecordStringBytes).
constexpr std::size_t kMaxForfeitReasonBytes = 4096;

// One of the two modules that played, as the recording program saw it.
struct RecordedModule {
    std::string name;                  // the label the program shows for it ("ZORVIK1", "mybot.so")
    std::string file;                  // the module's file name, without folders
    std::array<uint8_t, 32> sha256{};  // of the module file's bytes
    bool operator==(const RecordedModule&) const = default;
};

struct RecordHeader {
    uint32_t formatVersion = kRecordFormatVersion;  // as read; the writer always writes the newest
    std::string tarvoVersion;                       // of the program that recorded
    std::string program;                            // "tarvo-match" or "tarvo"
    RecordedModule team1;
    RecordedModule team2;
    int64_t ticks = 0;                  // the match's length in running ticks, as asked (the end
                                        // entry's tick is the ticks played: fewer after a forfeit);
                                        // 0 from version 2 on: a match of no set length
    bool kickOff = true;                // false: the match started from the initial world, without kick-off
    ClockMode clock = ClockMode::Wall;  // how the modules read the time of day
    uint64_t seed = 0;                  // the match clock's seed (0 with the wall clock)
    int64_t match = 1;                  // the match's number in its batch, from 1
    // The side each team's module was written for (1 or 2): the other side's
    // module played its match on the field turned half round. Every record
    // before these were kept has its slot's.
    int team1Own = 1;
    int team2Own = 2;
    // The moment the match started from instead of the initial world (its
    // seed left out: `seed` is the match's). Written only when there is one,
    // so that every other record stays byte for byte what it was.
    std::optional<Scenario> scenario;
    bool operator==(const RecordHeader&) const = default;
};

// A press of one of the desktop panel's buttons (the headless runner records
// the one press that starts its match).
enum class Control : uint8_t {
    KickOff = 1,      // "Iniciar Simulação"
    PauseToggle = 2,  // "para/cont."
    End = 3,          // "Terminar"
    // "Iniciar Simulação" in a match from a scenario (only in a record with
    // one): back to the scenario's moment, the tick count going on, and
    // play starts as the scenario says.
    ScenarioStart = 4,
};

enum class EntryKind : uint8_t {
    Press = 1,    // control
    Place = 2,    // team, placeKind, placements: a team's three placements for a restart
    Decide = 3,   // team, answers: a team's three answer triples in a decision cycle
    Goal = 4,     // goal
    Foul = 5,     // team
    Hash = 6,     // hash: worldHash after running tick `tick` (a multiple of kHashEveryTicks)
    End = 7,      // hash: worldHash at the end, overruns; always the last entry
    Forfeit = 8,  // team, reason: the team could not go on (its module crashed, hung, ...)
    Drawing = 9,  // team, drawing: what the team's module drew in a cycle (debug channel), beside the match
    // team, module: from this tick on the team plays this module file (the
    // desktop reloaded a rebuilt one), beside the match like a drawing
    Module = 10,
};

// One entry. Only the fields its kind names mean anything; the others keep
// their default values.
struct RecordEntry {
    EntryKind kind = EntryKind::End;
    int64_t tick = 0;       // running tick it happened in (0: before the first)
    int team = 0;           // 1 or 2 for Place, Decide, Foul
    int16_t placeKind = 0;  // PLACE_* for Place
    Control control = Control::KickOff;
    Goal goal = Goal::Left;
    TeamPlacements placements{};
    TeamAnswers answers{};
    uint64_t hash = 0;
    std::string reason;                     // for Forfeit: one line, as the match reported it
    std::array<int64_t, 2> overruns{0, 0};  // for End: late answers thrown away, team 1, team 2
    std::string drawing;                    // for Drawing: the frame's bytes (loader/debug_codec.h)
    // For End (version 3 on): each team's drawing frames the writer left
    // out because the record held kMaxRecordDrawingBytes of them already.
    std::array<int64_t, 2> drawingsLeftOut{0, 0};
    // For Hash and End: the digest of every drawing entry before it (0:
    // none; not stored: the reader, or the writer, works it out), which
    // version 3's seals bind.
    uint64_t drawingsDigest = 0;
    bool operator==(const RecordEntry&) const = default;
};

struct Record {
    RecordHeader header;
    std::vector<RecordEntry> entries;  // in the order they happened
    // False for a record whose writer stopped before the end (version 2: the
    // file ends after its last whole chunk): the entries then run up to the
    // last world hash they hold, and there is no end entry.
    bool complete = true;
    bool operator==(const Record&) const = default;
};

// What a record's hash and end entries hold. Version 1: the world hash.
// Version 2 binds the header to every one of them, and to the end entry the
// forfeits before it and both overrun counts, so that none of these can be
// changed without the re-play noticing.
// Version 3 binds to each the drawing entries before it too (their digest,
// drawingsDigestAfter), and to the end entry the drawings left out.
class RecordSeal {
public:
    explicit RecordSeal(const RecordHeader& header);
    uint64_t hashEntry(uint64_t worldHash, uint64_t drawingsDigest) const;
    // `end` gives the overruns, the drawings left out and the drawings' digest.
    uint64_t endEntry(uint64_t worldHash, const std::vector<const RecordEntry*>& forfeits,
                      const RecordEntry& end) const;
    // Whether the seals bind the drawings (version 3 on).
    bool bindsDrawings() const { return version_ >= kFirstDrawingSealVersion; }

private:
    uint32_t version_;
    uint64_t headerKey_;  // FNV-1a of the header's modules and match options
};

// A Module entry keeps its module in fields it has no other use for (an
// entry stays as small as it was, for the million a record may hold):
// `reason` the module's name, `drawing` its file name and then its 32-byte
// SHA-256.
RecordEntry moduleEntry(int64_t tick, int team, const RecordedModule& module);
RecordedModule moduleOf(const RecordEntry& entry);

// The drawings' digest once a drawing entry follows those of `digest` (0
// before the first): FNV-1a 64 of its team, tick and frame bytes. A module
// entry is bound the same way (its kind, team, tick and module).
uint64_t drawingsDigestAfter(uint64_t digest, const RecordEntry& drawing);

// The file's bytes for a record, in its header's format version (1 or 2).
// Entries must be in tick order and end with one End entry; the encoder does
// not check that (the reader does).
std::string encodeRecord(const Record& record);

// Reads a record from its bytes. `name` (usually the file's path) starts the
// error message: on failure returns false with one line in error, naming what
// is wrong and, where it helps, the byte offset.
// A record of more than maxEntries entries is refused.
bool decodeRecord(std::string_view bytes, const std::string& name, Record& record, std::string& error,
                  std::size_t maxEntries = kMaxRecordEntries);

// Reads the record in the file at path.
bool readRecord(const std::string& path, Record& record, std::string& error,
                std::size_t maxEntries = kMaxRecordEntries);

// The SHA-256 of a file's bytes; false with a one-line error if it cannot be read.
bool fileSha256(const std::string& path, std::array<uint8_t, 32>& digest, std::string& error);
// Lower-case hex of a digest.
std::string hexDigest(const std::array<uint8_t, 32>& digest);

// The recorded module for a module file: its label, file name and digest.
bool describeModule(const std::string& label, const std::string& path, RecordedModule& module,
                    std::string& error);

// The same for a module's sealed copy (loader/module_file.h): the digest is
// of the very bytes that a batch loads, named by the path it was given by.
bool describeModule(const std::string& label, const ModuleFile& file, RecordedModule& module,
                    std::string& error);

// What TARVO's own version is, as records carry it.
const char* tarvoVersion();

}  // namespace tarvo
