// SPDX-License-Identifier: GPL-3.0-or-later
// The waits of an upgrade and of the device detection, the same for every
// face of the tool. Each wait is run as WaitMs(its length below).
#ifndef QUVAR_UPGRADE_TIMING_H
#define QUVAR_UPGRADE_TIMING_H

// After the request into DFU mode: the device leaves the bus and comes back
// in DFU mode. The window's first look for it is this long after the
// request.
constexpr unsigned int MODE_SWITCH_PAUSE_MS = 4000;
// Then up to DEVICE_LOOKUPS looks for it, this far apart. The command line
// looks more often (DEVICE_POLL_MS) within the same bound.
constexpr unsigned int DEVICE_RETRY_PAUSE_MS = 1000;
constexpr int DEVICE_LOOKUPS = 16;

// After the download, the request to restart from DFU mode: the device is
// given RESTART_STEPS * RESTART_STEP_MS (10 s) to restart, then
// SETTLE_PAUSE_MS before it is closed.
constexpr int RESTART_STEPS = 20;
constexpr unsigned int RESTART_STEP_MS = 500;
// Also the pause after a failed download before the device is closed.
constexpr unsigned int SETTLE_PAUSE_MS = 2000;

// The window: the pause after an error, so that its log lines can be read
// before the window is ready again.
constexpr unsigned int ERROR_PAUSE_MS = 8000;
// The window looks for a device this often.
constexpr unsigned int SCAN_INTERVAL_MS = 500;

// The command line waits for the device, not for the clock: from the switch
// into DFU mode on it looks for the device on its port this often and goes
// on as soon as it is there, within the bounds above.
constexpr unsigned int DEVICE_POLL_MS = 100;
// The command line also confirms the restart: after the request to restart
// from DFU mode it looks for the device on its port every DEVICE_POLL_MS,
// until it is back in normal mode or this limit has passed.
constexpr unsigned int RESTART_CONFIRM_LIMIT_MS = 30000;

// How long a wait of `documentedMs` runs: exactly that in the programs. Only
// the test harness can shorten it, by loading a library that defines
// quvar_test_time_scale() (a factor of at most 1) into the process; nothing of
// the program's environment can. Never less than 1 ms.
unsigned int WaitMs(unsigned int documentedMs);

#endif
