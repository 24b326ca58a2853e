// A record kept in memory: the Python package's, which it encodes whenever
// asked and copies along with a saved match.
#pragma once

#include <string>

#include "record/record_sink.h"

namespace tarvo {

class MemoryRecordSink final : public RecordSink {
public:
    explicit MemoryRecordSink(const RecordHeader& header) {
        record_.header = header;
        record_.header.formatVersion = kRecordFormatVersion;
    }

    const RecordHeader& header() const override { return record_.header; }
    void add(const RecordEntry& entry) override { record_.entries.push_back(entry); }
    bool close(std::string&) override { return true; }

    // Every entry added so far.
    const Record& record() const { return record_; }
    // Back to an earlier record() (its writer is told with RecordWriter::rewound).
    void restore(const Record& earlier) { record_ = earlier; }

private:
    Record record_;
};

}  // namespace tarvo
