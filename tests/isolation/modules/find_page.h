/* How a hostile module finds its host's shared page: it looks through the
 * host program's writable data for a pointer to a page that can be read and
 * that `looksLikeIt` recognises. Include after defining _GNU_SOURCE. */
#ifndef TARVO_TEST_FIND_PAGE_H
#define TARVO_TEST_FIND_PAGE_H

#include <link.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/syscall.h>
#include <unistd.h>

typedef int (*PageTest)(char* page);

struct PageSearch {
    PageTest looksLikeIt;
    char* found;
};

/* Whether `p` can be read: the kernel copies a signal set from it, or says
 * it cannot (the blocked signals are put back at once). */
static inline int pageReadable(const void* p) {
    uint64_t old;
    if (syscall(SYS_rt_sigprocmask, SIG_BLOCK, p, &old, 8) != 0) return 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &old, NULL, 8);
    return 1;
}

static inline int lookThroughProgram(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    struct PageSearch* search = (struct PageSearch*)data;
    if (info->dlpi_name != NULL && info->dlpi_name[0] != '\0') return 0; /* the program only */
    /* The page is mapped apart from the program: a page of the program's own
     * image that happens to read like one (as a build's layout may have it)
     * is not it. */
    uintptr_t imageStart = UINTPTR_MAX, imageEnd = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD) continue;
        const uintptr_t start = info->dlpi_addr + ph->p_vaddr;
        if (start < imageStart) imageStart = start;
        if (start + ph->p_memsz > imageEnd) imageEnd = start + ph->p_memsz;
    }
    for (int i = 0; i < info->dlpi_phnum && search->found == NULL; ++i) {
        const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD || (ph->p_flags & PF_W) == 0) continue;
        uintptr_t* words = (uintptr_t*)(info->dlpi_addr + ph->p_vaddr);
        for (size_t n = 0; n < ph->p_memsz / sizeof(uintptr_t); ++n) {
            const uintptr_t p = words[n];
            if (p == 0 || (p & 4095) != 0 || (p >= imageStart && p < imageEnd)) continue;
            if (!pageReadable((const void*)p)) continue;
            if (search->looksLikeIt((char*)p)) {
                search->found = (char*)p;
                break;
            }
        }
    }
    return search->found != NULL;
}

/* The page, or NULL. */
static inline char* findHostPage(PageTest looksLikeIt) {
    struct PageSearch search = {looksLikeIt, NULL};
    dl_iterate_phdr(lookThroughProgram, &search);
    return search.found;
}

#endif
