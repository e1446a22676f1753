// SPDX-License-Identifier: GPL-3.0-or-later
// The tests' time scale: the factor by which the test harness shortens the
// tool's waits and the emulated device's delays alike, so that every branch
// runs in the same order as at real time, only sooner.
//
// The tool asks for it through quvar_test_time_scale(), which only this
// library defines: the test programs link it, and quvar-dfu-emulator
// preloads it into its command when given --time-scale. The factor is
// QUVAR_TEST_TIME_SCALE of the process's environment (0 < factor <= 1);
// without it, 1: real time.
#pragma once

#include <chrono>
#include <string>

extern "C" double quvar_test_time_scale();

namespace emu {

inline constexpr const char* kTimeScaleVariable = "QUVAR_TEST_TIME_SCALE";

// The factor now in force in this process.
inline double timeScale() { return quvar_test_time_scale(); }

// A documented length at the time scale, as the tool's waits run it.
template <typename Rep, typename Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> documented)
{
    const double ms = std::chrono::duration<double, std::milli>(documented).count() * timeScale();
    return std::chrono::milliseconds(static_cast<long long>(ms + 0.999));
}

// Runs this process's waits and the device delays of the devices plugged
// meanwhile at real time while it lives.
class RealTime {
public:
    RealTime();
    ~RealTime();
    RealTime(const RealTime&) = delete;
    RealTime& operator=(const RealTime&) = delete;

private:
    bool hadScale = false;
    std::string previous;
};

}  // namespace emu
