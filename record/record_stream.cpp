// A record read a chunk at a time (record_stream.h).
#include "record/record_stream.h"

#include "record/record_reading.h"

namespace tarvo {

namespace {

// A re-play read as it plays holds only the entries since the last world
// hash: never more than one stretch of 2000 ticks of any record TARVO writes.
ReadLimits windowLimits() {
    ReadLimits limits;
    limits.entries = kMaxEntriesBetweenHashes;
    return limits;
}

}  // namespace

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
            if (!decodeFrame(s.bytes, s.start, s.window, ReadLimits{}, what)) {
                error = path + ": " + what;
                return false;
            }
            return true;
        }
        Record scratch;
        scratch.header = s.window.header;
        ChunkReader check(s.bytes, s.start, scratch, windowLimits());
        for (ChunkReader::Next next; (next = check.next(what)) != ChunkReader::Next::Over;) {
            if (next == ChunkReader::Next::Bad) {
                error = path + ": " + what;
                return false;
            }
            // As next() leaves them: the entries after the last world hash wait.
            std::vector<RecordEntry>& w = scratch.entries;
            std::size_t give = w.size();
            if (!check.ended())
                while (give > 0 && w[give - 1].kind != EntryKind::Hash) --give;
            w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(give));
            check.taken(give);
        }
    } catch (const std::bad_alloc&) {
        error = path + ": too large to read into the memory this process may use";
        return false;
    }
    s.chunks = std::make_unique<ChunkReader>(s.bytes, s.start, s.window, windowLimits());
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
