// The framing of a .tarvo file (docs/record-format.md):
//
//   offset  size  what
//   0       8     "TARVOREC"
//   8       4     format version (u32)
//   12      4     header length H (u32)
//   16      H     header fields
//   16+H    4     CRC-32 of bytes 0 .. 16+H
//   then, version 1:  u64 unpacked length U, u64 packed length C, C bytes of one
//                     zstd frame, CRC-32 of the lengths and the frame
//         version 2:  chunks (record_chunks.h) to the end of the file
//
// Every number is little-endian. The checksums make any damaged byte a
// refusal rather than a re-play of some other match; version 2's chunks make
// a cut file readable up to its last whole chunk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "record/entry_codec.h"
#include "record/record.h"
#include "record/record_bytes.h"
#include "record/record_chunks.h"
#include "record/record_codec.h"
#include "record/record_stream.h"

namespace tarvo {

namespace {

constexpr std::size_t kPreambleBytes = 16;  // magic, version, header length
// Far above any real header, and room for its strings at their longest.
constexpr uint32_t kMaxHeaderBytes = 8 << 20;
constexpr int kZstdLevel = 3;  // version 1's one frame

std::string at(std::size_t offset) { return " at byte " + std::to_string(offset); }

void encodeString(ByteWriter& out, uint32_t version, const std::string& s) {
    if (version == 1) {
        out.str16(s);
    } else {
        out.str(std::string_view(s).substr(0, kMaxRecordStringBytes));
    }
}

std::string decodeString(ByteReader& in, uint32_t version) {
    return version == 1 ? in.str16() : in.str(kMaxRecordStringBytes);
}

bool decodeHeader(std::string_view bytes, uint32_t version, RecordHeader& h, std::string& error) {
    ByteReader in(bytes);
    h.formatVersion = version;
    h.tarvoVersion = decodeString(in, version);
    h.program = decodeString(in, version);
    for (RecordedModule* m : {&h.team1, &h.team2}) {
        m->name = decodeString(in, version);
        m->file = decodeString(in, version);
        in.raw(m->sha256.data(), m->sha256.size());
    }
    h.ticks = in.fixed<int64_t>();
    const uint8_t kick = in.u8();
    const uint8_t clock = in.u8();
    h.seed = in.fixed<uint64_t>();
    h.match = in.fixed<int64_t>();
    // The modules' own sides, only where one differs from its slot: a header
    // without them (every earlier one) has the slots'.
    uint8_t own1 = 1, own2 = 2;
    if (version >= 2 && in.ok() && in.left() > 0) {
        own1 = in.u8();
        own2 = in.u8();
    }
    // Bytes past the fields known here are left for later writers of this version.
    if (!in.ok())
        error = "malformed header: it ends at byte " + std::to_string(kPreambleBytes + bytes.size()) +
                ", before its last field";
    else if (h.ticks < 0)
        error = "malformed header: a match of " + std::to_string(h.ticks) + " ticks";
    else if (kick > 1 || clock > 1)
        error = "malformed header: unknown kick-off or clock setting";
    else if (h.match < 1)
        error = "malformed header: match number " + std::to_string(h.match);
    else if (own1 < 1 || own1 > 2 || own2 < 1 || own2 > 2)
        error = "malformed header: the modules' own sides are " + std::to_string(own1) + " and " +
                std::to_string(own2) + ", not 1 or 2";
    h.team1Own = own1;
    h.team2Own = own2;
    h.kickOff = kick == 1;
    h.clock = static_cast<ClockMode>(clock);
    return error.empty();
}

// Reads entries from unpacked bytes into record, with the checks that do not
// depend on how they were framed. `offset` is where these bytes start among
// all the record's unpacked entries, for messages.
class EntriesReader {
public:
    EntriesReader(Record& record, std::size_t maxEntries)
        : record_(record),
          decoder_(record.header.formatVersion, maxTick(record.header)),
          maxEntries_(maxEntries) {}

    bool ended() const { return ended_; }
    // The entries read so far were taken away (a re-play read them).
    void taken(std::size_t n) { before_ += n; }

