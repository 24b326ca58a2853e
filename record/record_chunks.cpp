#include "record/record_chunks.h"

#include <zstd.h>

#include "record/record_bytes.h"

namespace tarvo {

namespace {

// Level 3 with the prefix packs a 600 s match of the shipped modules into
// some 115 KB (chunks included) at a few milliseconds a match; level 5 would
// save a sixth more at twice the time.
constexpr int kZstdLevel = 3;

void keepPrefix(std::string& prefix, std::string_view entries) {
    if (entries.size() >= kChunkPrefixBytes) {
        prefix.assign(entries.substr(entries.size() - kChunkPrefixBytes));
        return;
    }
    prefix += entries;
    if (prefix.size() > kChunkPrefixBytes) prefix.erase(0, prefix.size() - kChunkPrefixBytes);
}

}  // namespace

struct ChunkPacker::Context {
    ZSTD_CCtx* ctx = ZSTD_createCCtx();
    ~Context() { ZSTD_freeCCtx(ctx); }
};

ChunkPacker::ChunkPacker() : context_(std::make_unique<Context>()) {}
ChunkPacker::~ChunkPacker() = default;

void ChunkPacker::pack(std::string_view entries, std::string& out) {
    ZSTD_CCtx* ctx = context_->ctx;
    ZSTD_CCtx_reset(ctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_compressionLevel, kZstdLevel);
    // The chunk's CRC covers the frame; zstd's own checksum would repeat it.
    ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 0);
    if (!prefix_.empty()) ZSTD_CCtx_refPrefix(ctx, prefix_.data(), prefix_.size());
    const std::size_t start = out.size();
    out.resize(start + 8 + ZSTD_compressBound(entries.size()));
    std::size_t n = ZSTD_compress2(ctx, out.data() + start + 8, out.size() - start - 8, entries.data(),
                                   entries.size());
    // Packing into a buffer of ZSTD_compressBound bytes cannot fail.
    if (ZSTD_isError(n)) n = 0;
    std::string lengths;
    ByteWriter w(lengths);
    w.fixed(static_cast<uint32_t>(n));
    w.fixed(static_cast<uint32_t>(entries.size()));
    out.replace(start, lengths.size(), lengths);
    out.resize(start + 8 + n);
    ByteWriter(out).fixed(crc32Of(std::string_view(out).substr(start)));
    keepPrefix(prefix_, entries);
}

struct ChunkUnpacker::Context {
    ZSTD_DCtx* ctx = ZSTD_createDCtx();
    ~Context() { ZSTD_freeDCtx(ctx); }
};

ChunkUnpacker::ChunkUnpacker() : context_(std::make_unique<Context>()) {}
ChunkUnpacker::~ChunkUnpacker() = default;

ChunkUnpacker::Read ChunkUnpacker::next(std::string_view bytes, std::string& entries, std::size_t& used,
                                        std::string& why) {
    ByteReader in(bytes);
    const uint32_t packed = in.fixed<uint32_t>();
    const uint32_t unpacked = in.fixed<uint32_t>();
    if (!in.ok()) return Read::Cut;
    if (packed == 0 || packed > ZSTD_compressBound(kMaxChunkBytes) || unpacked == 0 ||
        unpacked > kMaxChunkBytes) {
        why = "impossible chunk lengths (" + std::to_string(packed) + " packed, " +
              std::to_string(unpacked) + " unpacked bytes)";
        return Read::Damaged;
    }
    const std::string_view frame = in.take(packed);
    const uint32_t crc = in.fixed<uint32_t>();
    if (!in.ok()) return Read::Cut;
    used = in.offset();
    if (crc != crc32Of(bytes.substr(0, used - 4))) {
        why = "the chunk's checksum does not match";
        return Read::Damaged;
    }
    ZSTD_DCtx* ctx = context_->ctx;
    ZSTD_DCtx_reset(ctx, ZSTD_reset_session_and_parameters);
    if (!prefix_.empty()) ZSTD_DCtx_refPrefix(ctx, prefix_.data(), prefix_.size());
    // The frame must say it holds what the chunk says, so nothing unpacks
    // to more than the limit.
    if (ZSTD_getFrameContentSize(frame.data(), frame.size()) != unpacked) {
        why = "the packed entries do not say they hold " + std::to_string(unpacked) + " bytes";
        return Read::Damaged;
    }
    entries.resize(unpacked);
    const std::size_t n = ZSTD_decompressDCtx(ctx, entries.data(), entries.size(), frame.data(), frame.size());
    if (ZSTD_isError(n) || n != unpacked) {
        why = std::string("the entries do not unpack (") +
              (ZSTD_isError(n) ? ZSTD_getErrorName(n) : "wrong length") + ")";
        return Read::Damaged;
    }
    keepPrefix(prefix_, entries);
    return Read::Chunk;
}

}  // namespace tarvo
