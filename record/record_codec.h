// The pieces a record's file is made of, for tools and tests that need a
// file with given bytes inside valid checksums (for instance to check that
// the reader refuses malformed entries that no damage could explain).
#pragma once

#include <cstdint>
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

}  // namespace tarvo