    bool read(std::string_view bytes, std::size_t offset, std::string& error) {
        ByteReader in(bytes);
        while (!in.atEnd()) {
            const std::size_t start = in.offset();
            const auto bad = [&](const std::string& what) {
                error = "malformed entry " + std::to_string(before_ + record_.entries.size() + 1) +
                        at(offset + start) + " of the unpacked entries: " + what;
                return false;
            };
            if (ended_) return bad("more entries after the end");
            RecordEntry e;
            std::string why;
            const EntryDecoder::Read r = decoder_.next(in, e, why);
            if (r == EntryDecoder::Read::Bad) return bad(why);
            if (r == EntryDecoder::Read::Skipped) continue;
            if (record_.entries.size() == maxEntries_)
                return bad("the record holds more than " + std::to_string(maxEntries_) +
                           " entries, more than this program reads");
            if (e.kind == EntryKind::Forfeit) forfeitAt_ = e.tick;
            if (e.kind == EntryKind::End) {
                if (const std::string early = endsEarly(e); !early.empty()) return bad(early);
                ended_ = true;
            }
            record_.entries.push_back(std::move(e));
        }
        return true;
    }

private:
    // Version 2 records of a set length end at it unless a team forfeited:
    // a shorter one is a cut record dressed as a whole one.
    std::string endsEarly(const RecordEntry& end) const {
        const RecordHeader& h = record_.header;
        if (h.formatVersion < 2 || h.ticks == 0 || end.tick == h.ticks || forfeitAt_ == end.tick) return "";
        return "the match ends at tick " + std::to_string(end.tick) + " of its " + std::to_string(h.ticks) +
               " without a forfeit";
    }
    static int64_t maxTick(const RecordHeader& h) {
        return h.formatVersion >= 2 && h.ticks == 0 ? -1 : h.ticks;
    }

