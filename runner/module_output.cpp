#include "runner/module_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "isolation/output_lines.h"

namespace tarvo {

ModuleOutput::ModuleOutput() {
    std::fflush(stdout);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // unsorted, but never on the runner's stdout
        return;
    }
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    readFd_ = fds[0];
    passer_ = std::thread([this, fd = readFd_] {
        OutputLines lines("", 0);
        char buffer[8192];
        for (;;) {
            // A process the module started may hold the pipe open for good:
            // once the match is over, a pause in the output ends it.
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, kPauseMs);
            if (ready == 0 && finishing_.load()) break;
            if (ready <= 0) continue;
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            lines.add(buffer, static_cast<std::size_t>(n));
        }
        lines.finish();
    });
}

void ModuleOutput::finish() {
    if (readFd_ < 0) return;
    std::fflush(stdout);
    // The pipe's last writer goes, so the passer reads to its end.
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    } else {
        close(STDOUT_FILENO);
    }
    finishing_.store(true);
    passer_.join();
    close(readFd_);
    readFd_ = -1;
}

}  // namespace tarvo
