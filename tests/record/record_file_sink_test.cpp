// A record written to its file as the match goes: what a writer that dies
// leaves, what a write that fails leaves, and what the part file may never
// be opened through.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "record/memory_record_sink.h"
#include "record/record.h"
#include "record/record_codec.h"
#include "record/record_file_sink.h"
#include "record/record_writer.h"
#include "record/replay.h"
#include "record_fixture.h"
#include "simulation/tick.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using testing::Chasers;
using testing::testHeader;
using testing::Walkers;

class RecordFile : public ::testing::Test {
protected:
    void SetUp() override {
        char path[] = "/tmp/tarvo-record-file-test-XXXXXX";
        ASSERT_NE(mkdtemp(path), nullptr);
        dir_ = path;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string at(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

// Plays `ticks` ticks of the test teams into sink, then finishes; `paced`
// sleeps a little every 2000 ticks so that a watcher sees the file grow.
bool playInto(RecordSink& sink, int64_t ticks, std::string& error, bool paced = false) {
    Chasers chasers;
    Walkers walkers;
    Readouts quiet;
    RecordWriter writer(sink);
    World world = makeInitialWorld();
    const Teams teams = writer.teams({&chasers, &walkers});
    Readouts& out = writer.readouts(quiet, world);
    writer.pressed(Control::KickOff, world);
    kickOff(world, teams, out);
    for (int64_t t = 0; t < ticks; ++t) {
        tick(world, teams, out);
        writer.ticked(world);
        if (paced && world.ticks % 2000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return writer.finish(world, error);
}

TEST_F(RecordFile, AWriterKilledMidMatchLeavesAPartThatReplaysToItsLastWholeChunk) {
    const std::string path = at("m.tarvo");
    const std::string part = RecordFileSink::partPath(path);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        RecordFileSink file;
        std::string error;
        if (!file.create(path, testHeader(2'000'000), error)) _exit(2);
        playInto(file, 2'000'000, error, true);
        _exit(0);
    }
    // Kill it once some chunks are out, wherever it then is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto written = [&] {
        std::error_code ec;
        const auto size = fs::file_size(part, ec);
        return ec ? 0 : size;
    };
    while (written() < 4000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer finished before it could be killed";
    EXPECT_FALSE(fs::exists(path));

    Record cut;
    std::string error;
    ASSERT_TRUE(readRecord(part, cut, error)) << error;
    EXPECT_FALSE(cut.complete);
    ASSERT_FALSE(cut.entries.empty());
    const int64_t end = cut.entries.back().tick;
    EXPECT_EQ(cut.entries.back().kind, EntryKind::Hash);
    // The same match recorded whole begins with exactly these entries.
    MemoryRecordSink whole(testHeader(2'000'000));
    ASSERT_TRUE(playInto(whole, end + 10, error)) << error;
    ASSERT_GT(whole.record().entries.size(), cut.entries.size());
    EXPECT_TRUE(std::equal(cut.entries.begin(), cut.entries.end(), whole.record().entries.begin()));
    World world = makeInitialWorld();
    Readouts quiet;
    RecordPlayer player(cut, world, quiet);
    EXPECT_EQ(player.run(), RecordPlayer::Step::Finished);
    EXPECT_EQ(world.ticks, end);
}

TEST_F(RecordFile, AWriteThatFailsIsAnErrorAndLeavesNoPart) {
    // A file-size limit: the writer gets an error where it would otherwise
    // be stopped by SIGXFSZ. In a child, whose limit it is.
    const std::string path = at("m.tarvo");
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(report[0]);
        const rlimit small{3000, 3000};
        setrlimit(RLIMIT_FSIZE, &small);
        RecordFileSink file;
        std::string error;
        if (!file.create(path, testHeader(40000), error)) _exit(2);
        const bool ok = playInto(file, 40000, error);
        (void)!write(report[1], error.data(), error.size());
        _exit(ok ? 0 : 1);
    }
    close(report[1]);
    std::string error;
    char buffer[512];
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        error.append(buffer, static_cast<std::size_t>(n));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(error, "cannot write the record " + path + ": File too large");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(RecordFileSink::partPath(path)));
}

// The part is made new: nothing already at its name is written through,
// opened or replaced, be it a link, a fifo or another run's part.
TEST_F(RecordFile, APartIsOnlyEverANewFile) {
    const std::string target = at("precious");
    std::ofstream(target) << "keep me";
    ASSERT_EQ(symlink(target.c_str(), RecordFileSink::partPath(at("link.tarvo")).c_str()), 0);
    ASSERT_EQ(mkfifo(RecordFileSink::partPath(at("fifo.tarvo")).c_str(), 0600), 0);
    std::ofstream(RecordFileSink::partPath(at("busy.tarvo"))) << "another run's";
    for (const char* name : {"link.tarvo", "fifo.tarvo", "busy.tarvo"}) {
        SCOPED_TRACE(name);
        RecordFileSink file;
        std::string error;
        EXPECT_FALSE(file.create(at(name), testHeader(10), error));
        EXPECT_NE(error.find(RecordFileSink::partPath(at(name)) + " exists"), std::string::npos) << error;
    }
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    std::ifstream busy(RecordFileSink::partPath(at("busy.tarvo")));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(busy), {}), "another run's");
}

// Names come back whole, however long (version 1 kept 65,535 bytes of a
// string); a forfeit reason is one line of what happened, and the writer
// keeps its first kMaxForfeitReasonBytes, cut where a character starts.
TEST_F(RecordFile, LongStringsComeBackWhole) {
    for (const std::size_t size : {300u, 70000u}) {
        SCOPED_TRACE(size);
        RecordHeader header = testHeader(0);
        header.team1.name = std::string(size, 'n');
        header.team2.file = std::string(size - 1, 'f') + "\xC3\xA9";
        const std::string path = at("long-" + std::to_string(size) + ".tarvo");
        RecordFileSink file;
        std::string error;
        ASSERT_TRUE(file.create(path, header, error)) << error;
        RecordWriter writer(file);
        World world = makeInitialWorld();
        struct Gone final : Team {
            std::string why;
            void place(const World&, int16_t, TeamPlacements&) override {}
            void decide(const World&, const Decision&, TeamAnswers&) override {}
            bool failed() const override { return true; }
            std::string failure() const override { return why; }
        } gone;
        const bool cut = size > kMaxForfeitReasonBytes;
        gone.why = cut ? std::string(kMaxForfeitReasonBytes - 1, 'r') + "\xC3\xA9" + std::string(size, 'r')
                       : std::string(size, 'r');
        Chasers chasers;
        writer.teams({&chasers, &gone});
        ASSERT_TRUE(writer.finish(world, error)) << error;
        Record back;
        ASSERT_TRUE(readRecord(path, back, error)) << error;
        EXPECT_EQ(back.header.team1.name, header.team1.name);
        EXPECT_EQ(back.header.team2.file, header.team2.file);
        ASSERT_EQ(back.entries.size(), 2u);
        EXPECT_TRUE(back.entries[0].reason == (cut ? std::string(kMaxForfeitReasonBytes - 1, 'r') : gone.why))
            << back.entries[0].reason.size() << " bytes";
        World replayed = makeInitialWorld();
        Readouts quiet;
        RecordPlayer player(back, replayed, quiet);
        EXPECT_EQ(player.run(), RecordPlayer::Step::Finished);
    }
}

}  // namespace
}  // namespace tarvo