    Record& record_;
    EntryDecoder decoder_;
    std::size_t maxEntries_;
    bool ended_ = false;
    int64_t forfeitAt_ = -1;
    std::size_t before_ = 0;  // entries read before those in record_
};

// Version 1: one zstd frame of every entry after the header.
bool decodeFrame(std::string_view bytes, std::size_t start, Record& r, std::size_t maxEntries,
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
    EntriesReader entries(r, maxEntries);
    if (!entries.read(body, 0, error)) return false;
    if (!entries.ended()) {
        error = "the entries stop without an end entry";
        return false;
    }
    return true;
}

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

bool allZero(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Version 2: chunks to the end of the file; a file cut inside one, or whose
// tail a crash left zeroed, ends at the chunk before.
class ChunkReader {
public:
    ChunkReader(std::string_view bytes, std::size_t start, Record& record, std::size_t maxEntries)
        : bytes_(bytes), pos_(start), entries_(record, maxEntries) {}

    enum class Next { Chunk, Over, Bad };
    // Appends the next chunk's entries to the record's; Over once there are
    // no more (see ended()).
    Next next(std::string& error) {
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
            if (allZero(bytes_.substr(pos_))) return cut();
            error = "damaged: chunk " + std::to_string(chunk_) + at(pos_) + ": " + why;
            return Next::Bad;
        }
        if (!entries_.read(unpacked_, entryOffset_, error)) return Next::Bad;
        entryOffset_ += unpacked_.size();
        pos_ += used;
        ++chunk_;
        return Next::Chunk;
    }
    bool ended() const { return entries_.ended(); }
    void taken(std::size_t n) { entries_.taken(n); }

private:
    Next cut() {
        pos_ = bytes_.size();
        return Next::Over;
    }
    std::string_view bytes_;
    std::size_t pos_;
    EntriesReader entries_;
    ChunkUnpacker unpacker_;
    std::string unpacked_;
    std::size_t entryOffset_ = 0;
    int chunk_ = 1;
};

bool decodeChunks(std::string_view bytes, std::size_t start, Record& r, std::size_t maxEntries,
                  std::string& error) {
    ChunkReader chunks(bytes, start, r, maxEntries);
    for (;;) {
        const ChunkReader::Next next = chunks.next(error);
        if (next == ChunkReader::Next::Bad) return false;
        if (next == ChunkReader::Next::Over) break;
    }
    if (!chunks.ended()) endAtLastHash(r);
    return true;
}

// The preamble and header of a file; the offset where what follows starts.
bool decodeStart(std::string_view bytes, Record& r, std::size_t& start, std::string& error) {
    const std::string size = std::to_string(bytes.size());
    const auto fail = [&](const std::string& what) {
        error = what;
        return false;
    };
    if (bytes.size() < sizeof kRecordMagic ||
        std::memcmp(bytes.data(), kRecordMagic, sizeof kRecordMagic) != 0)
        return fail(bytes.empty() ? "not a TARVO match record (the file is empty)"
                                  : "not a TARVO match record (it does not start with \"TARVOREC\")");
    ByteReader in(bytes);
    in.take(sizeof kRecordMagic);
    const uint32_t version = in.fixed<uint32_t>();
    const uint32_t headerBytes = in.fixed<uint32_t>();
    if (!in.ok()) return fail("truncated: the file ends at byte " + size + ", inside the preamble");
    if (headerBytes > kMaxHeaderBytes)
        return fail("damaged: a header of " + std::to_string(headerBytes) + " bytes announced at byte 12");
    const std::size_t headerEnd = kPreambleBytes + headerBytes;
    if (bytes.size() < headerEnd + 4)
        return fail("truncated: the file ends at byte " + size + ", inside the header (bytes 0.." +
                    std::to_string(headerEnd + 4) + ")");
    ByteReader crc(bytes.substr(headerEnd, 4));
    if (crc.fixed<uint32_t>() != crc32Of(bytes.substr(0, headerEnd)))
        return fail("damaged: the header's checksum does not match (bytes 0.." + std::to_string(headerEnd) +
                    ")");
    if (version == 0) return fail("format version 0 does not exist");
    if (version > kRecordFormatVersion)
        return fail("format version " + std::to_string(version) + " is newer than this TARVO reads (up to " +
                    std::to_string(kRecordFormatVersion) + ")");
    start = headerEnd + 4;
    return decodeHeader(bytes.substr(kPreambleBytes, headerBytes), version, r.header, error);
}

bool decodeRecordBytes(std::string_view bytes, const std::string& name, Record& record,
                       std::size_t maxEntries, std::string& error) {
    Record r;
    std::size_t start = 0;
    std::string what;
    const bool read = decodeStart(bytes, r, start, what) &&
                      (r.header.formatVersion == 1 ? decodeFrame(bytes, start, r, maxEntries, what)
                                                   : decodeChunks(bytes, start, r, maxEntries, what));
    if (!read) {
        error = name + ": " + what;
        return false;
    }
    record = std::move(r);
    return true;
}

// The header's part of a file: preamble, fields, checksum.
std::string fileStart(std::string_view headerFields, uint32_t version) {
    std::string file;
    ByteWriter out(file);
    out.raw(kRecordMagic, sizeof kRecordMagic);
    out.fixed(version);
    out.fixed(static_cast<uint32_t>(headerFields.size()));
    out.raw(headerFields);
    out.fixed(crc32Of(file));
    return file;
}

}  // namespace

const char* tarvoVersion() { return TARVO_VERSION_STRING; }

std::string encodeHeaderFields(const RecordHeader& h) {
    std::string bytes;
    ByteWriter out(bytes);
    const uint32_t version = h.formatVersion;
    encodeString(out, version, h.tarvoVersion);
    encodeString(out, version, h.program);
    for (const RecordedModule* m : {&h.team1, &h.team2}) {
        encodeString(out, version, m->name);
        encodeString(out, version, m->file);
        out.raw(m->sha256.data(), m->sha256.size());
    }
    out.fixed(h.ticks);
    out.u8(h.kickOff ? 1 : 0);
    out.u8(static_cast<uint8_t>(h.clock));
    out.fixed(h.seed);
    out.fixed(h.match);
    // Said only for a match with a module on its other side, so that every
    // other record is byte for byte what it was.
    if (version >= 2 && (h.team1Own != 1 || h.team2Own != 2)) {
        out.u8(static_cast<uint8_t>(h.team1Own));
        out.u8(static_cast<uint8_t>(h.team2Own));
    }
    return bytes;
}

std::string encodeEntryBytes(const std::vector<RecordEntry>& entries, uint32_t version) {
    std::string bytes;
    EntryEncoder encoder(version);
    for (const RecordEntry& e : entries) encoder.add(e, bytes);
    return bytes;
}

std::string recordFileStart(std::string_view headerFields) {
    return fileStart(headerFields, kRecordFormatVersion);
}

std::string sealRecord(std::string_view headerFields, std::string_view entryBytes, uint32_t version) {
    std::string file = fileStart(headerFields, version);
    ByteWriter out(file);
    if (version >= 2) {
        ChunkPacker packer;
        if (!entryBytes.empty()) packer.pack(entryBytes, file);
        return file;
    }
    std::string packed(ZSTD_compressBound(entryBytes.size()), '\0');
    const std::size_t n =
        ZSTD_compress(packed.data(), packed.size(), entryBytes.data(), entryBytes.size(), kZstdLevel);
    // Compressing into a buffer of ZSTD_compressBound bytes cannot fail.
    packed.resize(ZSTD_isError(n) ? 0 : n);
    const std::size_t start = file.size();
    out.fixed(static_cast<uint64_t>(entryBytes.size()));
    out.fixed(static_cast<uint64_t>(packed.size()));
    out.raw(packed);
    out.fixed(crc32Of(std::string_view(file).substr(start)));
    return file;
}

std::string encodeRecord(const Record& record) {
    const uint32_t version = record.header.formatVersion;
    if (version == 1)
        return sealRecord(encodeHeaderFields(record.header), encodeEntryBytes(record.entries, 1), 1);
    // Chunks as the streaming writer closes them: after each world hash.
    std::string file = fileStart(encodeHeaderFields(record.header), version);
    ChunkPacker packer;
    EntryEncoder encoder(version);
    std::string chunk;
    for (const RecordEntry& e : record.entries) {
        encoder.add(e, chunk);
        if (e.kind == EntryKind::Hash || chunk.size() >= kCloseChunkBytes) {
            packer.pack(chunk, file);
            chunk.clear();
        }
    }
    if (!chunk.empty()) packer.pack(chunk, file);
    return file;
}

namespace {

// What of the header a version 2 record binds: what played and the options
// that shaped the match. The recording program and its version are left
// out, so every front end writes the same entries for the same match; the
// length is held by the rule that a match ends at it unless a team forfeits.
uint64_t headerKey(const RecordHeader& h) {
    std::string bytes;
    ByteWriter out(bytes);
    for (const RecordedModule* m : {&h.team1, &h.team2}) {
        out.str(std::string_view(m->name).substr(0, kMaxRecordStringBytes));
        out.str(std::string_view(m->file).substr(0, kMaxRecordStringBytes));
        out.raw(m->sha256.data(), m->sha256.size());
    }
    out.u8(h.kickOff ? 1 : 0);
    out.u8(static_cast<uint8_t>(h.clock));
    out.fixed(h.seed);
    out.fixed(h.match);
    return fnv1a(bytes);
}

}  // namespace

RecordSeal::RecordSeal(const RecordHeader& header)
    : version_(header.formatVersion), headerKey_(headerKey(header)) {}

uint64_t RecordSeal::hashEntry(uint64_t worldHash) const {
    if (version_ < 2) return worldHash;
    std::string bytes;
    ByteWriter out(bytes);
    out.fixed(worldHash);
    out.fixed(headerKey_);
    return fnv1a(bytes);
}

uint64_t RecordSeal::endEntry(uint64_t worldHash, const std::vector<const RecordEntry*>& forfeits,
                              const std::array<int64_t, 2>& overruns) const {
    if (version_ < 2) return worldHash;
    std::string bytes;
    ByteWriter out(bytes);
    out.fixed(worldHash);
    out.fixed(headerKey_);
    for (const RecordEntry* f : forfeits) {
        out.u8(static_cast<uint8_t>(f->team));
        out.str(std::string_view(f->reason).substr(0, kMaxRecordStringBytes));
    }
    out.fixed(overruns[0]);
    out.fixed(overruns[1]);
    return fnv1a(bytes);
}

bool decodeRecord(std::string_view bytes, const std::string& name, Record& record, std::string& error,
                  std::size_t maxEntries) {
    // A record within every limit may still want more memory than the
    // machine has to give: that is a record this machine cannot read, not a
    // crash.
    try {
        return decodeRecordBytes(bytes, name, record, maxEntries, error);
    } catch (const std::bad_alloc&) {
        error = name + ": too large to read into the memory this process may use";
        return false;
    }
}

namespace {

bool readFileBytes(const std::string& path, int fd, std::string& bytes, std::string& error) {
    // A device or a pipe could feed bytes for ever: records are plain files.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        error = path + ": not a TARVO match record (not a regular file)";
        return false;
    }
    // The largest file a reader accepts.
    constexpr uint64_t kMaxFileBytes = kMaxRecordBodyBytes + kMaxHeaderBytes + 64;
    if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
        close(fd);
        error = path + ": not a TARVO match record (" + std::to_string(st.st_size) +
                " bytes is more than a record can hold)";
        return false;
    }
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            error = path + ": cannot read: " + std::strerror(err);
            return false;
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxFileBytes) {  // it grew while being read
            close(fd);
            error = path + ": not a TARVO match record (more bytes than a record can hold)";
            return false;
        }
    }
    close(fd);
    return true;
}

