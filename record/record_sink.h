// Where a RecordWriter's entries go: kept in memory (MemoryRecordSink) or
// written to a file chunk by chunk as the match is played (RecordFileSink).
#pragma once

#include <string>

#include "record/record.h"

namespace tarvo {

class RecordSink {
public:
    virtual ~RecordSink() = default;
    // The record's header (in the newest format version).
    virtual const RecordHeader& header() const = 0;
    virtual void add(const RecordEntry& entry) = 0;
    // Every entry of the ticks played so far is in: a place where a sink may
    // close a chunk that has grown large.
    virtual void boundary() {}
    // After the end entry: keeps the record. False with a one-line error if
    // it could not be kept.
    virtual bool close(std::string& error) = 0;
};

}  // namespace tarvo
