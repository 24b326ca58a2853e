/*
 * Runs one template process per HostTemplate and turns a match's request into a forked host with a
 * connection of its own. start() spawns the process and records the sending end of its request
 * socket in a registry under a lock; the registry is ordinary memory, so a process forked after
 * start() carries a copy and can look the template up. requestHost() sends over that shared socket
 * and fills a TemplateHost, which from then on owns the connection and the pidfd.
 * templateHostEnded() reads the end status from the connection, and endTemplateHost() must be
 * called to close both descriptors.
 */
#include "isolation/host_template.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "isolation/descriptor_passing.h"
#include "isolation/host_page.h"
#include "isolation/host_spawn.h"

namespace tarvo {

using namespace host;

namespace {

// The lookup compares the descriptor's number, not the file behind it: a duplicate of moduleFd
// finds nothing.
struct Registered {
    std::string hostPath;
    int moduleFd;
    int requestFd;
};

std::mutex registryLock;
std::vector<Registered> registry;

int findTemplate(const std::string& hostPath, int moduleFd) {
    const std::lock_guard<std::mutex> guard(registryLock);
    for (const Registered& r : registry)
        if (r.moduleFd == moduleFd && r.hostPath == hostPath) return r.requestFd;
    return -1;
}

// How long a match process waits for the template's reply: it forks at once,
// so only a template that has stopped answering takes this long.
constexpr int kReplyWaitMs = 10'000;

}  // namespace

std::unique_ptr<HostTemplate> HostTemplate::start(const std::string& hostPath, const std::string& modulePath,
                                                  int moduleFd, std::string& why) {
    int pair[2];
    // Sequenced packets keep each request whole and let the reader see the other end close.
    // Close-on-exec keeps both ends out of unrelated programs, while plain forks still inherit
    // them.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        why = std::string("no socket for a template host: ") + std::strerror(errno);
        return nullptr;
    }
    // Moved to 3 and 4 in the template by way of numbers above both.
    const int request = fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
    const int module = fcntl(moduleFd, F_DUPFD_CLOEXEC, 10);
    close(pair[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The template writes nothing: stdout stays the caller's own.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (request >= 0) posix_spawn_file_actions_adddup2(&actions, request, kTemplateRequestFd);
    if (module >= 0) posix_spawn_file_actions_adddup2(&actions, module, kHostModuleFd);
    // Comes after both dup2 actions, since actions run in order and this one also closes their
    // sources at 10 and above.
    posix_spawn_file_actions_addclosefrom_np(&actions, kHostModuleFd + 1);
    posix_spawnattr_t attributes;
    initHostSignals(attributes);
    const std::string parent = std::to_string(getpid());
    // The arguments a host started alone begins with: a module's constructor
    // sees the same shape either way.
    std::vector<char*> argv = {const_cast<char*>(hostPath.c_str()), const_cast<char*>(modulePath.c_str()),
                               const_cast<char*>(parent.c_str()), const_cast<char*>("--template"), nullptr};
    // The environment a host started alone gets.
    const HostEnvironment environment;
    pid_t pid = -1;
    const int rc = request >= 0 && module >= 0 ? posix_spawn(&pid, hostPath.c_str(), &actions, &attributes,
                                                             argv.data(), environment.envp())
                                               : errno;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (request >= 0) close(request);
    if (module >= 0) close(module);
    if (rc != 0) {
        close(pair[0]);
        why = "cannot run " + hostPath + " as a template host: " + std::strerror(rc);
        return nullptr;
    }
    std::unique_ptr<HostTemplate> made(new HostTemplate);
    made->hostPath_ = hostPath;
    made->moduleFd_ = moduleFd;
    made->requestFd_ = pair[0];
    made->pid_ = pid;
    // Registered last, so a lookup finds only templates whose spawn succeeded.
    const std::lock_guard<std::mutex> guard(registryLock);
    registry.push_back({hostPath, moduleFd, pair[0]});
    return made;
}

HostTemplate::~HostTemplate() {
    {
        const std::lock_guard<std::mutex> guard(registryLock);
        // Matched by socket, since an open descriptor's number is unique in the process while path
        // and module could be registered twice. Erased before the close, after which the number
        // may be reused.
        for (auto it = registry.begin(); it != registry.end(); ++it) {
            if (it->requestFd == requestFd_) {
                registry.erase(it);
                break;
            }
        }
    }
    // The template ends at the end of its requests; its hosts go with it.
    close(requestFd_);
    // Match processes may still hold copies of the socket, so closing ours need not end the
    // requests. The id is still the template's, as it is reaped only below.
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {}
}

HostRequestResult requestHost(const std::string& hostPath, int moduleFd, int pageFd, int outputFd,
                              uint64_t cpuSeconds, uint64_t addressSpaceMb, TemplateHost& host,
                              std::string& why) {
    why.clear();
    const int requestFd = moduleFd >= 0 ? findTemplate(hostPath, moduleFd) : -1;
    if (requestFd < 0) return HostRequestResult::NoTemplate;
    int pair[2];
    // A fresh pair for each request keeps the answers of matches that share the request socket
    // apart.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return HostRequestResult::NoTemplate;
    const HostRequest request{kHostRequestMagic, 0, cpuSeconds, addressSpaceMb};
    const int fds[kHostRequestFds] = {pair[1], pageFd, outputFd};
    const ssize_t sent =
        sendWithFds<kHostRequestFds>(requestFd, &request, sizeof request, fds, kHostRequestFds);
    // Saved before close(), which may change errno.
    const int sendError = errno;
    // With our copy closed, the template's death shows as end of file on pair[0] instead of an
    // endless wait.
    close(pair[1]);
    if (sent != static_cast<ssize_t>(sizeof request)) {
        close(pair[0]);
        why = std::string("its template host takes no requests: ") + std::strerror(sendError);
        return HostRequestResult::NoTemplate;
    }
    pollfd wait{pair[0], POLLIN, 0};
    // A timeout needs no branch here: the non-blocking receive below then fails and is reported as
    // no answer.
    while (poll(&wait, 1, kReplyWaitMs) < 0 && errno == EINTR) {}
    HostReply reply{};
    std::vector<int> given;
    const ssize_t n = receiveWithFds<1>(pair[0], &reply, sizeof reply, MSG_DONTWAIT, given);
    const int pidFd = given.empty() ? -1 : given.back();
    if (n != static_cast<ssize_t>(sizeof reply) || reply.pid <= 0) {
        if (pidFd >= 0) close(pidFd);
        close(pair[0]);
        // Closing the connection ends whatever host the template may still
        // fork for it.
        why = n == static_cast<ssize_t>(sizeof reply)
                  ? std::string("its template host cannot start it: ") + std::strerror(reply.error)
                  : std::string("its template host did not answer");
        return HostRequestResult::Failed;
    }
    // `ended` is not reset here, so the caller passes a fresh TemplateHost.
    host.pid = reply.pid;
    host.pidFd = pidFd;
    host.connection = pair[0];
    return HostRequestResult::Forked;
}

bool templateHostEnded(TemplateHost& host, bool block, int& status) {
    if (host.connection < 0) return false;
    for (;;) {
        HostEnd end{};
        const ssize_t n = recv(host.connection, &end, sizeof end, block ? 0 : MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(sizeof end)) {
            status = end.status;
            host.ended = true;
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        // Also reached on a short message or another error. As a waitpid status, a bare 9 means
        // killed by signal 9; an exit with code 3 would be 3 << 8 = 768.
        status = SIGKILL;  // the template has gone, and its hosts with it
        host.ended = true;
        return true;
    }
}

int endTemplateHost(TemplateHost& host) {
    int status = SIGKILL;
    // Looks once before killing, so a host that has just ended by itself keeps its real status,
    // such as 768, rather than 9.
    if (host.connection >= 0 && !host.ended && !templateHostEnded(host, false, status)) {
        // By its pidfd; by its id only without one, which stays the host's
        // while the template keeps it unreaped for this connection.
        if (host.pidFd < 0 || syscall(SYS_pidfd_send_signal, host.pidFd, SIGKILL, nullptr, 0) != 0)
            kill(host.pid, SIGKILL);
        // Blocks until the end status or the end of the connection comes, so the connection is
        // closed only after the host has gone.
        templateHostEnded(host, true, status);
    }
    if (host.connection >= 0) close(host.connection);
    if (host.pidFd >= 0) close(host.pidFd);
    // Back to -1 everywhere, so a second call, as IsolatedTeam's destructor makes after
    // stopHost(), signals and closes nothing and returns SIGKILL.
    host = TemplateHost{};
    return status;
}

}  // namespace tarvo
