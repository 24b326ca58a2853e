#include "record/record_chunks.h"

#include <zstd.h>

#include "record/record_bytes.h"

namespace tarvo {

namespace {

// A chunk of a few hundred bytes packs on its own: level 5 keeps a 600 s
// match of the shipped modules under 150 KB (147-149 KB, chunks included),
// some 3 % smaller than level 3 for a millisecond more a match.
constexpr int kZstdLevel = 5;

}  // namespace

struct ChunkPacker::Context {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ~Context() { ZSTD_freeCCtx(ctx); }
};

ChunkPacker::ChunkPacker() : context_(std::make_unique<Context>()) {}
ChunkPacker::~ChunkPacker() = default;

void ChunkPacker::pack(std::string_view entries, std::string& out) {
    frame_.resize(ZSTD_compressBound(entries.size()));
    // One frame that states its size; the chunk's CRC covers it, so zstd's
    // own checksum is left out (the default).
    std::size_t n = ZSTD_compressCCtx(context_->ctx, frame_.data(), frame_.size(), entries.data(),
                                      entries.size(), kZstdLevel);
    // Packing into a buffer of ZSTD_compressBound bytes cannot fail.
    if (ZSTD_isError(n)) n = 0;
    const std::size_t start = out.size();
    ByteWriter w(out);
    w.varint(n);
    w.raw(frame_.data(), n);
    w.fixed(crc32Of(std::string_view(out).substr(start)));
}

ChunkUnpacker::Read ChunkUnpacker::next(std::string_view bytes, std::string& entries, std::size_t& used,
                                        std::string& why) {
    ByteReader in(bytes);
    used = 0;
    uint64_t packed = 0;
    if (!in.varint(packed)) {
        if (!in.ok()) return Read::Cut;
        why = "the chunk's length does not read";
        return Read::Damaged;
    }
    // Never more than zstd's bound for the largest chunk (the bound's own
    // formula, so that a reader needs no packer).
    constexpr uint64_t kMaxPackedBytes = kMaxChunkBytes + kMaxChunkBytes / 128 + 4096;
    if (packed == 0 || packed > kMaxPackedBytes) {
        why = "an impossible chunk length (" + std::to_string(packed) + " packed bytes)";
        return Read::Damaged;
    }
    // Where the chunk says it ends, also for one found damaged.
    used = in.offset() + static_cast<std::size_t>(packed) + 4;
    const std::string_view frame = in.take(static_cast<std::size_t>(packed));
    const uint32_t crc = in.fixed<uint32_t>();
    if (!in.ok()) return Read::Cut;
    if (crc != crc32Of(bytes.substr(0, used - 4))) {
        why = "the chunk's checksum does not match";
        return Read::Damaged;
    }
    // The frame must state its size, and no more than a chunk may hold: so
    // nothing unpacks to more than the limit.
    const unsigned long long unpacked = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (unpacked == ZSTD_CONTENTSIZE_ERROR || unpacked == ZSTD_CONTENTSIZE_UNKNOWN || unpacked == 0 ||
        unpacked > kMaxChunkBytes) {
        why = "the packed entries do not state a size of 1.." + std::to_string(kMaxChunkBytes) + " bytes";
        return Read::Damaged;
    }
    entries.resize(unpacked);
    const std::size_t n = ZSTD_decompress(entries.data(), entries.size(), frame.data(), frame.size());
    if (ZSTD_isError(n) || n != unpacked) {
        why = std::string("the entries do not unpack (") +
              (ZSTD_isError(n) ? ZSTD_getErrorName(n) : "wrong length") + ")";
        return Read::Damaged;
    }
    return Read::Chunk;
}

}  // namespace tarvo
