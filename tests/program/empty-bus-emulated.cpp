// SPDX-License-Identifier: GPL-3.0-or-later
// The empty bus on Linux: the emulated bus with no device plugged in.
#include "empty-bus.h"

#include "preload.h"
#include "testbed.h"

namespace harness {

struct EmptyBus::State {
    emu::Testbed bed;
};

void prepareTestBus(char** argv) { emu::ensurePreloaded(argv); }

EmptyBus::EmptyBus() : state(new State) {}

EmptyBus::~EmptyBus() = default;

}  // namespace harness
