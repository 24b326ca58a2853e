// The runner's match records: recording each match into DIR/match-N.tarvo,
// re-playing one with no module, and the trace of a re-play.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "loader/debug_team.h"
#include "record/record.h"
#include "record/record_file_sink.h"
#include "record/record_stream.h"
#include "record/record_writer.h"
#include "runner/match_play.h"
#include "runner/match_report.h"
#include "runner/match_result.h"

namespace tarvo {

// Records the match it observes into a file.
class MatchRecording final : public MatchObserver, public DebugListener {
public:
    // Creates the file; false with a one-line error if it cannot be.
    bool open(const std::string& path, const RecordHeader& header, std::string& error) {
        if (!file_.create(path, header, error)) return false;
        scenario_ = header.scenario.has_value();
        owned_ = std::make_unique<RecordWriter>(file_);
        writer_ = owned_.get();
        return true;
    }
    // Or into a writer of the caller's (a record in memory, say), which the
    // match's end finishes too; `scenario`: the match starts from one.
    void into(RecordWriter& writer, bool scenario) {
        writer_ = &writer;
        scenario_ = scenario;
    }
    // The writer, once open: what a front end notes beside the match (its
    // presses, a module reloaded) goes into it.
    RecordWriter* writer() const { return writer_; }
    void begin(const World& world, Teams& teams, Readouts*& out) override;
    void starting(const World& world, bool kickOff) override;
    void ticked(const World& world) override { writer_->ticked(world); }
    void finished(const World& world) override { ok_ = writer_->finish(world, error_); }
    // What a team drew in a cycle goes into the record beside the match.
    void drawn(DebugFrame frame) override { writer_->drawn(frame); }

    // After the match: whether the file was written, and why not.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    RecordFileSink file_;
    bool scenario_ = false;                // the match starts from a scenario
    std::unique_ptr<RecordWriter> owned_;  // the file's, once open
    RecordWriter* writer_ = nullptr;       // once open
    bool ok_ = false;
    std::string error_ = "the match did not end";
};

// DIR/match-N.tarvo for match number N (from 1).
std::string recordPath(const std::string& dir, int64_t match);
// Creates the folder (and its parents) if missing, checks that files can be
// made in it and claims it for this process until it ends, so that another
// run into the same folder refuses rather than mixing its records with this
// one's; false with a one-line error. claim = false leaves the claim to a
// caller that holds the folder already (a league's run claims its records
// folder once, and its workers write disjoint matches into it).
bool prepareRecordFolder(const std::string& dir, std::string& error, bool claim = true);

struct ReplayOutcome {
    bool diverged = false;
    int64_t divergedAt = 0;  // the running tick, when diverged
    std::string divergence;  // what differed, when diverged
    MatchResult result;      // when not diverged: the result the recorded match gave
    // False for a record whose writer stopped before the end: the re-play
    // went as far as the record holds, to endsAt, checked to there.
    bool complete = true;
    int64_t endsAt = 0;  // the running tick the re-play ended at
    // False where the record holds drawings its seals do not bind (a
    // record before version 3): the re-play proves nothing of them.
    bool drawingsProven = true;
    // Each team's drawing frames the record's writer left out (it held all
    // a record may).
    std::array<int64_t, 2> drawingsLeftOut{0, 0};
    // The modules reloaded during the match (the desktop's Module entries).
    std::vector<RecordEntry> moduleChanges;
    // A streamed record found damaged on the way (one line naming the file);
    // nothing else in the outcome then counts.
    std::string readError;
};

// Plays a record again through the core; `ticked`, if set, sees the world
// after each running tick. With `withStats` the result carries the match's
// statistics, the same as the recorded run's.
ReplayOutcome replayMatch(const Record& record, const std::function<void(const World&)>& ticked = {},
                          bool withStats = false);
// The same for a record read as it plays: what tarvo-match --replay does, so
// a record of any length re-plays in the memory of one chunk.
ReplayOutcome replayMatch(RecordStream& stream, const std::function<void(const World&)>& ticked = {},
                          bool withStats = false);

// What tarvo-match --replay prints for a re-play that did not diverge: the
// recorded match's JSON line plus "replayed":true (and, for an incomplete
// record, "complete":false and "ends_at"), or its text (and for an
// incomplete record the line "incomplete record: ends at tick N").
std::string replayJson(const RecordHeader& header, const ReplayOutcome& outcome);
std::string replayText(const RecordHeader& header, const ReplayOutcome& outcome);

// One line of the trace (JSON, no line break): tick, match clock, score and
// every body's x, y, heading, vx and vy.
std::string traceLine(const World& world);

}  // namespace tarvo
