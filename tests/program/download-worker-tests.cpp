// SPDX-License-Identifier: GPL-3.0-or-later
// The download worker's events as the main window receives them, from the
// worker started on a device in DFU mode as the Start procedure starts it:
// one progress event for every block the device confirmed, each with its own
// count, in order, each handled by the window, all of them before the one
// outcome event and none after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/file.h>
#include <wx/gauge.h>
#include <wx/thread.h>

#include "app-harness.h"
#include "case-table.h"
#include "download-worker.h"
#include "main-window.h"
#include "testbed.h"
#include "xmos-device.h"

using namespace emu;
using namespace harness;
using namespace std::chrono_literals;

namespace {

using emu_tests::ByName;
using emu_tests::operator<<;

std::vector<uint8_t> imageBytes(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

Fault faultAt(FaultKind kind, uint8_t request, int onMatch)
{
    Fault f;
    f.kind = kind;
    f.bRequest = request;
    f.mode = Mode::Dfu;
    f.onMatch = onMatch;
    return f;
}

// The first block's status reply carries only its first `bytes` bytes.
Fault shortStatusReply(uint8_t bytes)
{
    Fault f = faultAt(FaultKind::ShortStatus, DFU_GETSTATUS, 1);
    f.replyLength = bytes;
    return f;
}

constexpr char kIncompleteStatus[] = "The device sent an incomplete status reply.";

struct WorkerCase {
    const char* name;
    size_t size;
    std::optional<Fault> fault;
    // A stop request (as a closing window makes) when the window has handled
    // this many progress events; 0: none.
    int stopAfterEvents;
    // The blocks the device confirms; -1: every block it was sent (a stop
    // ends the download at a block boundary that depends on the timing).
    int confirmedBlocks;
    // The outcome event's string: empty for completion.
    const char* failure;
    // How long the device takes to write each block (at the time scale).
    std::chrono::milliseconds blockTime{0};
};

// One event as the window's handlers received it, and the gauge when the
// window's own handler was about to run.
struct Received {
    enum Kind { Progress, Completed, Failed } kind;
    uint32_t count;
    wxString reason;
    int gaugeBefore;
};

class WorkerEvents : public testing::TestWithParam<WorkerCase> {
protected:
    Testbed bed;
    std::string path = "/tmp/quvar-worker-" + std::to_string(getpid()) + ".bin";

    void TearDown() override { std::remove(path.c_str()); }
};

TEST_P(WorkerEvents, EveryConfirmedBlockOnceAndInOrderThenTheOutcome)
{
    const WorkerCase& c = GetParam();
    {
        const std::vector<uint8_t> image = imageBytes(c.size);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    Behaviour how;
    how.initialMode = Mode::Dfu;
    how.dnloadTime = c.blockTime;
    EmulatedDevice& dev = bed.plug({}, how);
    if (c.fault)
        dev.addFault(*c.fault);

    AppSession session;
    MainWindow& w = session.window();
    ASSERT_TRUE(runUntil([&] { return w.device->isOpen(); }, 10s));
    // As the Start procedure leaves the window when it starts the worker.
    w.upgradeRunning = true;
    ASSERT_EQ(w.device->claim_interface(), 0);
    const int range = static_cast<int>(c.size / 64) + 500;
    w.progressGauge->SetRange(range);
    w.progressGauge->SetValue(0);

    std::vector<Received> received;
    int progressHandled = 0;
    w.Bind(wxEVT_THREAD, [&](wxThreadEvent& event) {
        received.push_back({Received::Progress, static_cast<uint32_t>(event.GetInt()), {}, w.progressGauge->GetValue()});
        if (++progressHandled == c.stopAfterEvents)
            w.workerStopRequested = true;
        event.Skip();  // on to the window's own handler, which moves the gauge
    }, ID_WORKER_EVENT);
    // The outcome handlers are left out: they would restart the device.
    w.Bind(wxEVT_COMMAND_WORKERTHREAD_COMPLETED, [&](wxThreadEvent&) {
        received.push_back({Received::Completed, 0, {}, w.progressGauge->GetValue()});
    });
    w.Bind(wxEVT_COMMAND_WORKERTHREAD_FAILED, [&](wxThreadEvent& event) {
        received.push_back({Received::Failed, 0, event.GetString(), w.progressGauge->GetValue()});
    });

    const auto file = std::make_shared<wxFile>(path, wxFile::read);
    auto* worker = new MyWorkerThread(&w, file, approvedAsItIs(path), w.device);
    w.workerThread = worker;
    ASSERT_EQ(worker->Create(), wxTHREAD_NO_ERROR);
    ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(runUntil([&] {
        wxCriticalSectionLocker locker(w.workerThreadLock);
        return !w.workerAlive;
    }, 60s)) << "the worker never ended";
    // The worker is gone: whatever it queued is there to be handled now.
    wxTheApp->ProcessPendingEvents();
    w.upgradeRunning = false;
    w.device->close();

    // What the device confirmed: a block's GETSTATUS answered with status OK.
    int confirmed = c.confirmedBlocks;
    if (confirmed < 0) {
        confirmed = 0;
        for (const Transfer& t : dev.classTransfers())
            confirmed += t.mode == Mode::Dfu && t.setup.bRequest == DFU_DNLOAD && t.setup.wLength > 0;
    }
    ASSERT_EQ(received.size(), static_cast<size_t>(confirmed) + 1) << "one progress event per confirmed block, one outcome";
    uint32_t count = 0;
    for (int i = 0; i < confirmed; ++i) {
        const Received& r = received[static_cast<size_t>(i)];
        // The window's handler ran for the event before this one.
        ASSERT_EQ(r.gaugeBefore, static_cast<int>(count / 64)) << "event " << i;
        count = std::min<uint32_t>(count + 64, static_cast<uint32_t>(c.size));
        ASSERT_EQ(r.kind, Received::Progress) << "event " << i;
        ASSERT_EQ(r.count, count) << "event " << i;
    }
    const Received& outcome = received.back();
    EXPECT_EQ(outcome.kind, *c.failure ? Received::Failed : Received::Completed);
    EXPECT_EQ(outcome.reason, c.failure);
    // The gauge shows exactly the blocks confirmed before the outcome.
    EXPECT_EQ(outcome.gaugeBefore, static_cast<int>(count / 64));
    if (c.stopAfterEvents > 0) {
        EXPECT_GE(confirmed, c.stopAfterEvents);
        EXPECT_LT(confirmed, static_cast<int>(c.size / 64)) << "the stop request came after the last block";
    }
    if (!*c.failure) {
        EXPECT_EQ(outcome.gaugeBefore, static_cast<int>(c.size / 64));
        EXPECT_TRUE(dev.completedImage().has_value());
    }
}

// Enough blocks for many progress events to be held back and queued together.
constexpr size_t kBlocks300 = 300 * 64;

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerEvents,
    testing::Values(
        WorkerCase{"whole_blocks", kBlocks300, std::nullopt, 0, 300, ""},
        WorkerCase{"last_block_in_part", 1000, std::nullopt, 0, 16, ""},
        WorkerCase{"device_gone_in_the_middle", kBlocks300, faultAt(FaultKind::Gone, DFU_DNLOAD, 151), 0, 150,
                   "Device has been disconnected."},
        WorkerCase{"error_status_in_the_middle", kBlocks300, faultAt(FaultKind::ErrorStatus, DFU_GETSTATUS, 100), 0, 99,
                   "The device reported an error (DFU status 3)."},
        WorkerCase{"status_of_the_last_block_fails", 1000, faultAt(FaultKind::Stall, DFU_GETSTATUS, 16), 0, 15,
                   "Error Code: -9"},
        WorkerCase{"end_of_transfer_refused", 1000, faultAt(FaultKind::Stall, DFU_DNLOAD, 17), 0, 16, "Error Code: -9"},
        // A status reply without all six bytes confirms nothing (the window's
        // upgrade tests have the empty one).
        WorkerCase{"status_reply_of_1_byte", 1000, shortStatusReply(1), 0, 0, kIncompleteStatus},
        WorkerCase{"status_reply_of_2_bytes", 1000, shortStatusReply(2), 0, 0, kIncompleteStatus},
        WorkerCase{"status_reply_of_3_bytes", 1000, shortStatusReply(3), 0, 0, kIncompleteStatus},
        WorkerCase{"status_reply_of_4_bytes", 1000, shortStatusReply(4), 0, 0, kIncompleteStatus},
        WorkerCase{"status_reply_of_5_bytes", 1000, shortStatusReply(5), 0, 0, kIncompleteStatus},
        // A device slow enough that the stop request comes long before the
        // last block, however fast the machine.
        WorkerCase{"stop_request", kBlocks300, std::nullopt, 20, -1, "Thread closed prematurely.", 50ms}),
    ByName());

}  // namespace
