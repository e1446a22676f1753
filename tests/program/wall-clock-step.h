// SPDX-License-Identifier: GPL-3.0-or-later
// Steps the wall clock of this process (gettimeofday, which the toolkit's
// time functions read) without touching the system's clock; the monotonic
// clock, which the toolkit's timers use, runs on undisturbed.
#pragma once

#include <chrono>

namespace harness {

// From now on the wall clock reads `offset` later (earlier when negative)
// than the system's.
void stepWallClock(std::chrono::seconds offset);

}  // namespace harness
