// The pieces a record's file is made of, for the writer's sinks, and for
// tools and tests that need a file with given bytes inside valid checksums
// (for instance to check that the reader refuses malformed entries that no
// damage could explain).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "record/record.h"

namespace tarvo {

// The header's fields, as they stand between the header length and its
// checksum, in the header's format version.
std::string encodeHeaderFields(const RecordHeader& header);
// The unpacked entries, in a format version.
std::string encodeEntryBytes(const std::vector<RecordEntry>& entries,
                             uint32_t version = kRecordFormatVersion);
// The newest version's file up to its first chunk: magic, version, header
// length, the header fields and their checksum.
std::string recordFileStart(std::string_view headerFields);
// A whole file around header fields and unpacked entries: magic, version,
// lengths, checksums, the entries packed (version 2: in one chunk, none if
// there are no entries).
std::string sealRecord(std::string_view headerFields, std::string_view entryBytes,
                       uint32_t version = kRecordFormatVersion);

// decodeRecord holding at most `maxDrawingBytes` of drawings in place of
// kMaxRecordDrawingBytes: a test meets the writer's cap with a small one.
bool decodeRecordWithin(std::string_view bytes, const std::string& name, Record& record, std::string& error,
                        std::size_t maxDrawingBytes);

}  // namespace tarvo
