// SPDX-License-Identifier: GPL-3.0-or-later
// Looking for a device again and again, a short time apart, until it is
// there or a bound has passed: the command line's waits for the device
// after the switch into DFU mode and after the restart.
#ifndef QUVAR_DEVICE_POLLING_H
#define QUVAR_DEVICE_POLLING_H

#include <functional>

enum class PollEnd
{
    Found,   // a look found what it looked for
    TimeUp,  // the bound passed first
    Stopped  // a wait between two looks was cut short
};

// Calls look(elapsedMs) at once, then every pollMs, until it returns true or
// limitMs have passed since the call; the last look comes when the limit is
// reached, never later. elapsedMs is the time since the call. sleep(ms) waits
// between two looks and returns true when the waiting is to end early.
PollEnd PollUntil(unsigned int pollMs, unsigned int limitMs, const std::function<bool(unsigned int)>& look,
                  const std::function<bool(unsigned int)>& sleep);

#endif
