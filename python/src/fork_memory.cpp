#include "fork_memory.h"

#include <Python.h>
#include <pthread.h>
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <map>
#include <utility>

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

// Nothing is allocated or freed with the lock held: a fork may hold the
// allocator's own locks while it waits for this one (a sanitizer's fork
// does), so the map's nodes are made and given back outside it.
void* allocateArena(void* /*ctx*/, std::size_t size) {
    void* p = previous.alloc(previous.ctx, size);
    if (p != nullptr) {
        std::map<char*, std::size_t> one{{static_cast<char*>(p), size}};
        auto node = one.extract(one.begin());
        const std::lock_guard<std::mutex> lock(arenasMutex);
        arenas->insert(std::move(node));
    }
    return p;
}

void freeArena(void* /*ctx*/, void* p, std::size_t size) {
    std::map<char*, std::size_t>::node_type gone;
    {
        const std::lock_guard<std::mutex> lock(arenasMutex);
        gone = arenas->extract(static_cast<char*>(p));
    }
    previous.free(previous.ctx, p, size);
}

// Around a fork of this thread's while it forms matches: the arenas are
// marked not to be copied just before, and unmarked in the parent just
// after. The lock is held across the fork, so that no arena is marked that
// another thread has given back meanwhile. A fork by any other thread (the
// interpreter's own, say) takes the lock too, so it never starts while the
// marks are on: its child needs every arena.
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

// Whether this thread's fork holds the lock.
thread_local bool holding = false;

void beforeFork() {
    if (arenas == nullptr) return;
    arenasMutex.lock();
    holding = true;
    if (!formingMatches) return;
    mark(MADV_DONTFORK);
    marked = true;
}

void afterForkInParent() {
    if (!holding) return;
    if (marked) {
        mark(MADV_DOFORK);
        marked = false;
    }
    holding = false;
    arenasMutex.unlock();
}

void afterForkInChild() {
    if (!holding) return;
    // A match's child goes on without the arenas and without the
    // interpreter, an interpreter's child with both; either may fork again
    // (a module in-process may), so the lock is given back in both.
    holding = false;
    formingMatches = false;
    marked = false;
    arenasMutex.unlock();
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
