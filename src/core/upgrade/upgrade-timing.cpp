// SPDX-License-Identifier: GPL-3.0-or-later
#include "upgrade-timing.h"

#include <cmath>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace
{

// The factor of every wait: 1, unless the test harness's library is loaded.
double TimeScale()
{
#ifdef _WIN32
    return 1.0;
#else
    using Hook = double (*)();
    // Looked up once; its answer is asked at each wait, so that a test can run
    // one step at real time.
    static const Hook hook = reinterpret_cast<Hook>(dlsym(RTLD_DEFAULT, "quvar_test_time_scale"));
    if (hook == nullptr)
        return 1.0;
    const double scale = hook();
    // Shorter only: anything else, or nothing that makes sense, is real time.
    if (!(scale > 0.0) || scale > 1.0)
        return 1.0;
    return scale;
#endif
}

} // namespace

unsigned int WaitMs(unsigned int documentedMs)
{
    const double scale = TimeScale();
    if (scale == 1.0)
        return documentedMs;
    const double scaled = std::ceil(static_cast<double>(documentedMs) * scale);
    return scaled < 1.0 ? 1u : static_cast<unsigned int>(scaled);
}
