// A module file replaced while a batch runs: every match of the batch plays
// the content that was read (and hashed) at its start, and every record
// names that content.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "record/record.h"
#include "tests/support/run_program.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// Returns only text that ends in a newline: "a\nb\nc" gives "a" and "b", the unfinished "c" is
// dropped, and empty text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        out.push_back(text.substr(from, nl - from));
    return out;
}

// The process id keeps test processes that run at once apart. Within one process the path is the
// same each time, so two of these must not be alive together: the second would empty the first
// one's folder.
struct SwapFolder {
    fs::path dir = fs::temp_directory_path() / ("tarvo_swap_" + std::to_string(getpid()));
    SwapFolder() {
        // Clears what an earlier process with the same id left behind; a leftover team.so would
        // make copy_file throw, as it does not overwrite by default.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~SwapFolder() { fs::remove_all(dir); }
};

// Plays the same seeded batch twice in each mode, first with the file left alone and then with it
// replaced midway. Equal output shows which content was played, and the digests in the records
// show which was named.
TEST(ModuleSwapTest, AModuleReplacedAfterTheFirstMatchIsNeverPlayedNorNamed) {
    constexpr int kMatches = 4;
    const std::string crasher = std::string(HOSTILE_MODULES_DIR) + "/libhostile_crash_in_posiciona.so";
    std::array<uint8_t, 32> played{}, swappedIn{};
    std::string error;
    ASSERT_TRUE(fileSha256(CHASER1_PATH, played, error)) << error;
    ASSERT_TRUE(fileSha256(crasher, swappedIn, error)) << error;
    // With equal digests the check on the records could not tell the two modules apart.
    ASSERT_NE(played, swappedIn);
    // Paired, --matches counts pairs of two matches each.
    struct Mode {
        const char* name;
        std::vector<std::string> flags;
        int matchesAsked;
    };
    // Each mode comes to four matches: paired asks for 4 / 2 = 2 pairs of two, so the loop over
    // match-1 to match-4 fits all three.
    const Mode modes[] = {{"isolated", {}, kMatches},
                          {"in-process", {"--in-process"}, kMatches},
                          {"paired", {"--pairs"}, kMatches / 2}};
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        // Made a std::string because comparing two char pointers would compare addresses, not
        // text.
        const bool inProcess = mode.name == std::string("in-process");
        SwapFolder folder;
        const std::string team = (folder.dir / "team.so").string();
        const std::string records = (folder.dir / "records").string();
        // Both runs share these arguments, seed included, and differ only in --record; otherwise
        // their outputs could not be compared.
        const auto args = [&](bool record) {
            std::vector<std::string> a = {"--json",
                                          "--seconds",
                                          "2",
                                          "--seed",
                                          "7",
                                          "--matches",
                                          std::to_string(mode.matchesAsked),
                                          "--jobs",
                                          "1",
                                          "--team1",
                                          team};
            a.insert(a.end(), mode.flags.begin(), mode.flags.end());
            if (!inProcess) a = steadyBudget(a);
            if (record) a.insert(a.end(), {"--record", records});
            return a;
        };
        fs::copy_file(CHASER1_PATH, team);
        const ProgramRun unchanged = runMatch(args(false));
        ASSERT_EQ(unchanged.status, 0) << unchanged.err;
        ASSERT_GE(lines(unchanged.out).size(), static_cast<std::size_t>(kMatches));

        // Renamed over it, as an organiser's deploy would, once the first
        // result is out: the batch still has matches to start.
        const std::string staged = (folder.dir / "staged.so").string();
        // Staged in the same folder, so that the rename stays within one file system. It gives the
        // name to a new file and leaves the old file's bytes untouched, where copying over team.so
        // would rewrite them in place.
        fs::copy_file(crasher, staged);
        bool swapped = false;
        RunHooks hooks;
        hooks.onOutput = [&](pid_t, const std::string& out) {
            if (!swapped && out.find('\n') != std::string::npos)
                swapped = std::rename(staged.c_str(), team.c_str()) == 0;
            return false;
        };
        const ProgramRun run = runMatch(args(true), hooks);
        // Without this, a batch in which the rename never happened would pass the checks below
        // without testing anything.
        ASSERT_TRUE(swapped);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, unchanged.out) << run.err;
        for (int match = 1; match <= kMatches; ++match) {
            Record record;
            const std::string path = records + "/match-" + std::to_string(match) + ".tarvo";
            ASSERT_TRUE(readRecord(path, record, error)) << error;
            // Paired, the module plays team 2 in every second match.
            const RecordedModule& named =
                record.header.team1.file == "team.so" ? record.header.team1 : record.header.team2;
            // Also catches a record that names team.so on neither side, since the choice above
            // then falls to team 2.
            EXPECT_EQ(named.file, "team.so") << "match " << match;
            EXPECT_EQ(hexDigest(named.sha256), hexDigest(played)) << "match " << match;
        }
    }
}

TEST(ModuleSwapTest, AModuleThatFailsToLoadFromItsCopyIsNamedByItsPath) {
    SwapFolder folder;
    const std::string text = (folder.dir / "notes.so").string();
    std::FILE* f = std::fopen(text.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Longer than an ELF header, so that the loader reads it as one.
    for (int line = 0; line < 8; ++line) std::fputs("notes of a module, not a module at all\n", f);
    // Flushes the 8 lines of 39 bytes, 312 in all, so that the program started below finds them in
    // the file.
    std::fclose(f);
    for (const bool inProcess : {false, true}) {
        SCOPED_TRACE(inProcess ? "in-process" : "isolated");
        std::vector<std::string> args = {"--team2", text, "--seconds", "1"};
        if (inProcess) args.push_back("--in-process");
        const ProgramRun run = runMatch(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(text + ": invalid ELF header"), std::string::npos) << run.err;
        // The loader's message repeats the path it was given, so a module opened through a
        // descriptor would show up under a name that means nothing to the user.
        EXPECT_EQ(run.err.find("/proc/self/fd"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace tarvo
