// Version 1: after the header, u64 unpacked length U, u64 packed length C,
// C bytes of one zstd frame holding every entry, and a CRC-32 of the
// lengths and the frame. Records made before version 2 are read and
// re-played as they always were.
#include <zstd.h>

#include <algorithm>

#include "record/record_bytes.h"
#include "record/record_reading.h"

namespace tarvo {

namespace {

constexpr int kZstdLevel = 3;  // version 1's one frame
// The most a zstd frame unpacks to for each of its bytes: a run-length
// block of 4 bytes stands for at most 128 KiB.
constexpr uint64_t kMaxZstdExpansion = 32768;
// The most unpacked entries a version 1 record may say it holds: some 6
// bytes an entry, these are far more than kMaxRecordEntries of them.
constexpr uint64_t kMaxV1EntryBytes = uint64_t{128} << 20;

}  // namespace

bool decodeFrame(std::string_view bytes, std::size_t start, Record& r, ReadLimits limits,
                 std::string& error) {
    const std::string size = std::to_string(bytes.size());
    ByteReader sizes(bytes.substr(start));
    const uint64_t bodyBytes = sizes.fixed<uint64_t>();
    const uint64_t packedBytes = sizes.fixed<uint64_t>();
    const std::size_t packedStart = start + 16;
    if (!sizes.ok()) {
        error = "truncated: the file ends at byte " + size + ", before the entries (byte " +
                std::to_string(packedStart) + ")";
        return false;
    }
    if (packedBytes > kMaxRecordBodyBytes || bodyBytes > kMaxRecordBodyBytes) {
        error = "damaged: impossible lengths of the entries" + at(start);
        return false;
    }
    if (packedBytes > bytes.size() - packedStart || bytes.size() - packedStart - packedBytes < 4) {
        error = "truncated: the file ends at byte " + size + ", but its entries end at byte " +
                std::to_string(packedStart + packedBytes + 4);
        return false;
    }
    const std::size_t packedEnd = packedStart + static_cast<std::size_t>(packedBytes);
    ByteReader crc(bytes.substr(packedEnd, 4));
    if (crc.fixed<uint32_t>() != crc32Of(bytes.substr(start, packedEnd - start))) {
        error = "damaged: the entries' checksum does not match (bytes " + std::to_string(start) + ".." +
                std::to_string(packedEnd) + ")";
        return false;
    }
    if (bytes.size() > packedEnd + 4) {
        error = std::to_string(bytes.size() - packedEnd - 4) +
                " unexpected bytes after the end of the record, from byte " + std::to_string(packedEnd + 4);
        return false;
    }
    // The size is said before anything is unpacked: no more than the packed
    // bytes can stand for, nor than a record this program reads whole holds.
    if (bodyBytes > packedBytes * kMaxZstdExpansion || bodyBytes > kMaxV1EntryBytes) {
        error = "malformed: " + std::to_string(packedBytes) + " packed bytes said to hold " +
                std::to_string(bodyBytes) + " bytes of entries, more than " +
                (bodyBytes > kMaxV1EntryBytes ? "a record this program reads holds" : "they can");
        return false;
    }
    const std::string_view packed = bytes.substr(packedStart, static_cast<std::size_t>(packedBytes));
    // A frame written in one go states its size; one written as the match
    // went may not.
    const unsigned long long framed = ZSTD_getFrameContentSize(packed.data(), packed.size());
    if (framed == ZSTD_CONTENTSIZE_ERROR || (framed != ZSTD_CONTENTSIZE_UNKNOWN && framed != bodyBytes)) {
        error = "malformed: the packed entries do not say they hold " + std::to_string(bodyBytes) + " bytes";
        return false;
    }
    std::string body(static_cast<std::size_t>(bodyBytes), '\0');
    const std::size_t n = ZSTD_decompress(body.data(), body.size(), packed.data(), packed.size());
    if (ZSTD_isError(n)) {
        error = std::string("malformed: the entries do not unpack (") + ZSTD_getErrorName(n) + ")";
        return false;
    }
    if (n != bodyBytes) {
        error = "malformed: the entries unpack to the wrong length";
        return false;
    }
    r.entries.reserve(std::min<std::size_t>(body.size() / 20 + 1, std::size_t{1} << 16));
    EntriesReader entries(r, limits);
    if (!entries.read(body, 0, error)) return false;
    if (!entries.ended()) {
        error = "the entries stop without an end entry";
        return false;
    }
    return true;
}

std::string packFrame(std::string_view entryBytes) {
    std::string packed(ZSTD_compressBound(entryBytes.size()), '\0');
    const std::size_t n =
        ZSTD_compress(packed.data(), packed.size(), entryBytes.data(), entryBytes.size(), kZstdLevel);
    // Compressing into a buffer of ZSTD_compressBound bytes cannot fail.
    packed.resize(ZSTD_isError(n) ? 0 : n);
    std::string out;
    ByteWriter w(out);
    w.fixed(static_cast<uint64_t>(entryBytes.size()));
    w.fixed(static_cast<uint64_t>(packed.size()));
    w.raw(packed);
    w.fixed(crc32Of(out));
    return out;
}

}  // namespace tarvo
