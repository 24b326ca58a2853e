/*
 * Gives each match slot a loaded module of its own and recycles them through one process-wide
 * pool, keyed by file path. copy() returns what the slot already holds, else takes a pooled one,
 * else binds a new one; the destructor refills the pool.
 */
#include "module_copies.h"

#include <map>

#include "loader/module_loader.h"

namespace tarvo::python {

namespace {

// Copies no environment holds, by file: lent again before any new one is made.
std::mutex freeMutex;
// Hold freeMutex while using the returned map.
std::map<std::string, std::vector<StrategyModule>>& freeCopies() {
    static auto* copies =
        new std::map<std::string,
                     std::vector<StrategyModule>>;  // never freed: copies outlive every environment
    return *copies;
}

}  // namespace

ModuleCopies::ModuleCopies(std::string label, std::string path)
    : label_(std::move(label)), path_(std::move(path)) {}

ModuleCopies::~ModuleCopies() {
    std::lock_guard<std::mutex> lock(freeMutex);
    auto& free = freeCopies()[path_];
    for (const StrategyModule& m : lent_)
        if (m.posiciona != nullptr) free.push_back(m);
}

bool ModuleCopies::copy(int slot, StrategyModule& out, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto w = static_cast<std::size_t>(slot);
    // Slot 3 on an empty list grows it to 4, leaving 0 to 2 unbound until asked for.
    if (lent_.size() <= w) lent_.resize(w + 1);
    if (lent_[w].posiciona == nullptr) {
        {
            // Released before binding, so a slow load does not block other ModuleCopies objects at
            // the pool.
            std::lock_guard<std::mutex> freeLock(freeMutex);
            auto& free = freeCopies()[path_];
            if (!free.empty()) {
                lent_[w] = free.back();
                free.pop_back();
            }
        }
        if (lent_[w].posiciona == nullptr) {
            const ModuleBinding b = bindPrivateCopy(label_, path_);
            if (!b.ok) {
                // The slot stays unbound, so the next call tries again.
                error = b.error;
                return false;
            }
            lent_[w] = b.module;
        }
    }
    out = lent_[w];
    return true;
}

}  // namespace tarvo::python
