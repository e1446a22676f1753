// SPDX-License-Identifier: GPL-3.0-or-later
#include "wall-clock-step.h"

#include <atomic>
#include <dlfcn.h>
#include <sys/time.h>

namespace {

std::atomic<long long> offsetSeconds{0};

using GetTimeOfDay = int (*)(struct timeval*, void*);

}  // namespace

// Linked into the test program, this definition comes before the C
// library's for every shared library of the process, the toolkit among them.
extern "C" int gettimeofday(struct timeval* __restrict tv, void* __restrict tz) noexcept
{
    static const GetTimeOfDay real = reinterpret_cast<GetTimeOfDay>(dlsym(RTLD_NEXT, "gettimeofday"));
    const int result = real(tv, tz);
    if (result == 0)
        tv->tv_sec += static_cast<time_t>(offsetSeconds.load());
    return result;
}

namespace harness {

void stepWallClock(std::chrono::seconds offset) { offsetSeconds = offset.count(); }

}  // namespace harness