// The bytes of the file at path, a plain file of no more than a record can hold.
bool readRecordBytes(const std::string& path, std::string& bytes, std::string& error) {
    // Not blocking: a fifo with no writer must not stall the reader.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    try {
        return readFileBytes(path, fd, bytes, error);
    } catch (const std::bad_alloc&) {
        close(fd);  // every other way out of the reader closes it itself
        error = path + ": too large to read into the memory this process may use";
        return false;
    }
}

}  // namespace

bool readRecord(const std::string& path, Record& record, std::string& error) {
    std::string bytes;
    return readRecordBytes(path, bytes, error) && decodeRecord(bytes, path, record, error);
}

// RecordStream lives here, beside the framing it reads.
struct RecordStream::State {
    std::string path;
    std::string bytes;
    Record window;                        // the header, and the entries being read
    std::unique_ptr<ChunkReader> chunks;  // version 2
    std::size_t start = 0;
    bool over = false;
    bool complete = false;
};

RecordStream::RecordStream() : state_(std::make_unique<State>()) {}
RecordStream::~RecordStream() = default;

const RecordHeader& RecordStream::header() const { return state_->window.header; }
bool RecordStream::complete() const { return state_->complete; }

bool RecordStream::open(const std::string& path, std::string& error) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.path = path;
    if (!readRecordBytes(path, s.bytes, error)) return false;
    std::string what;
    if (!decodeStart(s.bytes, s.window, s.start, what)) {
        error = path + ": " + what;
        return false;
    }
    // Read through once, a chunk at a time, before anything is played: a
    // damaged or malformed file is refused whole, as readRecord refuses it,
    // before a re-play has shown any of it.
    try {
        if (s.window.header.formatVersion == 1) {
            if (!decodeFrame(s.bytes, s.start, s.window, kMaxRecordEntries, what)) {
                error = path + ": " + what;
                return false;
            }
            return true;
        }
        Record scratch;
        scratch.header = s.window.header;
        ChunkReader check(s.bytes, s.start, scratch, kMaxRecordEntries);
        for (ChunkReader::Next next; (next = check.next(what)) != ChunkReader::Next::Over;) {
            if (next == ChunkReader::Next::Bad) {
                error = path + ": " + what;
                return false;
            }
            check.taken(scratch.entries.size());
            scratch.entries.clear();
        }
    } catch (const std::bad_alloc&) {
        error = path + ": too large to read into the memory this process may use";
        return false;
    }
    s.chunks = std::make_unique<ChunkReader>(s.bytes, s.start, s.window, kMaxRecordEntries);
    return true;
}

