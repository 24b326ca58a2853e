// Template hosts: for a batch of matches, one module host process per module
// (by its sealed copy) that has done once what every host does before it
// loads its module, and forks a fresh host for each match that asks.
//
// The batch's process starts the template; its match processes, forked from
// it, inherit the template's request socket and ask it for their hosts. A
// forked host is the template's child, not the match process's: the match
// process holds a pidfd to signal it, reads its processor clock and /proc by
// its id (which stays its own: the template reaps the host only once the
// match process lets go), and learns its end status from the template over
// a connection of its own. The host lives only as long as that connection:
// a match process that ends, however it ends, takes its hosts with it. A
// template goes with the process that started it, and its hosts with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

namespace tarvo {

class HostTemplate {
public:
    // Starts the template host `hostPath` for the sealed copy `moduleFd`,
    // shown as `modulePath`; null with a one-line reason when it cannot be.
    // Until it is destroyed, requestHost() finds it by the two.
    static std::unique_ptr<HostTemplate> start(const std::string& hostPath, const std::string& modulePath,
                                               int moduleFd, std::string& why);
    ~HostTemplate();
    HostTemplate(const HostTemplate&) = delete;
    HostTemplate& operator=(const HostTemplate&) = delete;

    // The request socket, which every match process keeps open.
    int requestFd() const { return requestFd_; }

private:
    HostTemplate() = default;
    std::string hostPath_;
    int moduleFd_ = -1;
    int requestFd_ = -1;
    pid_t pid_ = -1;
};

// A host forked from a template, as the match process holds it.
struct TemplateHost {
    pid_t pid = -1;
    int pidFd = -1;       // signals it
    int connection = -1;  // its end status comes on it; closing it ends and reaps the host
    bool ended = false;   // the end status has come
};

enum class HostRequestResult {
    Forked,      // `host` is the forked host
    NoTemplate,  // none runs for the two, or it took no request: start one alone
    Failed,      // it took the request and gave no host (why says so); the page
                 // was handed over, so no other host may be started on it
};

// Asks the template for `hostPath` and `moduleFd`, if one runs, for a host on
// `pageFd` with its output on `outputFd` and these limits.
HostRequestResult requestHost(const std::string& hostPath, int moduleFd, int pageFd, int outputFd,
                              uint64_t cpuSeconds, uint64_t addressSpaceMb, TemplateHost& host,
                              std::string& why);

// The host's end status once the template has sent it: waiting for it with
// `block`, looking only otherwise. A template that has gone counts as a
// host killed by SIGKILL (its hosts go with it).
bool templateHostEnded(TemplateHost& host, bool block, int& status);

// Kills the host (by its pidfd) unless it has ended, waits for its end and
// lets it go; its status, as waitpid's (SIGKILL when it had ended already).
int endTemplateHost(TemplateHost& host);

}  // namespace tarvo
