// SPDX-License-Identifier: GPL-3.0-or-later
// The clocks of the benchmarks: CLOCK_MONOTONIC, comparable between
// processes, and the CPU time of the calling process or thread.
#pragma once

#include <sys/resource.h>
#include <time.h>

namespace bench {

inline long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// User and system time of every thread of the process, ended ones included.
inline long long processCpuUs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (static_cast<long long>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000LL +
           usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

inline long long threadCpuUs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000;
}

// The calling thread's user and system time and its context switches: a
// voluntary one is a wait for something (the event loop's poll), an
// involuntary one a preemption.
struct ThreadUsage {
    long long userUs = 0, systemUs = 0;
    long voluntarySwitches = 0, involuntarySwitches = 0;
};

inline ThreadUsage threadUsage()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    ThreadUsage u;
    u.userUs = static_cast<long long>(usage.ru_utime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec;
    u.systemUs = static_cast<long long>(usage.ru_stime.tv_sec) * 1000000LL + usage.ru_stime.tv_usec;
    u.voluntarySwitches = usage.ru_nvcsw;
    u.involuntarySwitches = usage.ru_nivcsw;
    return u;
}

}  // namespace bench
