#include "runner/match_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runner/match_play.h"
#include "runner/module_output.h"
#include "runner/result_wire.h"

namespace tarvo {

namespace {

struct Running {
    int64_t match = 0;
    pid_t pid = -1;
    int fd = -1;     // the result pipe; -1 once it has ended
    int pidFd = -1;  // readable once the process has ended; -1 where the kernel has none
    ResultDecoder decoder;
};

bool writeAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool outOfDescriptors(int err) { return err == EMFILE || err == ENFILE; }

// The match process: play, report, leave without running the runner's exit
// handlers (its buffers and the modules' destructors belong to the runner).
[[noreturn]] void playInChild(int fd, pid_t runner, const Teams& teams, int64_t ticks, bool kickOff,
                              const MatchClockSetting& clock, int64_t match, const MatchPool::PlayFn& play,
                              bool reportProgress, std::vector<int> keep) {
    // A group of its own, so that the runner can end it with all it started,
    // and an end of its own when the runner goes, however the runner goes.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (getppid() != runner) _exit(5);
    for (const int sig : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) signal(sig, SIG_DFL);
    // Nothing of the runner's stays open but the standard streams, this
    // match's own pipe and what the pool was asked to keep.
    keep.push_back(fd);
    std::sort(keep.begin(), keep.end());
    unsigned from = 3;
    for (const int k : keep) {
        if (k < 3 || static_cast<unsigned>(k) < from) continue;
        if (static_cast<unsigned>(k) > from) syscall(SYS_close_range, from, static_cast<unsigned>(k - 1), 0u);
        from = static_cast<unsigned>(k) + 1;
    }
    syscall(SYS_close_range, from, ~0u, 0u);
    // Whatever a module prints goes to stderr, so stdout stays the runner's.
    ModuleOutput moduleOutput;
    std::function<void(int64_t)> progress;
    if (reportProgress) progress = [fd](int64_t t) { writeAll(fd, encodeProgress(t)); };
    MatchResult result;
    if (play) {
        std::string error;
        if (!play(match, progress, result, error)) {
            std::fprintf(stderr, "tarvo-match: match %lld: %s\n", static_cast<long long>(match),
                         error.c_str());
            moduleOutput.finish();
            std::fflush(nullptr);
            _exit(4);
        }
    } else {
        result = playMatch(teams, ticks, kickOff, clock, match, progress);
    }
    const bool sent = writeAll(fd, encodeResult(result));
    moduleOutput.finish();
    std::fflush(nullptr);
    _exit(sent ? 0 : 3);
}

std::string describeExit(int status) {
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        return "the match process was killed by signal " + std::to_string(sig) + " (" + strsignal(sig) +
               "), most likely by a fault in a strategy module";
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return "the match process exited with status " + std::to_string(WEXITSTATUS(status)) +
               " before its result was complete";
    return "the match process ended without a complete result (did a strategy module exit?)";
}

// Ends a match process and everything in its group (what a module bound
// into it may have started), and reaps it.
void endProcess(Running& r) {
    kill(-r.pid, SIGKILL);
    kill(r.pid, SIGKILL);
    int status = 0;
    while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {}
}

void closeRunning(Running& r) {
    if (r.fd >= 0) close(r.fd);
    if (r.pidFd >= 0) close(r.pidFd);
    r.fd = r.pidFd = -1;
}

// Reads what the pipe holds now; false at its end.
bool readPipe(Running& r) {
    char buffer[1 << 14];
    for (;;) {
        const ssize_t n = read(r.fd, buffer, sizeof buffer);
        if (n > 0) {
            r.decoder.feed(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0;  // EAGAIN: more may come; 0: the end
    }
}

}  // namespace

// One run of the pool: the match processes it has started, and the steps of
// its loop. Each round starts what fits, polls once, reads what is ready and
// finishes the matches whose processes have ended.
class MatchPool::Run {
public:
    Run(MatchPool& pool, int64_t matches, int64_t jobs, const FinishedFn& finished,
        const ProgressFn& progress)
        : pool_(pool),
          matches_(matches),
          jobs_(jobs < 1 ? 1 : jobs),
          finished_(finished),
          progress_(progress) {}

    End play() {
        while (next_ < matches_ || !running_.empty()) {
            startWhatFits();
            if (pool_.stopRequested_) return stopAll();
            if (running_.empty()) continue;
            if (!pollRound()) return stopAll();
            const bool heard = readAndFinish();
            if (pool_.stopRequested_) return stopAll();
            if (heard) report();
            if (pool_.idle_) pool_.idle_();
            if (pool_.stopRequested_) return stopAll();
        }
        return End::AllPlayed;
    }

private:
    enum class Start { Started, NoSlot, Failed };

    // Starts matches while there are free slots, and descriptors for them.
    void startWhatFits() {
        while (next_ < matches_ && static_cast<int64_t>(running_.size()) < jobs_)
            if (startMatch(next_) == Start::NoSlot) return;
    }

    // Forks the process of match `match`. Out of descriptors or processes
    // while others run, it waits for one of them to end (NoSlot); otherwise
    // the match fails at once.
    Start startMatch(int64_t match) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
            const int err = errno;
            if (outOfDescriptors(err) && !running_.empty()) return Start::NoSlot;
            return failToStart(match, std::string("cannot open a pipe: ") + strerror(err));
        }
        // The match process writes blocking; only the runner's end waits for nothing.
        fcntl(fds[1], F_SETFL, 0);
        std::fflush(nullptr);  // nothing buffered may be written twice
        const pid_t pid = fork();
        if (pid < 0) {
            const int err = errno;
            close(fds[0]);
            close(fds[1]);
            if ((err == EAGAIN || outOfDescriptors(err)) && !running_.empty()) return Start::NoSlot;
            return failToStart(match, std::string("cannot start a match process: ") + strerror(err));
        }
        if (pid == 0)
            playInChild(fds[1], self_, pool_.teams_, pool_.ticks_, pool_.kickOff_, pool_.clock_,
                        pool_.firstMatch_ + match + 1, pool_.play_, true, pool_.keep_);
        ++next_;
        setpgid(pid, pid);  // as the child does, whichever comes first
        // The parent keeps only the read end, so the pipe ends when the child does.
        close(fds[1]);
        Running r;
        r.match = match;
        r.pid = pid;
        r.fd = fds[0];
        // Without a descriptor for the process its end is seen at the end of
        // its pipe, as long as nothing it started holds the pipe open.
        r.pidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        pool_.lastHeard_[match] = monotonicNs();
        running_.push_back(std::move(r));
        return Start::Started;
    }

