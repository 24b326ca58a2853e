// What the record reader takes from zlib and zstd, for the browser build:
// CRC-32 computed here, zstd frames unpacked by the page (the viewer's
// zstd decoder, which has no size limit) through one imported function.
#include <stddef.h>
#include <stdint.h>

#include "zlib.h"
#include "zstd.h"

// The page's decoder: unpacks the frames in src into dst, returning the
// bytes written, -1 for data that does not unpack, -2 when it unpacks to
// more than dstCapacity bytes.
extern "C" __attribute__((import_module("tarvo"), import_name("zstd_decompress"))) int32_t
tarvoZstdDecompress(const void* src, size_t srcSize, void* dst, size_t dstCapacity);

namespace {

constexpr size_t kCorrupted = static_cast<size_t>(-20);
constexpr size_t kTooSmall = static_cast<size_t>(-70);

struct CrcTable {
    uint32_t entry[256];
    constexpr CrcTable() : entry{} {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[n] = c;
        }
    }
};
constexpr CrcTable kCrc;

uint64_t littleEndian(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}

}  // namespace

extern "C" {

uLong crc32(uLong crc, const Bytef* buf, uInt len) {
    if (buf == Z_NULL) return 0;
    uint32_t c = static_cast<uint32_t>(crc) ^ 0xFFFFFFFFu;
    for (uInt i = 0; i < len; ++i) c = kCrc.entry[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The frame header as zstd's format describes it: magic, descriptor,
// window, dictionary id, then the content size if the frame states it.
unsigned long long ZSTD_getFrameContentSize(const void* src, size_t srcSize) {
    const auto* p = static_cast<const uint8_t*>(src);
    if (srcSize < 5 || littleEndian(p, 4) != 0xFD2FB528u) return ZSTD_CONTENTSIZE_ERROR;
    const uint8_t descriptor = p[4];
    if (descriptor & 0x08) return ZSTD_CONTENTSIZE_ERROR;  // the reserved bit
    const int sizeFlag = descriptor >> 6;
    const bool singleSegment = (descriptor >> 5) & 1;
    const int dictionaryBytes[4] = {0, 1, 2, 4};
    const int sizeBytes[4] = {singleSegment ? 1 : 0, 2, 4, 8};
    const size_t at = 5 + (singleSegment ? 0 : 1) + dictionaryBytes[descriptor & 3];
    const int n = sizeBytes[sizeFlag];
    if (srcSize < at + n) return ZSTD_CONTENTSIZE_ERROR;
    if (n == 0) return ZSTD_CONTENTSIZE_UNKNOWN;
    const uint64_t size = littleEndian(p + at, n);
    return n == 2 ? size + 256 : size;
}

size_t ZSTD_decompress(void* dst, size_t dstCapacity, const void* src, size_t compressedSize) {
    const int32_t n = tarvoZstdDecompress(src, compressedSize, dst, dstCapacity);
    if (n == -2) return kTooSmall;
    if (n < 0) return kCorrupted;
    return static_cast<size_t>(n);
}

unsigned ZSTD_isError(size_t code) { return code > static_cast<size_t>(-120); }

const char* ZSTD_getErrorName(size_t code) {
    if (code == kTooSmall) return "Destination buffer is too small";
    if (code == kCorrupted) return "Data corruption detected";
    return ZSTD_isError(code) ? "Unspecified error code" : "No error detected";
}

size_t ZSTD_compressBound(size_t) { __builtin_trap(); }
size_t ZSTD_compress(void*, size_t, const void*, size_t, int) { __builtin_trap(); }
ZSTD_CCtx* ZSTD_createCCtx(void) { __builtin_trap(); }
size_t ZSTD_compressCCtx(ZSTD_CCtx*, void*, size_t, const void*, size_t, int) { __builtin_trap(); }
size_t ZSTD_freeCCtx(ZSTD_CCtx*) { __builtin_trap(); }
size_t ZSTD_CCtx_setParameter(ZSTD_CCtx*, ZSTD_cParameter, int) { __builtin_trap(); }
size_t ZSTD_compressStream2(ZSTD_CCtx*, ZSTD_outBuffer*, ZSTD_inBuffer*, ZSTD_EndDirective) {
    __builtin_trap();
}

}  // extern "C"
