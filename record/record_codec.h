// The pieces a record's file is made of, for tools and tests that need a
// file with given bytes inside valid checksums (for instance to check that
// the reader refuses malformed entries that no damage could explain).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"

namespace tarvo {

// The header's fields, as they stand between the header length and its checksum.
std::string encodeHeaderFields(const RecordHeader& header);
// The unpacked entries.
std::string encodeEntryBytes(const std::vector<RecordEntry>& entries);
// A whole file around header fields and unpacked entries: magic, version,
// lengths, both checksums, the entries packed.
std::string sealRecord(std::string_view headerFields, std::string_view entryBytes,
                       uint32_t version = kRecordFormatVersion);

// Encodes entries one at a time, in order (each depends on the ones before).
class EntryEncoder {
public:
    void add(const RecordEntry& entry, std::string& bytes);

private:
    int64_t last_ = 0;         // the previous entry's tick
    Decision lastAnswer_[2];  // robot 3's triple in each team's previous decision
};

// Encodes and packs entries as they come, so a long match costs memory only
// for its packed entries; seal() gives the whole file.
class EntryPacker {
public:
    EntryPacker();
    ~EntryPacker();
    EntryPacker(const EntryPacker&) = delete;
    EntryPacker& operator=(const EntryPacker&) = delete;

    void add(const RecordEntry& entry);
    // The file: the header fields, then everything added. Call once.
    std::string seal(std::string_view headerFields);

private:
    struct Stream;
    void pack(bool last);
    std::unique_ptr<Stream> stream_;
    EntryEncoder encoder_;
    std::string raw_;     // encoded, not yet packed
    std::string packed_;  // the zstd frame so far
    uint64_t rawBytes_ = 0;
};

}  // namespace tarvo
