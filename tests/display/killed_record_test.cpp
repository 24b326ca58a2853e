// A desktop program killed outright in the middle of a match leaves a
// record that re-plays to where it got, in the headless runner and in the
// replay viewer alike.
#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/display/run_command.h"

namespace tarvo {
namespace {

off_t fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(KilledDesktop, LeavesARecordThatReplaysToWhereItGot) {
    std::string folder = ::testing::TempDir() + "/tarvo-killed-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string file = folder + "/killed.tarvo";
    const std::string part = file + ".part";
    const pid_t pid = fork();
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(TARVO_PROGRAM, TARVO_PROGRAM, "--seed", "11", "--autostart", "--speed", "max", "--in-process",
              "--record", file.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Some chunks of match time written out: the file grows past its header.
    const off_t header = [&] {
        for (int i = 0; i < 200 && fileSize(part) <= 0; ++i) usleep(50 * 1000);
        usleep(100 * 1000);
        return fileSize(part);
    }();
    off_t size = header;
    for (int i = 0; i < 400 && size < header + 2000; ++i) {
        usleep(50 * 1000);
        size = fileSize(part);
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_GT(size, header) << "no chunk reached the file";

    // The runner plays it to its last whole chunk and says so.
    const Outcome json =
        runCommand(std::string("'" TARVO_BIN_DIR "/tarvo-match' --replay '") + part + "' --json 2>&1");
    EXPECT_EQ(json.code, 0) << json.output;
    EXPECT_NE(json.output.find("\"complete\":false"), std::string::npos) << json.output;
    const Outcome text =
        runCommand(std::string("'" TARVO_BIN_DIR "/tarvo-match' --replay '") + part + "' 2>&1");
    EXPECT_EQ(text.code, 0) << text.output;
    const std::size_t at = text.output.find("incomplete record: ends at tick ");
    ASSERT_NE(at, std::string::npos) << text.output;
    const long long endTick = std::atoll(text.output.c_str() + at + 32);
    EXPECT_GT(endTick, 0);
    EXPECT_EQ(endTick % 2000, 0);  // a chunk closes at a world hash

    // The viewer opens it and plays it to the same end.
    const std::string seconds = std::to_string(endTick / 2000);
    const Outcome viewed = runCommand(
        "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen '" TARVO_PROGRAM "' --replay '" + part +
        "' --autostart --speed max --quit-after-seconds " + seconds + " 2>&1");
    EXPECT_EQ(viewed.code, 0) << viewed.output;
    EXPECT_NE(viewed.output.find("incomplete record: ends at tick " + std::to_string(endTick)),
              std::string::npos)
        << viewed.output;
    EXPECT_NE(viewed.output.find("final score: "), std::string::npos) << viewed.output;
}

}  // namespace
}  // namespace tarvo
