// Version 2 on: chunks (record_chunks.h) to the end of the file. A file cut
// inside one, or whose tail a crash left zeroed, ends at the chunk before.
#include <algorithm>

#include "record/record_reading.h"

namespace tarvo {

namespace {

// A record whose writer stopped keeps what it can prove: the entries up to
// its last world hash.
void endAtLastHash(Record& r) {
    r.complete = false;
    std::size_t keep = 0;
    for (std::size_t i = r.entries.size(); i > 0; --i) {
        if (r.entries[i - 1].kind == EntryKind::Hash) {
            keep = i;
            break;
        }
    }
    r.entries.resize(keep);
}

}  // namespace

// A disk that lost a file's tail leaves zeros where it was, from anywhere
// in a chunk to the end (at least four of them: a checksum's worth, so
// that a damaged chunk whose checksum happens to end in a zero byte is not
// taken for a cut one).
bool ChunkReader::cutInside(std::size_t chunkEnd) const {
    std::size_t zerosFrom = bytes_.size();
    while (zerosFrom > pos_ && bytes_[zerosFrom - 1] == 0) --zerosFrom;
    return zerosFrom == pos_ || (zerosFrom < chunkEnd && bytes_.size() - zerosFrom >= 4);
}

ChunkReader::Next ChunkReader::next(std::string& error) {
    if (pos_ >= bytes_.size()) return Next::Over;
    if (entries_.ended()) {
        error = std::to_string(bytes_.size() - pos_) + " unexpected bytes after the end of the record" +
                ", from byte " + std::to_string(pos_);
        return Next::Bad;
    }
    std::size_t used = 0;
    std::string why;
    const ChunkUnpacker::Read read = unpacker_.next(bytes_.substr(pos_), unpacked_, used, why);
    if (read == ChunkUnpacker::Read::Cut) return cut();
    if (read == ChunkUnpacker::Read::Damaged) {
        if (cutInside(pos_ + std::max<std::size_t>(used, 1))) return cut();
        error = "damaged: chunk " + std::to_string(chunk_) + at(pos_) + ": " + why;
        return Next::Bad;
    }
    if (!entries_.read(unpacked_, entryOffset_, error)) return Next::Bad;
    entryOffset_ += unpacked_.size();
    pos_ += used;
    ++chunk_;
    return Next::Chunk;
}

bool decodeChunks(std::string_view bytes, std::size_t start, Record& r, ReadLimits limits,
                  std::string& error) {
    ChunkReader chunks(bytes, start, r, limits);
    for (;;) {
        const ChunkReader::Next next = chunks.next(error);
        if (next == ChunkReader::Next::Bad) return false;
        if (next == ChunkReader::Next::Over) break;
    }
    if (!chunks.ended()) endAtLastHash(r);
    return true;
}

}  // namespace tarvo
