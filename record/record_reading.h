// The reader's parts, shared by the files of the record library that read
// a .tarvo file (docs/record-format.md):
//
//   offset  size  what
//   0       8     "TARVOREC"
//   8       4     format version (u32)
//   12      4     header length H (u32)
//   16      H     header fields                  record_header.cpp
//   16+H    4     CRC-32 of bytes 0 .. 16+H
//   then, version 1:  one zstd frame of every entry  record_v1.cpp
//         version 2 on: chunks to the end of the file  record_chunked.cpp
//
// The entries of either are checked by one EntriesReader (record_entries.cpp),
// which also holds a reader to what a record may hold in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "record/entry_codec.h"
#include "record/record.h"
#include "record/record_chunks.h"

namespace tarvo {

constexpr std::size_t kPreambleBytes = 16;  // magic, version, header length
// Far above any real header, and room for its strings at their longest.
constexpr uint32_t kMaxHeaderBytes = 8 << 20;

// " at byte N", for messages.
std::string at(std::size_t offset);

// The preamble and header of a file into r.header; `start` is the offset
// where what follows starts. False with the reason in error.
bool decodeStart(std::string_view bytes, Record& r, std::size_t& start, std::string& error);
// The header's part of a file: preamble, fields, checksum.
std::string fileStart(std::string_view headerFields, uint32_t version);

// What a reader holds at most while it reads.
struct ReadLimits {
    std::size_t entries = kMaxRecordEntries;            // entries held at once
    std::size_t drawingBytes = kMaxRecordDrawingBytes;  // drawing frames' bytes held at once
};

// Reads entries from unpacked bytes into record, with the checks that do not
// depend on how they were framed, and works out each hash and end entry's
// drawingsDigest. `offset` is where these bytes start among all the record's
// unpacked entries, for messages.
class EntriesReader {
public:
    EntriesReader(Record& record, ReadLimits limits);

    bool ended() const { return ended_; }
    // The first n entries held were taken away (a re-play read them).
    void taken(std::size_t n);

    bool read(std::string_view bytes, std::size_t offset, std::string& error);

private:
    std::string endsEarly(const RecordEntry& end) const;
    // Why `e` cannot be held besides the entries held, or "".
    std::string refused(const RecordEntry& e) const;

    Record& record_;
    EntryDecoder decoder_;
    ReadLimits limits_;
    bool ended_ = false;
    int64_t forfeitAt_ = -1;
    bool forfeited_[2] = {false, false};
    std::size_t before_ = 0;        // entries read before those in record_
    std::size_t drawingBytes_ = 0;  // of the drawings held in record_
    uint64_t drawingsDigest_ = 0;
};

// Version 1: the entries' frame after the header, starting at `start`.
bool decodeFrame(std::string_view bytes, std::size_t start, Record& r, ReadLimits limits, std::string& error);
// Version 1's bytes after the header for unpacked entries.
std::string packFrame(std::string_view entryBytes);

// Version 2 on: chunks to the end of the file; a file cut inside one, or
// whose tail a crash left zeroed, ends at the chunk before.
class ChunkReader {
public:
    ChunkReader(std::string_view bytes, std::size_t start, Record& record, ReadLimits limits)
        : bytes_(bytes), pos_(start), entries_(record, limits) {}

    enum class Next { Chunk, Over, Bad };
    // Appends the next chunk's entries to the record's; Over once there are
    // no more (see ended()).
    Next next(std::string& error);
    bool ended() const { return entries_.ended(); }
    void taken(std::size_t n) { entries_.taken(n); }

private:
    Next cut() {
        pos_ = bytes_.size();
        return Next::Over;
    }
    bool cutInside(std::size_t chunkEnd) const;

    std::string_view bytes_;
    std::size_t pos_;
    EntriesReader entries_;
    ChunkUnpacker unpacker_;
    std::string unpacked_;
    std::size_t entryOffset_ = 0;
    int chunk_ = 1;
};

// Every chunk into r; a record whose writer stopped ends at its last world hash.
bool decodeChunks(std::string_view bytes, std::size_t start, Record& r, ReadLimits limits,
                  std::string& error);

// The bytes of the file at path, a plain file of no more than a record can hold.
bool readRecordBytes(const std::string& path, std::string& bytes, std::string& error);

}  // namespace tarvo
