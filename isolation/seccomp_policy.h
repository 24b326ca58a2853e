// The module host's two seccomp filters as tables a reader can review: one
// row per system call, with the rule on its arguments and why it is allowed.
// The loading filter stays in force under the decision filter (filters only
// ever narrow), so every call the decision table allows must be allowed by the
// loading table too; a test holds the tables to that.
#pragma once

#include <seccomp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo::host {

// Stands for this process's own id in an argument rule.
constexpr uint64_t kSelfProcess = ~uint64_t{0};

// One test on one argument; a row's tests must all hold.
struct ArgTest {
    unsigned arg = 0;  // 0..5
    scmp_compare compare = SCMP_CMP_EQ;
    uint64_t value = 0;  // or kSelfProcess
    uint64_t mask = 0;   // for SCMP_CMP_MASKED_EQ
    bool operator==(const ArgTest&) const = default;
};

enum class Verdict {
    Allow,
    Refuse,  // fails with EACCES, the host plays on
    Kill,    // ends the host at once, with no handler to run
};

struct CallRule {
    int call;                   // system call number on this machine
    std::vector<ArgTest> when;  // empty: any arguments
    Verdict verdict;
    const char* why;
};

// While the module is loaded (the loader and the module's constructors).
const std::vector<CallRule>& loadingRules();
// From the first call on.
const std::vector<CallRule>& decisionRules();

// Rows of `inner` that `outer` does not let through as they stand: empty
// when every call `inner` allows, `outer` allows for the same arguments or
// for any. Each entry names the call.
std::vector<std::string> callsNotCovered(const std::vector<CallRule>& inner,
                                         const std::vector<CallRule>& outer);

// Builds and loads a filter from `rules`; whatever no row allows traps.
// With `allThreads`, for every thread of the process at once (one filter
// they share), else for the calling thread. Returns 0 or a negative errno
// (or, for all threads, the id of a thread that cannot take it).
int loadFilter(const std::vector<CallRule>& rules, bool allThreads = false);

// A filter compiled ahead, for processes not yet started: a template host
// compiles it once and every host forked from it loads it. Where a row names
// this process's own id, the program holds the places to write the id into
// (found by compiling twice with two stand-ins and comparing).
struct CompiledFilter {
    std::vector<uint64_t> program;     // sock_filter instructions, 8 bytes each
    std::vector<std::size_t> selfIds;  // instructions whose constant is this process's id
};

// Compiles `rules` as loadFilter would load them; 0 or a negative errno
// (-EINVAL when the two compilations differ anywhere but at the id).
int compileFilter(const std::vector<CallRule>& rules, CompiledFilter& out);

// Loads `filter` for the calling thread with this process's id written in;
// 0 or a negative errno.
int loadCompiledFilter(CompiledFilter& filter, bool allThreads = false);

}  // namespace tarvo::host
