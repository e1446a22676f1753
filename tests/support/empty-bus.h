// SPDX-License-Identifier: GPL-3.0-or-later
// The USB bus of the tests that need no device. On Linux it is the emulated bus
// with nothing plugged in, so that the build machine's own devices stay out of
// the tests; on Windows it is the system's own bus (under Wine it has no devices).
#pragma once

#include <memory>

namespace harness {

// Called first in main(). On Linux it re-executes the test program under the
// emulator's preload (see tests/emulator/preload.h).
void prepareTestBus(char** argv);

// A bus without devices for as long as it lives; create it before the window,
// which initialises libusb.
class EmptyBus {
public:
    EmptyBus();
    ~EmptyBus();
    EmptyBus(const EmptyBus&) = delete;
    EmptyBus& operator=(const EmptyBus&) = delete;

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace harness
