// Runs the runner as a user does, for the tests of every folder that drive it.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo {

struct ProgramRun {
    int status = -1;  // exit code, or -1 if it did not exit normally
    std::string out, err;
};

// Flags for isolated matches that a test compares with others: a module
// host's budget is wall time, and on a loaded test machine the default 50 ms
// can drop an answer and change the match.
inline std::vector<std::string> steadyBudget(std::vector<std::string> args) {
    args.insert(args.end(), {"--budget-ms", "5000", "--hard-limit-ms", "10000"});
    return args;
}

// What a test may add to a run: both optional.
struct RunHooks {
    // Runs in the child just before exec, to start the runner under limits or
    // filters of the test's own.
    std::function<void()> beforeExec;
    // Called with the child's pid and stdout so far, whenever stdout grows;
    // returns true to stop reading stdout (closing the pipe).
    std::function<bool(pid_t, const std::string&)> onOutput;
};

// Runs tarvo-match with args, no shell, and collects both streams.
inline ProgramRun runMatch(const std::vector<std::string>& args, const RunHooks& hooks = {}) {
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        if (hooks.beforeExec) hooks.beforeExec();
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TARVO_MATCH_PATH));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TARVO_MATCH_PATH, argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    ProgramRun run;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                const bool hangUp = i == 0 && hooks.onOutput && hooks.onOutput(pid, run.out);
                if (!hangUp) continue;
            }
            close(fds[i].fd);
            fds[i].fd = -1;
            --open;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

}  // namespace tarvo
