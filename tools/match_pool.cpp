/*
 * Plays matches in parallel, each in a forked child that sends its progress and result back
 * through a pipe. The parent keeps up to the given number of children going, waits on all their
 * pipes with poll and feeds what arrives to one decoder per child. The end of a pipe is the sign
 * that a child is done; only then is it waited for and its outcome handed on. Outcomes therefore
 * come in the order in which matches end, and the index passed with each counts from 0.
 */
#include "tools/match_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/match_play.h"
#include "tools/result_wire.h"

namespace tarvo {

namespace {

// The parent's view of one live child: fd is the read end of its pipe, and match is the index from
// 0, not the number the child plays under.
struct Running {
    int64_t match = 0;
    pid_t pid = -1;
    int fd = -1;
    ResultDecoder decoder;
};

bool writeAll(int fd, const std::string& data) {
    // write may take only part of the data, so the loop goes on from where it stopped; a signal
    // that interrupts it is no failure.
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The match process: play, report, leave without running the runner's exit
// handlers (its buffers and the modules' destructors belong to the runner).
[[noreturn]] void playInChild(int fd, const Teams& teams, int64_t ticks, bool kickOff,
                              const MatchClockSetting& clock, int64_t match,
                              const MatchPool::PlayFn& play, bool reportProgress) {
    // Whatever a module prints goes to stderr, so stdout stays the runner's.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    std::function<void(int64_t)> progress;
    if (reportProgress) progress = [fd](int64_t t) { writeAll(fd, encodeProgress(t)); };
    MatchResult result;
    if (play) {
        std::string error;
        if (!play(match, progress, result, error)) {
            std::fprintf(stderr, "tarvo-match: match %lld: %s\n", static_cast<long long>(match),
                         error.c_str());
            std::fflush(nullptr);
            // Statuses 3 and 4 stay between child and parent: the parent treats them as a failed
            // match and puts the number in its error text.
            _exit(4);
        }
    } else {
        result = playMatch(teams, ticks, kickOff, clock, match, progress);
    }
    const bool sent = writeAll(fd, encodeResult(result));
    std::fflush(nullptr);
    _exit(sent ? 0 : 3);
}

// Called only when a complete result with exit status 0 did not arrive. The last case is thus a
// child that exited with 0 too early, as when a module calls exit(0).
std::string describeExit(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return "the match process was killed by signal " + std::to_string(sig) + " (" +
               strsignal(sig) + "), most likely by a fault in a strategy module";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return "the match process exited with status " + std::to_string(WEXITSTATUS(status)) +
               " before its result was complete";
    return "the match process ended without a complete result (did a strategy module exit?)";
}

}  // namespace

void MatchPool::run(int64_t matches, int64_t jobs, const FinishedFn& finished,
                    const ProgressFn& progress) {
    if (jobs < 1) jobs = 1;
    std::vector<Running> running;
    int64_t next = 0;
    int64_t ticksOfEnded = 0;

    const auto report = [&] {
        if (!progress) return;
        // Ended matches count in full and live ones by their last report.
        int64_t total = ticksOfEnded;
        for (const Running& r : running) total += r.decoder.progress();
        progress(total);
    };

    while (next < matches || !running.empty()) {
        while (next < matches && static_cast<int64_t>(running.size()) < jobs) {
            const int64_t match = next++;
            int fds[2];
            if (pipe2(fds, O_CLOEXEC) != 0) {
                finished(match, {false, {}, std::string("cannot open a pipe: ") + strerror(errno)});
                continue;
            }
            std::fflush(nullptr);  // nothing buffered may be written twice
            const pid_t pid = fork();
            if (pid < 0) {
                const int err = errno;
                close(fds[0]);
                close(fds[1]);
                finished(match, {false, {}, std::string("cannot start a match process: ") +
                                                strerror(err)});
                continue;
            }
            if (pid == 0) {
                close(fds[0]);
                // The child inherits the read ends of its siblings' pipes, and O_CLOEXEC does not
                // help because no exec follows. Left open, they would keep a sibling's pipe
                // readable after the parent has gone, so its writes would not fail.
                for (const Running& r : running) close(r.fd);
                // Match numbers start at 1: with firstMatch_ 0, index 0 plays as match 1.
                playInChild(fds[1], teams_, ticks_, kickOff_, clock_, firstMatch_ + match + 1, play_,
                            static_cast<bool>(progress));
            }
            // The parent keeps only the read end, so the pipe ends when the child does.
            close(fds[1]);
            Running r;
            r.match = match;
            r.pid = pid;
            r.fd = fds[0];
            running.push_back(std::move(r));
        }
        if (running.empty()) continue;

        std::vector<pollfd> polls(running.size());
        for (std::size_t i = 0; i < running.size(); ++i) polls[i] = {running[i].fd, POLLIN, 0};
        if (poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("tarvo-match: poll");
            break;
        }
        bool progressed = false;
        // Goes backwards because an ended match is erased on the way. Erasing entry 2 of 4 moves
        // entry 3, which has been handled already, so polls[i] still belongs to running[i] for the
        // rest.
        for (std::size_t i = running.size(); i-- > 0;) {
            if (polls[i].revents == 0) continue;
            Running& r = running[i];
            char buffer[1 << 14];
            const ssize_t n = read(r.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                r.decoder.feed(buffer, static_cast<std::size_t>(n));
                progressed = true;
                continue;
            }
            // End of the pipe: the match process is done, one way or another.
            close(r.fd);
            int status = 0;
            while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {
            }
            MatchOutcome outcome;
            // Both are required: a child can send a whole result and still crash before it leaves.
            if (r.decoder.complete() && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
                outcome.ok = true;
                outcome.result = r.decoder.result();
            } else {
                outcome.error = describeExit(status);
            }
            // Copied first, since r no longer refers to this match after the erase.
            const int64_t match = r.match;
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
            // A failed match also adds its full ticks, so the total can still reach the planned
            // sum.
            ticksOfEnded += ticks_;
            finished(match, std::move(outcome));
            progressed = true;
        }
        if (progressed) report();
    }
}

}  // namespace tarvo
