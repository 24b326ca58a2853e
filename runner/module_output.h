// In a match process that binds its modules in-process: what the modules
// print on stdout goes to stderr as whole lines (stdout is the runner's), a
// last line without a newline ended with one when the match is over.
#pragma once

#include <atomic>
#include <thread>

namespace tarvo {

class ModuleOutput {
public:
    // From here on stdout leads to the passer.
    ModuleOutput();
    ~ModuleOutput() { finish(); }
    ModuleOutput(const ModuleOutput&) = delete;
    ModuleOutput& operator=(const ModuleOutput&) = delete;

    // Passes on all that was printed, the last line too; stdout then leads
    // nowhere.
    void finish();

private:
    static constexpr int kPauseMs = 50;

    int readFd_ = -1;
    std::atomic<bool> finishing_{false};
    std::thread passer_;
};

}  // namespace tarvo
