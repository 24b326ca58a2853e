// What every module host is started with, whether the simulator starts it
// alone or a template host is started to fork them.
#pragma once

#include <signal.h>
#include <spawn.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace tarvo {

// Spawn attributes that give the host its own signal mask and dispositions,
// not the simulator's: nothing blocked, every signal at its default. The
// caller destroys them.
inline void initHostSignals(posix_spawnattr_t& attributes) {
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// A clean environment: nothing of the simulator's settings reaches the
// module but the time zone, so that its local time is the user's.
class HostEnvironment {
public:
    HostEnvironment() {
        if (const char* zone = std::getenv("TZ")) {
            tz_ = std::string("TZ=") + zone;
            envp_.push_back(tz_.data());
        }
        envp_.push_back(nullptr);
    }
    HostEnvironment(const HostEnvironment&) = delete;
    HostEnvironment& operator=(const HostEnvironment&) = delete;

    char* const* envp() const { return envp_.data(); }

private:
    std::string tz_;
    std::vector<char*> envp_;
};

}  // namespace tarvo
