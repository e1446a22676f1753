// SPDX-License-Identifier: GPL-3.0-or-later
// The pauses of the upgrade are measured on a clock that a step of the wall
// clock (NTP, a manual change of the time) does not move.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "app-harness.h"
#include "main-window.h"
#include "testbed.h"
#include "time-scale.h"
#include "wall-clock-step.h"

using namespace emu;
using namespace harness;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct StepCase {
    const char* name;
    std::chrono::seconds step;
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

class WallClockStep : public testing::TestWithParam<StepCase> {
protected:
    // The pause at its real length, on the clock it is measured with.
    RealTime realTime;
    Testbed bed;
    std::unique_ptr<AppSession> session;
    std::string path = "/tmp/quvar-clock-" + std::to_string(getpid()) + ".bin";

    void TearDown() override
    {
        stepWallClock(0s);
        session.reset();
        std::remove(path.c_str());
    }
};

TEST_P(WallClockStep, LeavesTheModeSwitchPauseAtFourSeconds)
{
    std::vector<char> image(1 << 20, 0x11);
    image[image.size() - 8] = 0x00;
    image[image.size() - 7] = static_cast<char>(0x86);
    std::ofstream(path, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
    Behaviour how;
    how.reenumerationDelay = 300ms;
    bed.plug({}, how);
    session = std::make_unique<AppSession>(std::vector<std::string>{path});
    MainWindow& w = session->window();
    ASSERT_TRUE(runUntil([&] { return logOf(w).EndsWith("Ready for firmware upgrade."); }, 5s)) << logOf(w);

    // The pause runs in a nested loop of the program: watch it from a sampler.
    std::optional<Clock::time_point> pauseStart, pauseEnd;
    bool stepped = false;
    Sampler watch([&] {
        const wxString log = logOf(w);
        if (!pauseStart && log.EndsWith("Entering upgrade mode..."))
            pauseStart = Clock::now();
        // Half a second into the pause, past at least one scan tick, the clock steps.
        if (pauseStart && !stepped && Clock::now() - *pauseStart >= 500ms) {
            stepWallClock(GetParam().step);
            stepped = true;
        }
        if (!pauseEnd && log.Contains("Entering upgrade mode...done."))
            pauseEnd = Clock::now();
    });
    click(w, ID_START_BUTTON);
    ASSERT_TRUE(runUntil([&] { return pauseEnd.has_value(); }, 30s)) << logOf(w);
    ASSERT_TRUE(pauseStart.has_value());
    ASSERT_TRUE(stepped);
    const auto pause = std::chrono::duration_cast<std::chrono::milliseconds>(*pauseEnd - *pauseStart);
    EXPECT_GE(pause.count(), 3900) << "the pause was cut short";
    EXPECT_LE(pause.count(), 6000) << "the pause ran long";
    w.Close(true);
    EXPECT_TRUE(runUntil([&] { return !session->windowAlive(); }, 30s));
}

INSTANTIATE_TEST_SUITE_P(Steps, WallClockStep,
                         testing::Values(StepCase{"an_hour_forward", 3600s}, StepCase{"a_day_back", -86400s}),
                         [](const testing::TestParamInfo<StepCase>& p) { return std::string(p.param.name); });

}  // namespace
