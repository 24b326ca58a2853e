// Records the match it observes into memory, as the runner records into a
// file, the drawings of its teams with it when it is also their debug
// listener: for tests that play a record again straight away.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "loader/debug_team.h"
#include "record/memory_record_sink.h"
#include "record/record_writer.h"
#include "runner/match_play.h"

namespace tarvo::test {

class MemoryRecording final : public MatchObserver, public DebugListener {
public:
    explicit MemoryRecording(RecordHeader header = {}) : memory_(std::move(header)) {}
    void begin(const World& world, Teams& teams, Readouts*& out) override {
        teams = writer_.teams(teams);
        out = &writer_.readouts(*out, world);
    }
    void starting(const World& world, bool kickOff) override {
        writer_.pressed(kickOff ? Control::KickOff : Control::PauseToggle, world);
    }
    void ticked(const World& world) override { writer_.ticked(world); }
    void finished(const World& world) override {
        std::string error;
        EXPECT_TRUE(writer_.finish(world, error)) << error;
    }
    void drawn(DebugFrame frame) override { writer_.drawn(frame); }
    const Record& record() const { return memory_.record(); }

private:
    MemoryRecordSink memory_;
    RecordWriter writer_{memory_};
};

}  // namespace tarvo::test
