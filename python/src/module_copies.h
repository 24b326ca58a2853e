// Private copies of strategy modules for the training environments' matches.
// A module keeps module-wide variables (the shipped ones their random seed),
// so two threads must never call into one loaded copy at once: each match
// gets a copy of its own, lent for the life of an environment and handed to
// the next environment after it, since a loaded copy can never be unloaded.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simulation/teams.h"

namespace tarvo::python {

class ModuleCopies {
public:
    // label names the module in messages ("team 1", "team 2").
    ModuleCopies(std::string label, std::string path);
    ~ModuleCopies();
    ModuleCopies(const ModuleCopies&) = delete;
    ModuleCopies& operator=(const ModuleCopies&) = delete;

    // Match (slot) k's copy (0, 1, ...), bound on first use; false with
    // error set when the module cannot be loaded. One thread at a time calls
    // into a match's copy, but copies may be asked for from any thread.
    bool copy(int slot, StrategyModule& out, std::string& error);

    const std::string& path() const { return path_; }

private:
    std::string label_;
    std::string path_;
    std::mutex mutex_;
    std::vector<StrategyModule> lent_;  // by match; unbound entries have null entry points
};

}  // namespace tarvo::python