bool RecordStream::next(std::vector<RecordEntry>& entries, std::string& error) {
    State& s = *state_;
    error.clear();
    entries.clear();
    if (s.over) return false;
    std::string what;
    const auto fail = [&] {
        s.over = true;
        error = s.path + ": " + what;
        return false;
    };
    try {
        if (!s.chunks) {  // version 1: every entry at once, read by open()
            s.over = true;
            s.complete = true;
            entries = std::move(s.window.entries);
            return !entries.empty();
        }
        // Entries after the last world hash read so far wait in the window
        // for the chunk after them: a cut record ends at its last hash.
        for (;;) {
            const ChunkReader::Next read = s.chunks->next(what);
            if (read == ChunkReader::Next::Bad) return fail();
            std::vector<RecordEntry>& w = s.window.entries;
            std::size_t give = w.size();
            if (read == ChunkReader::Next::Over) {
                s.over = true;
                s.complete = s.chunks->ended();
                if (!s.complete) return false;
            } else if (!s.chunks->ended()) {
                while (give > 0 && w[give - 1].kind != EntryKind::Hash) --give;
            }
            if (give == 0) {
                if (s.over) return false;
                continue;
            }
            entries.assign(std::make_move_iterator(w.begin()), std::make_move_iterator(w.begin() + give));
            w.erase(w.begin(), w.begin() + give);
            s.chunks->taken(give);
            return true;
        }
    } catch (const std::bad_alloc&) {
        what = "too large to read into the memory this process may use";
        return fail();
    }
}

}  // namespace tarvo
