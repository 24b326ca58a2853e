// A record written to its file as the match is played: the header at once,
// then each chunk of entries as it closes (after every world hash, so at
// least every kHashEveryTicks running ticks), so a writer that dies leaves a
// file readable up to its last whole chunk.
//
// The file is written as PATH.part and renamed onto PATH once the record is
// whole: a match that fails never leaves a cut record under the name of a
// whole one, and never empties one that an earlier run left there. A part
// left by a writer that died re-plays up to where it got.
#pragma once

#include <memory>
#include <string>

#include "record/record_chunks.h"
#include "record/record_sink.h"
#include "record/entry_codec.h"

namespace tarvo {

class RecordFileSink final : public RecordSink {
public:
    RecordFileSink();
    ~RecordFileSink() override;  // removes the part of a record not closed
    RecordFileSink(const RecordFileSink&) = delete;
    RecordFileSink& operator=(const RecordFileSink&) = delete;

    // Creates PATH.part, only if nothing of that name exists (never through
    // a link, never a fifo or a device), and writes the header into it. False
    // with a one-line error: a path that cannot be written fails before the match.
    bool create(const std::string& path, const RecordHeader& header, std::string& error);

    const RecordHeader& header() const override { return header_; }
    void add(const RecordEntry& entry) override;
    void boundary() override;
    // Writes the last chunk and renames the part onto the path. A write that
    // failed at any time fails here, and the part is removed.
    bool close(std::string& error) override;

    // Where the record for path is written until it is whole.
    static std::string partPath(const std::string& path);

private:
    void closeChunk();
    void write(const std::string& bytes);
    void abandon();

    RecordHeader header_;
    std::string path_;
    int fd_ = -1;
    int writeError_ = 0;  // errno of the first write that failed
    EntryEncoder encoder_;
    ChunkPacker packer_;
    std::string chunk_;   // the open chunk's unpacked entries
    std::string packed_;  // a closed chunk on its way to the file
};

}  // namespace tarvo
