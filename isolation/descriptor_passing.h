// Datagrams with descriptors on a Unix socket, as the simulator and its
// template hosts pass requests, replies and pidfds to each other.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace tarvo {

// Sends `bytes` of `data` with the `count` descriptors `fds` (none when
// count is 0), retrying on EINTR; sendmsg's result, errno as it left it.
template <std::size_t MaxFds>
ssize_t sendWithFds(int socket, const void* data, std::size_t bytes, const int* fds, std::size_t count) {
    iovec io{const_cast<void*>(data), bytes};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxFds)] = {};
    if (count > 0 && count <= MaxFds) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(c), fds, sizeof(int) * count);
    }
    ssize_t sent = -1;
    while ((sent = sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {}
    return sent;
}

// Receives one datagram of at most `bytes` into `data`, with room for
// MaxFds descriptors, which are appended to `given` (close-on-exec);
// recvmsg's result. `msgFlags` is the message's flags (MSG_TRUNC,
// MSG_CTRUNC), where the caller wants to know.
template <std::size_t MaxFds>
ssize_t receiveWithFds(int socket, void* data, std::size_t bytes, int flags, std::vector<int>& given,
                       int* msgFlags = nullptr) {
    iovec io{data, bytes};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * MaxFds)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(socket, &message, flags | MSG_CMSG_CLOEXEC);
    if (msgFlags != nullptr) *msgFlags = message.msg_flags;
    if (n < 0) return n;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            given.push_back(fd);
        }
    }
    return n;
}

}  // namespace tarvo
