// Version 2 keeps its entries in chunks, each one zstd frame with its
// lengths before it and a CRC-32 after it, so a file cut anywhere holds
// every whole chunk before the cut:
//
//   varint packed length C, C bytes of one zstd frame that states its
//   unpacked size, u32 CRC-32 of the chunk's bytes before it (length and frame)
//
// Each chunk's frame stands alone: any zstd decoder (the browser viewer's
// included) unpacks it without the chunks before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo {

// The writer closes a chunk at the first place it may once it holds this
// many unpacked bytes (it closes one after every world hash anyway); the
// reader refuses a chunk that unpacks to more than kMaxChunkBytes, which
// leaves room for the entries of one tick after the writer's point (two
// forfeit reasons of up to kMaxRecordStringBytes among them, in records
// before version 3).
constexpr std::size_t kCloseChunkBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxChunkBytes = std::size_t{4} << 20;

// Packs chunks in order.
class ChunkPacker {
public:
    ChunkPacker();
    ~ChunkPacker();
    ChunkPacker(const ChunkPacker&) = delete;
    ChunkPacker& operator=(const ChunkPacker&) = delete;
    // Appends to out the chunk of these unpacked entries (not empty).
    void pack(std::string_view entries, std::string& out);

private:
    struct Context;
    std::unique_ptr<Context> context_;
    std::string frame_;  // the packed frame, before its length
};

// Unpacks chunks.
class ChunkUnpacker {
public:
    enum class Read {
        Chunk,    // entries holds the chunk's unpacked bytes
        Cut,      // the bytes end inside the chunk (a writer stopped mid-write)
        Damaged,  // `why` says how
    };
    // Reads the chunk at the start of bytes; `used` is its length in bytes
    // (for a damaged one, the length it says it has, if that reads).
    Read next(std::string_view bytes, std::string& entries, std::size_t& used, std::string& why);
};

}  // namespace tarvo
