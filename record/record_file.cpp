// A record's file as a whole: its bytes read from disk, decoded or encoded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "record/record_codec.h"
#include "record/record_reading.h"

namespace tarvo {

namespace {

bool decodeRecordBytes(std::string_view bytes, const std::string& name, Record& record, ReadLimits limits,
                       std::string& error) {
    Record r;
    std::size_t start = 0;
    std::string what;
    const bool read = decodeStart(bytes, r, start, what) &&
                      (r.header.formatVersion == 1 ? decodeFrame(bytes, start, r, limits, what)
                                                   : decodeChunks(bytes, start, r, limits, what));
    if (!read) {
        error = name + ": " + what;
        return false;
    }
    record = std::move(r);
    return true;
}

}  // namespace

std::string sealRecord(std::string_view headerFields, std::string_view entryBytes, uint32_t version) {
    std::string file = fileStart(headerFields, version);
    if (version >= 2) {
        ChunkPacker packer;
        if (!entryBytes.empty()) packer.pack(entryBytes, file);
        return file;
    }
    return file + packFrame(entryBytes);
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

bool decodeRecord(std::string_view bytes, const std::string& name, Record& record, std::string& error,
                  std::size_t maxEntries) {
    // A record within every limit may still want more memory than the
    // machine has to give: that is a record this machine cannot read, not a
    // crash.
    ReadLimits limits;
    limits.entries = maxEntries;
    try {
        return decodeRecordBytes(bytes, name, record, limits, error);
    } catch (const std::bad_alloc&) {
        error = name + ": too large to read into the memory this process may use";
        return false;
    }
}

bool decodeRecordWithin(std::string_view bytes, const std::string& name, Record& record, std::string& error,
                        std::size_t maxDrawingBytes) {
    ReadLimits limits;
    limits.drawingBytes = maxDrawingBytes;
    return decodeRecordBytes(bytes, name, record, limits, error);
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

}  // namespace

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

bool readRecord(const std::string& path, Record& record, std::string& error, std::size_t maxEntries) {
    std::string bytes;
    return readRecordBytes(path, bytes, error) && decodeRecord(bytes, path, record, error, maxEntries);
}

}  // namespace tarvo
