/* Its constructor installs a seccomp filter of its own that makes every futex
 * call fail at once, for every thread of the host if the kernel lets it: a
 * host whose idle wait is a futex would then spin between calls. */
#include <errno.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "plain.h"

__attribute__((constructor)) static void tamper(void) {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_futex, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {sizeof filter / sizeof filter[0], filter};
    long rc = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &prog);
    fprintf(stderr, "filter for every thread: %s\n", rc == 0 ? "installed" : "refused");
    if (rc != 0) {
        rc = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog);
        fprintf(stderr, "filter for this thread: %s\n", rc == 0 ? "installed" : "refused");
    }
}

PLAIN_POSICIONA

PLAIN_ACAOROBO
