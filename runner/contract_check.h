// A module author's check, before any league: does a strategy module keep
// the contract? It plays the module on both sides in module hosts of its own
// and puts it through what matches rarely show at once: every placement kind
// for every robot, and a table of boundary views (bodies against the walls
// and in the corners, the ball at rest and at its highest speed, headings at
// every reduction boundary). It reports, one line a subject, whether both
// entry points are there as functions, whether every answer writes its
// outputs and stays in range, crashes, floods of printed text, the time per
// call against the budget, and whether the module reads the real time
// instead of the match clock (so that a seed could not play its matches
// again).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "simulation/match_constants.h"

namespace tarvo {

struct ContractCheck {
    std::string modulePath;
    int64_t budgetMs = kDefaultBudgetMs;
    int64_t hardLimitMs = kDefaultHardLimitMs;
    std::string hostPath;  // empty: the module host beside the running executable
    // Wall time between the first play of the calls and their repeat in fresh
    // hosts, on the same match clock: long enough for a module that reads the
    // real clock to its second to see another time.
    int64_t repeatAfterMs = 1100;
};

// The exit codes: 0 the module passes, 1 it breaks the contract somewhere
// or cannot be checked at all (no such file, not a module).
constexpr int kContractPasses = 0;
constexpr int kContractBroken = 1;

// Runs the check and writes its page to `out`.
int checkContract(const ContractCheck& check, std::ostream& out);

// The dynamic symbol `name` in the ELF shared library `bytes`: "function"
// when it is a defined function, otherwise what it is ("missing", "not a
// function", "not an ELF shared library", ...).
std::string elfExportKind(const std::string& bytes, const std::string& name);

}  // namespace tarvo
