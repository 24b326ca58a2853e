#include "fork_memory.h"

#include <Python.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <map>

namespace tarvo::python {

namespace {

// The arenas handed out since tracking began, in address order: their sizes.
// Guarded by arenasMutex: arenas come and go with the GIL held, while the
// match forks happen on a thread that has let the GIL go.
std::mutex arenasMutex;
std::map<char*, std::size_t>* arenas = nullptr;
PyObjectArenaAllocator previous{};

// Whether this thread is forking matches now.
thread_local bool formingMatches = false;

void* allocateArena(void* /*ctx*/, std::size_t size) {
    void* p = previous.alloc(previous.ctx, size);
    if (p != nullptr) {
        const std::lock_guard<std::mutex> lock(arenasMutex);
        (*arenas)[static_cast<char*>(p)] = size;
    }
    return p;
}

void freeArena(void* /*ctx*/, void* p, std::size_t size) {
    {
        const std::lock_guard<std::mutex> lock(arenasMutex);
        arenas->erase(static_cast<char*>(p));
    }
    previous.free(previous.ctx, p, size);
}

// Around a fork of this thread's while it forms matches: the arenas are
// marked not to be copied just before, and unmarked in the parent just
// after. The lock is held across the fork, so that no arena is marked that
// another thread has given back meanwhile; the child, which never runs the
// interpreter, never takes it again.
bool marked = false;

// Arenas next to each other (most are) are marked in one call.
void mark(int advice) {
    char* from = nullptr;
    char* to = nullptr;
    for (const auto& [p, size] : *arenas) {
        if (p != to) {
            if (from != nullptr) madvise(from, static_cast<std::size_t>(to - from), advice);
            from = p;
        }
        to = p + size;
    }
    if (from != nullptr) madvise(from, static_cast<std::size_t>(to - from), advice);
}

void beforeFork() {
    if (!formingMatches || arenas == nullptr) return;
    arenasMutex.lock();
    mark(MADV_DONTFORK);
    marked = true;
}

void afterForkInParent() {
    if (!marked) return;
    mark(MADV_DOFORK);
    marked = false;
    arenasMutex.unlock();
}

void afterForkInChild() {
    // Only this thread goes on, without the arenas and without the
    // interpreter: a fork it makes keeps what it has.
    formingMatches = false;
    marked = false;
}

}  // namespace

void trackInterpreterArenas() {
    if (arenas != nullptr) return;
    arenas = new std::map<char*, std::size_t>();
    PyObject_GetArenaAllocator(&previous);
    PyObjectArenaAllocator tracking{nullptr, &allocateArena, &freeArena};
    PyObject_SetArenaAllocator(&tracking);
    pthread_atfork(&beforeFork, &afterForkInParent, &afterForkInChild);
}

ForkWithoutInterpreter::ForkWithoutInterpreter() : outer_(!formingMatches) { formingMatches = true; }

ForkWithoutInterpreter::~ForkWithoutInterpreter() {
    if (outer_) formingMatches = false;
}

}  // namespace tarvo::python
