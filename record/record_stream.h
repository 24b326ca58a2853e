// A record read a chunk at a time: a re-play that checks a record holds only
// the chunk it is playing, so a record of any length that TARVO wrote
// re-plays in little memory, and a small crafted file cannot make it hold
// more than a chunk's worth of entries. Version 1 records, one frame of
// every entry, come in one piece.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "record/record.h"

namespace tarvo {

class RecordStream {
public:
    RecordStream();
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    // Reads the file at path and its header; false with a one-line error
    // (naming the file) if it is no record this program reads.
    bool open(const std::string& path, std::string& error);
    const RecordHeader& header() const;

    // Puts the next entries in `entries` (in place of what it held), up to
    // a world hash or the end; false when there are none left, with `error`
    // empty, or set (naming the file) if the file is damaged further on.
    bool next(std::vector<RecordEntry>& entries, std::string& error);
    // After next() gave false without an error: whether the record ended
    // with its end entry (false: its writer stopped, see Record::complete).
    bool complete() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tarvo
