// SPDX-License-Identifier: GPL-3.0-or-later
// The empty bus on Linux: the emulated bus with no device plugged in.
#include "empty-bus.h"

#include "preload.h"
#include "testbed.h"
#include "time-scale.h"

namespace harness {

struct EmptyBus::State {
    emu::Testbed bed;
};

void prepareTestBus(char** argv)
{
    // The suite's time scale, unless the caller chose one.
    setenv(emu::kTimeScaleVariable, QUVAR_TEST_TIME_SCALE, 0);
    emu::ensurePreloaded(argv);
}

EmptyBus::EmptyBus() : state(new State) {}

EmptyBus::~EmptyBus() = default;

}  // namespace harness
