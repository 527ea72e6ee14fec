// Gives back the memory the terminal's start-up touched only once.
#include "console/terminal/start_up_memory.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

namespace dunvik {

namespace {

// What stays in use below the caller: the frames of this call and a margin.
constexpr std::uintptr_t kKeptBelowBytes = 16 * 1024;

void releaseUnusedStack() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* lowest = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attributes, &lowest, &size) == 0;
    pthread_attr_destroy(&attributes);
    if (!known) return;
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    volatile char here = 0;
    const auto inUse = reinterpret_cast<std::uintptr_t>(&here);
    const auto from = reinterpret_cast<std::uintptr_t>(lowest) / page * page;
    if (inUse < from + kKeptBelowBytes + page) return;
    const std::uintptr_t to = (inUse - kKeptBelowBytes) / page * page;
    // A signal handler would run on these pages: none may come while they are given back.
    sigset_t all;
    sigset_t saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    // The pages not mapped yet below the stack are no error worth telling.
    (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

}  // namespace

void releaseStartUpMemory() {
    releaseUnusedStack();
    malloc_trim(0);
}

}  // namespace dunvik
