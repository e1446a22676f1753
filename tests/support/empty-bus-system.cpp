// SPDX-License-Identifier: GPL-3.0-or-later
// The empty bus where there is no emulator (Windows): the system's own bus.
#include "empty-bus.h"

namespace harness {

struct EmptyBus::State {
};

void prepareTestBus(char**) {}

EmptyBus::EmptyBus() : state(new State) {}

EmptyBus::~EmptyBus() = default;

}  // namespace harness
