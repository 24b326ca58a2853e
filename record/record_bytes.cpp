/*
 * Computes a record's two checksums: CRC-32 through zlib in pieces, and FNV-1a byte by byte.
 */
#include "record/record_bytes.h"

#include <zlib.h>

#include <algorithm>

namespace tarvo {

uint32_t crc32Of(std::string_view bytes) {
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes at most UINT_MAX bytes a call.
    while (!bytes.empty()) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size(), 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), n);
        bytes.remove_prefix(n);
    }
    return static_cast<uint32_t>(crc);
}

uint64_t fnv1a(std::string_view bytes, uint64_t hash) {
    for (const char c : bytes) {
        // Without the cast, a byte from 0x80 up would sign-extend where char is signed and change
        // the hash.
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

}  // namespace tarvo
