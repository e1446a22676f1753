// SPDX-License-Identifier: GPL-3.0-or-later
#include "device-polling.h"

#include <chrono>

// Alternates look and sleep on the calling thread until a look succeeds, the limit has passed or
// sleep asks to stop. The limit is tested only after a look, so even a limitMs of 0 gives one
// look. The steady clock keeps changes of the system time out of the measurement.
PollEnd PollUntil(unsigned int pollMs, unsigned int limitMs, const std::function<bool(unsigned int)>& look,
                  const std::function<bool(unsigned int)>& sleep)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::milliseconds(limitMs);
    for (;;)
    {
        const Clock::time_point now = Clock::now();
        if (look(static_cast<unsigned int>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count())))
            return PollEnd::Found;
        const Clock::time_point after = Clock::now();
        if (after >= end)
            return PollEnd::TimeUp;
        // Rounds down: with 40.7 ms left this is 40, and the pause of 41 ms reaches the limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - after).count();
        // The last pause ends just past the limit, where the last look comes.
        const unsigned int pause = static_cast<unsigned int>(left) < pollMs ? static_cast<unsigned int>(left) + 1
                                                                           : pollMs;
        if (sleep(pause))
            return PollEnd::Stopped;
    }
}
