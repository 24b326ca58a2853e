// tarvo-match --check: the shipped modules pass, and each flaw of a module
// that otherwise keeps the contract is reported under its subject.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "runner/contract_check.h"

namespace tarvo {
namespace {

// Path of the sample module with the given flaw: "slow" gives libtarvo_contract_slow.so in the
// directory set by the build. The name "none" is the module that is expected to pass.
std::string contractModule(const std::string& flaw) {
    return std::string(CONTRACT_MODULES_DIR) + "/libtarvo_contract_" + flaw + ".so";
}

// Swaps the last part of the runner's path for `name`: /b/tarvo-match becomes /b/libZORVIK1.so.
// The + 1 keeps the slash; a path without one gives npos + 1, which is 0, and so the bare name.
std::string besideRunner(const std::string& name) {
    const std::string runner = TARVO_MATCH_PATH;
    return runner.substr(0, runner.rfind('/') + 1) + name;
}

// A hard limit far above anything checked, so that a busy machine cannot
// turn a slow call into a killed host.
ProgramRun check(const std::string& module, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"--check", module, "--hard-limit-ms", "30000"};
    // A case's own options come after the common ones, as "--budget-ms 10" does for the slow
    // module.
    args.insert(args.end(), more.begin(), more.end());
    return runMatch(args);
}

TEST(ContractCheckTest, TheShippedModulesAndAPlainOnePass) {
    std::vector<std::string> modules{contractModule("none")};
    // The plain module is checked in every build, the shipped two where they exist.
    if (SHIPPED_MODULES_BUILT) {
        modules.push_back(besideRunner("libZORVIK1.so"));
        modules.push_back(besideRunner("libZORVIK2.so"));
    }
    for (const std::string& module : modules) {
        SCOPED_TRACE(module);
        const ProgramRun run = check(module);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        // Takes the last line: the search starts at size - 2 to step over the final newline and
        // stops at the one before. With "a\npasses\n" it finds index 1, and the text from 2 on is
        // "passes\n".
        EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1), "passes\n");
        // A subject gets its row even when nothing is wrong with it. The two spaces in front tie
        // the match to the start of a row's label.
        for (const char* subject :
             {"exports", "crashes", "placements", "decisions", "output", "time per call", "clock"})
            EXPECT_NE(run.out.find(std::string("  ") + subject), std::string::npos) << subject;
        EXPECT_EQ(run.out.find("FAILS"), std::string::npos) << run.out;
    }
}

// A flaw must turn up in the row of its own subject, with its reason there, and not merely make
// the check fail as a whole.
TEST(ContractCheckTest, EachFlawFailsUnderItsSubjectWithItsReason) {
    struct Case {
        const char* flaw;
        const char* subject;
        const char* reason;
        std::vector<std::string> more;
    };
    // The threads below hold references to these elements, so the array has to outlive them. It
    // does: `runs` is declared later and destroyed first, and the destructor of a future from
    // std::async waits for its thread, even when an ASSERT leaves the test early.
    const Case cases[] = {
        {"data_export", "exports", "ACAOROBO: not a function", {}},
        {"two_in_area", "placements", "two robots placed in one goal area", {}},
        {"no_heading", "placements", "leaves heading unwritten", {}},
        {"corner_crash", "crashes", "on view", {}},
        {"flood", "output", "more than the 16 KiB", {}},
        {"slow", "time per call", "took more than the budget of 10 ms", {"--budget-ms", "10"}},
        {"bad_action", "decisions", "robot 3: action 2, neither 0 (drive) nor 1 (turn)", {}},
        {"wall_clock", "clock", "reads the real time", {}},
        {"no_speed", "decisions", "robot 1: the answer depends on what the outputs held before the call", {}},
    };
    // All at once: each check waits a second of wall time for its repeat.
    std::vector<std::future<ProgramRun>> runs;
    for (const Case& c : cases)
        runs.push_back(
            std::async(std::launch::async, [&c] { return check(contractModule(c.flaw), c.more); }));
    // Goes through the cases in the order they were started, so runs[i] belongs to cases[i]
    // whichever check ends first.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.flaw);
        const ProgramRun run = runs[i].get();
        EXPECT_EQ(run.status, kContractBroken) << run.out << run.err;
        const std::size_t at = run.out.find(std::string("  ") + c.subject);
        // Fatal, because the position is used to cut out the row.
        ASSERT_NE(at, std::string::npos) << run.out;
        // Cuts out the one row, so that "FAILS" or the reason in another subject's row can't count
        // for this one.
        const std::string line = run.out.substr(at, run.out.find('\n', at) - at);
        EXPECT_NE(line.find("FAILS"), std::string::npos) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_EQ(run.out.substr(run.out.rfind('\n', run.out.size() - 2) + 1), "fails\n");
    }
}

// A module that can't be opened or lacks an export gives status 1 with the reason on standard
// output. Options that don't go together give status 2 with the message on standard error.
TEST(ContractCheckTest, WhatCannotBeCheckedSaysWhy) {
    const ProgramRun missing = check("/nonexistent/libnothing.so");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("cannot open /nonexistent/libnothing.so"), std::string::npos) << missing.out;
    const ProgramRun noExport = check(NO_ACAOROBO_PATH);
    EXPECT_EQ(noExport.status, 1);
    EXPECT_NE(noExport.out.find("ACAOROBO: missing"), std::string::npos) << noExport.out;
    const ProgramRun notElf = check(TARVO_MATCH_PATH "_missing");
    EXPECT_EQ(notElf.status, 1);
    // The module is the one that passes, so the refusal can only be due to --matches.
    const ProgramRun other = runMatch({"--check", contractModule("none"), "--matches", "2"});
    EXPECT_EQ(other.status, 2);
    EXPECT_NE(other.err.find("--check takes no --matches"), std::string::npos) << other.err;
}

// Feeds elfExportKind bytes that claim more than they hold. It must answer with a description and
// stay within the string.
TEST(ContractCheckTest, TheSymbolTableIsReadWithoutTrustingIt) {
    EXPECT_EQ(elfExportKind("", "POSICIONA"), "not an ELF file");
    // Four bytes with the right magic are still too few for a header. The literal is split because
    // E is a hex digit: "\x7fELF" in one piece would take it into the escape.
    EXPECT_EQ(elfExportKind(std::string("\x7f"
                                        "ELF",
                                        4),
                            "POSICIONA"),
              "not an ELF file");
    // 64 bytes are exactly a 64-bit ELF header, so the file ends where its sections would begin.
    std::string header(64, '\0');
    header.replace(0, 4,
                   "\x7f"
                   "ELF");
    header[4] = 2;                         // 64-bit
    header[5] = 1;                         // little-endian
    header[16] = 3;                        // a shared object
    header[58] = 64;                       // section header size
    header[60] = static_cast<char>(0xff);  // 255 sections, none of them in the file
    header[40] = static_cast<char>(0xf0);  // at an offset past its end
    // The table would start at byte 240 and take 255 * 64 = 16320 bytes, in a file of 64. The
    // claim must be checked against the file's size before a section is read.
    EXPECT_EQ(elfExportKind(header, "POSICIONA"), "a library with a cut section table");
}

}  // namespace
}  // namespace tarvo
