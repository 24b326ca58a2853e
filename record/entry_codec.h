// The entries' bytes: each kind's encoder and decoder side by side in
// entry_codec.cpp, one row of a table per kind, so adding a kind is one local
// edit. Version 1 entries are a kind, a tick and the fields; version 2 puts
// the fields' byte count after the tick, so a reader skips a kind it does not
// know (one a newer TARVO wrote, or a private one: kinds kFirstPrivateKind
// and above are never written by TARVO) and fields a newer writer appended.
#pragma once

#include <cstdint>
#include <string>

#include "record/record.h"
#include "record/record_bytes.h"

namespace tarvo {

constexpr uint8_t kFirstPrivateKind = 128;  // 128..255: other programs' own entries
// The longest string the header may hold (a module's name, its file's):
// what the writer keeps of a longer one and the most a reader reads. A
// header is read once, and is at most 8 MiB.
constexpr std::size_t kMaxRecordStringBytes = std::size_t{1} << 20;
// The longest forfeit reason a record of `version` holds.
constexpr std::size_t forfeitReasonCap(uint32_t version) {
    return version >= kFirstDrawingSealVersion ? kMaxForfeitReasonBytes : kMaxRecordStringBytes;
}

// "a goal", "the end", ...: how messages name an entry of a kind.
const char* entryKindName(EntryKind kind);

// What an entry is coded against: the entries before it.
struct EntryContext {
    uint32_t version = kRecordFormatVersion;
    int64_t tick = 0;          // the previous entry's running tick
    Decision lastAnswer[2]{};  // robot 3's triple in each team's previous decision
};

// Encodes entries one at a time, in order (each depends on the ones before).
class EntryEncoder {
public:
    explicit EntryEncoder(uint32_t version = kRecordFormatVersion) { context_.version = version; }
    void add(const RecordEntry& entry, std::string& bytes);

private:
    EntryContext context_;
    std::string fields_;  // version 2: one entry's fields, before their count
};

// Decodes entries in order. The checksums have passed by the time entries
// are read, so a fault here is a record that a faulty or foreign writer made.
class EntryDecoder {
public:
    // maxTick: no entry may be stamped later (a negative one: no limit).
    EntryDecoder(uint32_t version, int64_t maxTick);

    enum class Read { Entry, Skipped, Bad };
    // Reads the next entry from in (not at its end). Skipped: an entry of a
    // kind this version does not know, passed over. Bad: `why` says what is
    // wrong and `at` where the entry starts in in.
    Read next(ByteReader& in, RecordEntry& entry, std::string& why);

private:
    EntryContext context_;
    int64_t maxTick_;
};

}  // namespace tarvo
