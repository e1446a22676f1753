// SPDX-License-Identifier: GPL-3.0-or-later
// Steps the wall clock of this process in every form it is read in
// (gettimeofday, time, timespec_get, clock_gettime of the real-time clocks)
// without touching the system's clock; the monotonic clock runs on
// undisturbed.
#pragma once

#include <chrono>

namespace harness {

// From now on the wall clock reads `offset` later (earlier when negative)
// than the system's.
void stepWallClock(std::chrono::seconds offset);

}  // namespace harness
