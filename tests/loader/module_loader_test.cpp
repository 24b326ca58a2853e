// Binding strategy modules: what binds, what does not, and what the message says.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/probe_fixture.h"

namespace tarvo::test {
namespace {

namespace fs = std::filesystem;

TEST(ModuleLoaderTest, AModuleThatCannotBeBoundGetsOneLineNamingModulePathAndReason) {
    // The process id in the name keeps test programs running at the same time out of each other's
    // files.
    const fs::path dir = fs::temp_directory_path() / ("tarvo_loader_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string text = (dir / "notes.so").string();
    // Longer than an ELF header, so the loader reads it and says what is wrong.
    std::ofstream(text) << std::string(200, '#') << "\nthis is not a shared library\n";
    // Nothing is ever written under this name, so binding it must fail on the path alone.
    const std::string missing = (dir / "missing.so").string();
    // A named pipe would block the loader for good if it were opened.
    const std::string fifo = (dir / "pipe.so").string();
    // mkfifo fails when the name is already taken, so this needs a folder with no pipe left in it.
    // ASSERT stops the test here, since the pipe case below would otherwise meet a missing file.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char* what;
        std::string path;
        const char* reason;  // part of the loader's own words
    };
    // Each reason is a fragment, so the rest of the wording may change freely. /dev/zero has no
    // end and holds no ELF header: a message that says "device" shows it was told apart by its
    // kind and not by its contents.
    const Case cases[] = {
        {"a missing file", missing, "No such file"},
        {"a text file", text, "invalid ELF header"},
        {"a library without ACAOROBO", NO_ACAOROBO_PATH, "ACAOROBO"},
        {"a named pipe", fifo, "named pipe"},
        {"a device", "/dev/zero", "device"},
        {"a folder", dir.string(), "folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ModuleBinding b = bindStrategyModule("ZORVIK2", c.path);
        EXPECT_FALSE(b.ok);
        // Both pointers must be null after a failure, even for the library whose message concerns
        // ACAOROBO alone, so a caller never holds a half-bound module.
        EXPECT_EQ(b.module.posiciona, nullptr);
        EXPECT_EQ(b.module.acaorobo, nullptr);
        EXPECT_NE(b.error.find("ZORVIK2"), std::string::npos) << b.error;
        EXPECT_NE(b.error.find(c.path), std::string::npos) << b.error;
        EXPECT_NE(b.error.find(c.reason), std::string::npos) << b.error;
        // A newline at the very end would fail this too: the message comes bare and the caller
        // ends the line.
        EXPECT_EQ(b.error.find('\n'), std::string::npos) << b.error;
    }
    fs::remove_all(dir);
}

TEST(ModuleLoaderTest, BindsBothEntryPointsAndKeepsTheHandle) {
    const ModuleBinding b = bindStrategyModule("probe", PROBE_A_PATH);
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_NE(b.module.posiciona, nullptr);
    EXPECT_NE(b.module.acaorobo, nullptr);
    EXPECT_EQ(b.path, PROBE_A_PATH);
    // Looking the symbol up again through the returned handle must give the same address, which
    // ties the handle to the library the pointers came from. The cast is there because dlsym
    // returns void*.
    EXPECT_EQ(reinterpret_cast<void*>(b.module.acaorobo), dlsym(b.handle, "ACAOROBO"));
}

// dlopen searches the library path for a name without a slash and does not look in the current
// folder by itself, hence the "./" expected in the bound path.
TEST(ModuleLoaderTest, APathWithoutASlashIsAFileInTheCurrentDirectory) {
    const fs::path modulePath(PROBE_A_PATH);
    const fs::path cwd = fs::current_path();
    fs::current_path(modulePath.parent_path());
    const ModuleBinding b = bindStrategyModule("probe", modulePath.filename().string());
    // The current folder belongs to the whole process, so it is put back before the checks and
    // later tests start where they expect to.
    fs::current_path(cwd);
    EXPECT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.path, "./" + modulePath.filename().string());
}

TEST(ModuleLoaderTest, ShippedModulesAreLookedForBesideTheExecutable) {
    // equivalent compares the folders themselves, so a symbolic link or another spelling of the
    // same path still passes.
    EXPECT_EQ(fs::equivalent(executableDirectory(), TEST_BINARY_DIR), true);
    EXPECT_EQ(defaultModulePath("ZORVIK1"), executableDirectory() + "/libZORVIK1.so");
}

TEST(ModuleLoaderTest, BindTeamsReportsTheTeamWhoseModuleFails) {
    BoundModules teams;
    std::string error;
    EXPECT_FALSE(bindTeams(PROBE_A_PATH, "/nonexistent/bot.so", teams, error));
    EXPECT_NE(error.find("team 2"), std::string::npos) << error;
    EXPECT_NE(error.find("/nonexistent/bot.so"), std::string::npos) << error;
    // The string still holds the message about team 2, so finding "team 1" in it shows that this
    // call reported its own failure.
    EXPECT_FALSE(bindTeams(NO_ACAOROBO_PATH, PROBE_A_PATH, teams, error));
    EXPECT_NE(error.find("team 1"), std::string::npos) << error;
    EXPECT_NE(error.find("ACAOROBO"), std::string::npos) << error;
}

TEST(ModuleLoaderTest, OneFileForBothTeamsGivesEachTeamItsOwnCopy) {
    BoundModules teams;
    std::string error;
    ASSERT_TRUE(bindTeams(PROBE_A_PATH, PROBE_A_PATH, teams, error)) << error;
    // Opening one file twice with plain dlopen gives the same library and the same addresses;
    // different addresses mean team 2 really has a second copy.
    EXPECT_NE(teams.team1.posiciona, teams.team2.posiciona);

    // The copy keeps its own recordings: team 2's calls never reach team 1's.
    const Probe one = loadProbe("probe A", PROBE_A_PATH);
    one.reset();
    // The probe must be the very library team 1 plays with, or its empty recordings below would
    // say nothing about team 1.
    EXPECT_EQ(reinterpret_cast<void*>(teams.team1.posiciona),
              reinterpret_cast<void*>(one.binding.module.posiciona));
    int16_t x = 0, y = 0, h = 0;
    teams.team2.posiciona(1, PLACE_KICKOFF, &x, &y, &h);
    EXPECT_TRUE(one.placements().empty());
    teams.team1.posiciona(1, PLACE_KICKOFF, &x, &y, &h);
    // With shared recordings this would be 2. Exactly 1 also proves that calls are recorded at
    // all, so the empty check above was not passed by a dead probe.
    EXPECT_EQ(one.placements().size(), 1u);
    one.reset();
}

}  // namespace
}  // namespace tarvo::test
