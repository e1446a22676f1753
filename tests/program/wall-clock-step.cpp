// SPDX-License-Identifier: GPL-3.0-or-later
#include "wall-clock-step.h"

#include <atomic>
#include <ctime>
#include <dlfcn.h>
#include <sys/time.h>

namespace {

std::atomic<long long> offsetSeconds{0};

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The clocks that tell the time of day; the others (monotonic, boot time,
// CPU time) run on undisturbed.
bool isWallClock(clockid_t clock)
{
    return clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE || clock == CLOCK_TAI
           || clock == CLOCK_REALTIME_ALARM;
}

}  // namespace

// Linked into the test program (which exports them), these definitions come
// before the C library's for every shared library of the process: the
// toolkit, GLib and the C++ library's clocks among them. Every way to read
// the wall clock reads it stepped.
extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict tz) noexcept
{
    using Real = int (*)(struct timeval*, void*);
    static const Real real = next<Real>("gettimeofday");
    const int result = real(tv, tz);
    if (result == 0)
        tv->tv_sec += static_cast<time_t>(offsetSeconds.load());
    return result;
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) noexcept
{
    using Real = int (*)(clockid_t, struct timespec*);
    static const Real real = next<Real>("clock_gettime");
    const int result = real(clock, ts);
    if (result == 0 && isWallClock(clock))
        ts->tv_sec += static_cast<time_t>(offsetSeconds.load());
    return result;
}

extern "C" time_t time(time_t* out) noexcept
{
    using Real = time_t (*)(time_t*);
    static const Real real = next<Real>("time");
    const time_t now = real(nullptr) + static_cast<time_t>(offsetSeconds.load());
    if (out != nullptr)
        *out = now;
    return now;
}

extern "C" int timespec_get(struct timespec* ts, int base) noexcept
{
    using Real = int (*)(struct timespec*, int);
    static const Real real = next<Real>("timespec_get");
    const int result = real(ts, base);
    if (result == TIME_UTC)
        ts->tv_sec += static_cast<time_t>(offsetSeconds.load());
    return result;
}

namespace harness {

void stepWallClock(std::chrono::seconds offset) { offsetSeconds = offset.count(); }

}  // namespace harness
