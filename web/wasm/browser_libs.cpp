// What the record reader takes from zlib and zstd, for the browser build:
// CRC-32 computed here, zstd frames unpacked by the page (the viewer's
// zstd decoder, which has no size limit) through one imported function.
#include <stddef.h>
#include <stdint.h>

#include <string>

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

}  // extern "C"

struct ZSTD_DCtx_s {
    const uint8_t* prefix = nullptr;
    size_t prefixSize = 0;
};

namespace {

// The length of a zstd frame header, or 0 for one this shim cannot take
// (too short, the reserved bit, a dictionary id).
size_t frameHeaderBytes(const uint8_t* p, size_t n, bool& checksum) {
    if (n < 5 || littleEndian(p, 4) != 0xFD2FB528u || (p[4] & 0x08) || (p[4] & 3)) return 0;
    const int sizeFlag = p[4] >> 6;
    const bool singleSegment = (p[4] >> 5) & 1;
    checksum = (p[4] >> 2) & 1;
    const int sizeBytes[4] = {singleSegment ? 1 : 0, 2, 4, 8};
    const size_t bytes = 5 + (singleSegment ? 0 : 1) + sizeBytes[sizeFlag];
    return bytes <= n ? bytes : 0;
}

void putLittleEndian(std::string& out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

extern "C" {

ZSTD_DCtx* ZSTD_createDCtx(void) { return new ZSTD_DCtx_s; }
size_t ZSTD_freeDCtx(ZSTD_DCtx* dctx) {
    delete dctx;
    return 0;
}
size_t ZSTD_DCtx_reset(ZSTD_DCtx* dctx, ZSTD_ResetDirective) {
    dctx->prefix = nullptr;
    dctx->prefixSize = 0;
    return 0;
}
size_t ZSTD_DCtx_refPrefix(ZSTD_DCtx* dctx, const void* prefix, size_t prefixSize) {
    dctx->prefix = static_cast<const uint8_t*>(prefix);
    dctx->prefixSize = prefixSize;
    return 0;
}

// The page's decoder takes no prefix, so the frame is unpacked as the tail
// of one that holds the prefix first: a header with a window over both, the
// prefix in raw blocks, then the frame's own blocks. Its matches then reach
// into the prefix at the very distances the packer gave them, and since raw
// blocks change neither the entropy tables nor the repeated offsets, every
// block decodes as it would after a prefix.
size_t ZSTD_decompressDCtx(ZSTD_DCtx* dctx, void* dst, size_t dstCapacity, const void* src, size_t srcSize) {
    if (dctx->prefixSize == 0) return ZSTD_decompress(dst, dstCapacity, src, srcSize);
    const auto* frame = static_cast<const uint8_t*>(src);
    bool checksum = false;
    const size_t header = frameHeaderBytes(frame, srcSize, checksum);
    if (header == 0 || (checksum && srcSize < header + 4)) return kCorrupted;
    const size_t blocksEnd = checksum ? srcSize - 4 : srcSize;  // the content checksum covers the frame alone

    const uint64_t total = uint64_t{dctx->prefixSize} + dstCapacity;
    int windowLog = 10;
    while (windowLog < 31 && (uint64_t{1} << windowLog) < total) ++windowLog;
    std::string joined;
    joined.reserve(6 + dctx->prefixSize + dctx->prefixSize / 131072 * 3 + 3 + (blocksEnd - header));
    putLittleEndian(joined, 0xFD2FB528u, 4);
    joined += static_cast<char>(0);                      // no content size, window descriptor
    joined += static_cast<char>((windowLog - 10) << 3);  // the window
    constexpr size_t kMaxBlock = 131072;
    for (size_t at = 0; at < dctx->prefixSize; at += kMaxBlock) {
        const size_t n = dctx->prefixSize - at < kMaxBlock ? dctx->prefixSize - at : kMaxBlock;
        putLittleEndian(joined, static_cast<uint32_t>(n << 3), 3);  // raw, not the last
        joined.append(reinterpret_cast<const char*>(dctx->prefix) + at, n);
    }
    joined.append(reinterpret_cast<const char*>(frame) + header, blocksEnd - header);

    std::string out(static_cast<size_t>(total), '\0');
    const int32_t n = tarvoZstdDecompress(joined.data(), joined.size(), out.data(), out.size());
    if (n == -2) return kTooSmall;
    if (n < 0 || static_cast<size_t>(n) < dctx->prefixSize) return kCorrupted;
    const size_t unpacked = static_cast<size_t>(n) - dctx->prefixSize;
    for (size_t i = 0; i < unpacked; ++i) static_cast<char*>(dst)[i] = out[dctx->prefixSize + i];
    return unpacked;
}

// zstd's own bound, which readers use to judge a packed length.
size_t ZSTD_compressBound(size_t srcSize) {
    return srcSize + (srcSize >> 8) + (srcSize < (128u << 10) ? ((128u << 10) - srcSize) >> 11 : 0);
}
size_t ZSTD_compress(void*, size_t, const void*, size_t, int) { __builtin_trap(); }
ZSTD_CCtx* ZSTD_createCCtx(void) { __builtin_trap(); }
size_t ZSTD_compressCCtx(ZSTD_CCtx*, void*, size_t, const void*, size_t, int) { __builtin_trap(); }
size_t ZSTD_freeCCtx(ZSTD_CCtx*) { __builtin_trap(); }
size_t ZSTD_CCtx_setParameter(ZSTD_CCtx*, ZSTD_cParameter, int) { __builtin_trap(); }
size_t ZSTD_compressStream2(ZSTD_CCtx*, ZSTD_outBuffer*, ZSTD_inBuffer*, ZSTD_EndDirective) {
    __builtin_trap();
}
size_t ZSTD_CCtx_reset(ZSTD_CCtx*, ZSTD_ResetDirective) { __builtin_trap(); }
size_t ZSTD_CCtx_refPrefix(ZSTD_CCtx*, const void*, size_t) { __builtin_trap(); }
size_t ZSTD_compress2(ZSTD_CCtx*, void*, size_t, const void*, size_t) { __builtin_trap(); }

}  // extern "C"