    Start failToStart(int64_t match, std::string why) {
        ++next_;
        finished_(match, {false, {}, std::move(why)});
        return Start::Failed;
    }

    // Waits once for a pipe, a process end, the stop descriptor or the idle
    // interval; false when the run must stop.
    bool pollRound() {
        polls_.clear();
        for (const Running& r : running_) {
            polls_.push_back({r.fd, static_cast<short>(r.fd >= 0 ? POLLIN : 0), 0});
            polls_.push_back({r.pidFd, POLLIN, 0});
        }
        const std::size_t stopAt = polls_.size();
        polls_.push_back({pool_.stopFd_, POLLIN, 0});
        polls_.push_back({pool_.outputFd_, 0, 0});  // only errors: the reader has gone
        if (poll(polls_.data(), polls_.size(), pool_.idleEveryMs_) < 0 && errno != EINTR) {
            std::perror("tarvo-match: poll");
            return false;
        }
        if ((pool_.stopFd_ >= 0 && polls_[stopAt].revents != 0) ||
            (pool_.outputFd_ >= 0 && (polls_[stopAt + 1].revents & (POLLERR | POLLHUP)) != 0)) {
            pool_.stopRequested_ = true;
            return false;
        }
        return true;
    }

    // Reads what each pipe holds and finishes the matches whose process has
    // ended; true when anything was heard.
    bool readAndFinish() {
        bool heard = false;
        for (std::size_t i = running_.size(); i-- > 0;) {
            Running& r = running_[i];
            const short pipeEvents = polls_[2 * i].revents;
            const bool processEnded = r.pidFd >= 0 && polls_[2 * i + 1].revents != 0;
            if (pipeEvents != 0 && r.fd >= 0) {
                heard = true;
                pool_.lastHeard_[r.match] = monotonicNs();
                if (!readPipe(r)) {
                    close(r.fd);
                    r.fd = -1;
                }
            }
            // Done once the process has ended and its pipe has been read out
            // (a process that something else of the module holds the pipe for
            // is done when the process itself ends).
            const bool pipeDone = r.fd < 0;
            if (!processEnded && !(pipeDone && r.pidFd < 0)) continue;
            finishMatch(i);
            heard = true;
            if (pool_.stopRequested_) return true;
        }
        return heard;
    }

    // The ended process of running_[i]: reaped, its outcome handed on.
    void finishMatch(std::size_t i) {
        Running& r = running_[i];
        if (r.fd >= 0) readPipe(r);
        // Whatever the match process left behind goes with it; until it is
        // reaped its number cannot name another group.
        kill(-r.pid, SIGKILL);
        int status = 0;
        while (waitpid(r.pid, &status, 0) < 0 && errno == EINTR) {}
        MatchOutcome outcome;
        if (r.decoder.complete() && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            outcome.ok = true;
            outcome.result = r.decoder.result();
        } else {
            outcome.error = describeExit(status);
        }
        const int64_t match = r.match;
        pool_.lastHeard_.erase(match);
        closeRunning(r);
        running_.erase(running_.begin() + static_cast<std::ptrdiff_t>(i));
        ticksOfEnded_ += pool_.ticks_;
        finished_(match, std::move(outcome));
    }

    // The running ticks of every match so far: the ended ones in full.
    void report() {
        if (!progress_) return;
        int64_t total = ticksOfEnded_;
        for (const Running& r : running_) total += r.decoder.progress();
        progress_(total);
    }

    End stopAll() {
        for (Running& r : running_) {
            endProcess(r);
            closeRunning(r);
        }
        running_.clear();
        pool_.lastHeard_.clear();
        return End::Stopped;
    }

    MatchPool& pool_;
    const int64_t matches_;
    const int64_t jobs_;
    const FinishedFn& finished_;
    const ProgressFn& progress_;
    const pid_t self_ = getpid();
    std::vector<Running> running_;
    std::vector<pollfd> polls_;  // this round's: each match's pipe and process, then stop and output
    int64_t next_ = 0;           // the next match to start
    int64_t ticksOfEnded_ = 0;
};

MatchPool::End MatchPool::run(int64_t matches, int64_t jobs, const FinishedFn& finished,
                              const ProgressFn& progress) {
    stopRequested_ = false;
    lastHeard_.clear();
    return Run(*this, matches, jobs, finished, progress).play();
}

}  // namespace tarvo
