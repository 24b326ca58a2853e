// Records as the desktop makes them, and the replay viewer's windows on a
// record as a user opens one.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <string>

#include "display/play/replay_session.h"
#include "display/windows/tform1.h"
#include "display/windows/tform2.h"
#include "record/memory_record_sink.h"
#include "record/record_writer.h"
#include "tests/display/fake_pace_clock.h"

namespace tarvo::test {

// `teams` played in the desktop's main window from the kick-off for `ticks`
// ticks, recorded as the desktop records, and the match ended; false with
// why when the record cannot be finished.
inline bool recordInDesktop(const Teams& teams, int ticks, Record& record, std::string& error) {
    FakeClock clock;
    World world;
    TForm1 form1(world, teams, clock);
    MemoryRecordSink memory(RecordHeader{});
    RecordWriter writer(memory);
    form1.recordInto(writer);
    form1.kickOffMatch();
    form1.stepForward(ticks);
    form1.endRequested();
    const bool finished = writer.finish(world, error);
    record = memory.record();
    return finished;
}

// The record read under a file name, the main window with its panel
// attached, the teams' names where given, shown, on a pace clock that
// stands still.
struct ReplayViewer {
    FakeClock clock;
    World world;
    std::unique_ptr<ReplaySession> session;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    // `team1` and `team2` name the teams when both are given.
    explicit ReplayViewer(const Record& record, const char* team1 = nullptr, const char* team2 = nullptr,
                          const std::string& name = "match.tarvo") {
        std::string error;
        session = ReplaySession::load(record, name, world, error);
        EXPECT_TRUE(session) << error;
        form1 = std::make_unique<TForm1>(world, Teams{}, clock);
        form2 = std::make_unique<TForm2>(*form1);
        form1->attachPanel(form2.get());
        if (team1 != nullptr && team2 != nullptr) form1->setTeamNames(team1, team2);
        form1->viewReplay(*session);
        form1->show();
        QApplication::processEvents();
    }
};

}  // namespace tarvo::test
