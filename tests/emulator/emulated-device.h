// SPDX-License-Identifier: GPL-3.0-or-later
// An emulated XMOS USB audio device on the bus of an emulated USB testbed.
// It answers the usbfs requests that the real libusb sends, keeps a log of
// every control transfer and a record of its own times, and misbehaves on
// demand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "device-description.h"
#include "xmos-dfu-model.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace emu {

class Testbed;

// How the device behaves beyond what its description says. Its times are
// given at real time; the device runs them at the time scale (time-scale.h)
// of the process it is plugged in.
struct Behaviour {
    // Time between dropping off the bus and coming back after a mode switch.
    std::chrono::milliseconds reenumerationDelay{1000};
    // How the device shows itself in DFU mode; by default dfuModeDescriptionOf(the normal description).
    std::optional<DeviceDescription> dfuModeDescription;
    // bcdDevice after a restart out of DFU mode; by default unchanged.
    std::optional<uint16_t> bcdDeviceAfterRestart;
    // idProduct after a restart out of DFU mode, as another model's firmware
    // would give it; by default unchanged.
    std::optional<uint16_t> productIdAfterRestart;
    // What UPLOAD reads before any download.
    std::vector<uint8_t> flash;
    // Overrides of every GETSTATUS reply.
    StatusReply statusReply;
    // How long the device takes to answer a DFU_DNLOAD that carries data, as
    // a real device takes for its flash write; it answers nothing else
    // meanwhile. Zero answers at once.
    std::chrono::microseconds dnloadTime{0};
    // The device starts in this mode.
    Mode initialMode = Mode::Normal;
    // Starting in DFU mode: the DFU state and status an earlier host left it
    // in (by default dfuIDLE, OK).
    std::optional<std::pair<uint8_t, uint8_t>> initialDfuState;
    // What it does in DFU mode with the request to switch into DFU mode.
    SwitchInDfuMode switchInDfuMode = SwitchInDfuMode::Reenumerate;
    // Its node refuses open() (EACCES) on each appearance in DFU mode, as
    // where no rule gives access to the IDs it shows there.
    bool openRefusedInDfuMode = false;
};

enum class FaultKind {
    Stall,         // the request is stalled: libusb sees LIBUSB_ERROR_PIPE
    Gone,          // the device leaves the bus: LIBUSB_ERROR_NO_DEVICE
    Timeout,       // the request is never answered: LIBUSB_ERROR_TIMEOUT when the host gives up
    ErrorStatus,   // the GETSTATUS reply carries `dfuStatus` and state dfuERROR
    ClaimBusy,     // claiming an interface fails: LIBUSB_ERROR_BUSY
    NeverReturns,  // after a request that sends it off the bus the device stays away
    SecondDevice,  // a second supported device appears on the bus
    ShortStatus,   // the GETSTATUS reply carries only its first `replyLength` bytes
    ShortData,     // the device reports half the bytes of a request's data stage as taken
    Ignored,       // the request is answered, and the device does nothing of what it asks
    ReturnsNormal, // after a request that sends it off the bus the device comes back in normal mode
};

struct Fault {
    FaultKind kind = FaultKind::Stall;
    // Which control requests count as matching (unset: any); claims count for ClaimBusy.
    std::optional<uint8_t> bRequest;
    std::optional<Mode> mode;
    // Fires on the k-th matching request, and with `persistent` on every one after it too.
    int onMatch = 1;
    bool persistent = false;
    uint8_t dfuStatus = errWRITE;
    uint8_t replyLength = 0;
};

enum class Outcome { Completed, Stalled, NoDevice, NotFound, Discarded };

// One control transfer as the device saw it.
struct Transfer {
    int appearance = 0;  // 1 for the first time on the bus, 2 after the first re-enumeration, ...
    Mode mode = Mode::Normal;
    SetupPacket setup;
    std::vector<uint8_t> dataOut;
    std::vector<uint8_t> dataIn;
    Outcome outcome = Outcome::Completed;
};

// The device's own times, on the steady clock (CLOCK_MONOTONIC).
using DeviceClock = std::chrono::steady_clock;

// One time on the bus.
struct BusStay {
    int appearance = 0;  // as in Transfer
    Mode mode = Mode::Normal;
    DeviceClock::time_point arrived;              // its node is on the bus, for the host to find
    std::optional<DeviceClock::time_point> left;  // it left: from here on its requests fail
};

// One download as the device saw it: from the arrival of its first
// DFU_DNLOAD with data to the answer of the DFU_GETSTATUS after the
// zero-length DFU_DNLOAD that ended it, all on one appearance.
struct DownloadSpan {
    int appearance = 0;
    DeviceClock::time_point began, ended;
};

class EmulatedDevice {
public:
    ~EmulatedDevice();
    EmulatedDevice(const EmulatedDevice&) = delete;
    EmulatedDevice& operator=(const EmulatedDevice&) = delete;

    void addFault(const Fault& fault);
    // Open() of the device node fails with EACCES for a process without CAP_DAC_OVERRIDE.
    void setOpenRefused(bool refused);

    // Takes the device off the bus, and puts it back at a new address.
    void unplug();
    void replug();

    std::vector<Transfer> transfers() const;
    // Transfers of the DFU and XMOS class requests only (no standard requests).
    std::vector<Transfer> classTransfers() const;
    std::optional<std::vector<uint8_t>> completedImage() const;
    std::vector<uint8_t> pendingImage() const;
    int completedDownloads() const;
    // Every time on the bus so far, the first first, and every ended download.
    std::vector<BusStay> stays() const;
    std::vector<DownloadSpan> downloads() const;

    bool present() const;
    // Present, and done arriving: a process may see the device on the bus a
    // moment before its refused open is in force.
    bool settledOnBus() const;
    Mode mode() const;
    int appearances() const;
    // Claimed interfaces of the current appearance, over all open handles.
    std::vector<int> claimedInterfaces() const;
    int openHandles() const;
    std::string devnode() const;
    const DeviceDescription& description() const { return normalDescription; }

    // Waits until `condition` holds or the time is up; the condition may use the getters.
    bool waitFor(const std::function<bool(const EmulatedDevice&)>& condition,
                 std::chrono::milliseconds timeout) const;

private:
    friend class Testbed;
    struct Appearance;
    struct Pending;

    EmulatedDevice(Testbed& testbed, DeviceDescription description, Behaviour behaviour);
    void appear(Mode mode);
    // Both are called with the device's lock held.
    void leave();
    void leaveAndReturn(AfterReply after, const SetupPacket* setup);
    bool takeFault(FaultKind kind, const SetupPacket* setup, Fault* fired);
    const DeviceDescription& currentDescription() const;

    static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void onClientVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool handleIoctl(Appearance& appearance, UMockdevIoctlClient* client);
    void submitUrb(Appearance& appearance, UMockdevIoctlClient* client, UMockdevIoctlData* arg);

    Testbed& testbed;
    DeviceDescription normalDescription;
    DeviceDescription dfuDescription;
    Behaviour behaviour;
    XmosDfuModel model;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    Mode currentMode;
    bool onBus = false;
    bool openRefused = false;
    std::vector<std::unique_ptr<Appearance>> history;
    std::vector<Transfer> log;
    std::vector<DownloadSpan> downloadSpans;
    // The download under way on the current appearance: its first block's
    // arrival, and whether the zero-length DFU_DNLOAD has ended it.
    std::optional<DeviceClock::time_point> downloadBegan;
    bool downloadEnding = false;
    struct FaultState {
        Fault fault;
        int matches = 0;
    };
    std::vector<FaultState> faults;
};

}  // namespace emu
