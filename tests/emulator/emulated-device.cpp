// SPDX-License-Identifier: GPL-3.0-or-later
#include "emulated-device.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <set>

#include <glib-object.h>
#include <linux/ioctl.h>
#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include "testbed.h"
#include "time-scale.h"

namespace emu {

namespace {
// The device answers the host's reply before it drops off the bus.
constexpr std::chrono::milliseconds kDropOffDelay{20};

// The reap-after-disconnect bit matches the reap branch in handleIoctl, which hands out queued
// URBs even once the appearance is gone. The type is fixed at 32 bits because the value is copied
// byte for byte into the caller's memory.
const uint32_t kCapabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                               USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
}  // namespace

// One stay on the bus, from appear() until leave() or unplug(). Entries remain in history until
// the device is destroyed, because the signal handlers and the delayed removal keep raw pointers
// to them. The mutable parts are guarded by the device's mutex.
struct EmulatedDevice::Appearance {
    EmulatedDevice* device = nullptr;
    int number = 0;
    Mode mode = Mode::Normal;
    DeviceDescription description;
    int devnum = 0;
    Testbed::Node node;
    UMockdevIoctlBase* handler = nullptr;
    bool gone = false;
    // Holds one reference per client, taken in know() and given back in forget().
    std::set<UMockdevIoctlClient*> clients;
    // Finished URBs in completion order, each with a reference that passes out when the URB is
    // reaped.
    std::map<UMockdevIoctlClient*, std::deque<UMockdevIoctlData*>> reapable;
    // URBs swallowed by the Timeout fault, each with the index of its log record so that a later
    // discard can change that record's outcome.
    std::map<UMockdevIoctlClient*, std::vector<std::pair<UMockdevIoctlData*, size_t>>> unanswered;
    std::map<UMockdevIoctlClient*, std::set<int>> claimed;
    DeviceClock::time_point arrived;
    // Empty for as long as the device is on the bus.
    std::optional<DeviceClock::time_point> left;
    // Its node is in place, with a refused open in force.
    bool settled = false;

    bool hasInterface(int position) const
    {
        // The sign test comes first, since a negative value cast to size_t would become huge. With
        // two interfaces, 0 and 1 pass and 2 does not.
        return position >= 0 && static_cast<size_t>(position) < description.interfaces.size();
    }
    // Drops what this appearance holds for one client. A second call for the same client does
    // nothing: the lookups create empty entries that are erased again, and the reference is
    // released only if the client was still in the set.
    void forget(UMockdevIoctlClient* client)
    {
        for (UMockdevIoctlData* urb : reapable[client])
            g_object_unref(urb);
        for (auto& held : unanswered[client])
            g_object_unref(held.first);
        reapable.erase(client);
        unanswered.erase(client);
        claimed.erase(client);
        if (clients.erase(client) > 0)
            g_object_unref(client);
    }
    // Interfaces claimed through handles that are still open: closing the node gives its claims back.
    std::set<int> claimedByOpenHandles(UMockdevIoctlClient* except = nullptr) const
    {
        // A set, so an interface claimed through two handles counts once and the result comes out
        // sorted.
        std::set<int> all;
        for (const auto& entry : claimed)
            if (entry.first != except && umockdev_ioctl_client_get_connected(entry.first))
                all.insert(entry.second.begin(), entry.second.end());
        return all;
    }
    // May be called on each request: only the first insertion takes a reference, which keeps it
    // balanced with the single release in forget().
    void know(UMockdevIoctlClient* client)
    {
        if (clients.insert(client).second)
            g_object_ref(client);
    }
};

// Members are initialised in their declaration order, so the class has to declare
// normalDescription, dfuDescription, behaviour and model in this sequence: the DFU description is
// read from `how` before `how` is moved away, and the model reads the moved-in behaviour.
EmulatedDevice::EmulatedDevice(Testbed& owner, DeviceDescription description, Behaviour how)
    : testbed(owner),
      normalDescription(std::move(description)),
      dfuDescription(how.dfuModeDescription.value_or(dfuModeDescriptionOf(normalDescription))),
      behaviour(std::move(how)),
      model(behaviour.flash),
      currentMode(behaviour.initialMode)
{
    model.statusReply = behaviour.statusReply;
    model.switchInDfuMode = behaviour.switchInDfuMode;
    // The device's own times follow the tool's waits.
    const double scale = timeScale();
    // The cast cuts off fractions: 15 ms at a scale of 1.5 becomes 22 ms, not 22.5.
    behaviour.reenumerationDelay = std::chrono::duration_cast<std::chrono::milliseconds>(
        behaviour.reenumerationDelay * scale);
    behaviour.dnloadTime = std::chrono::duration_cast<std::chrono::microseconds>(behaviour.dnloadTime * scale);
}

EmulatedDevice::~EmulatedDevice()
{
    for (auto& appearance : history) {
        // A copy, because forget() erases from the very set this would otherwise be walking.
        std::vector<UMockdevIoctlClient*> clients(appearance->clients.begin(), appearance->clients.end());
        for (UMockdevIoctlClient* client : clients)
            appearance->forget(client);
        if (appearance->handler)
            g_object_unref(appearance->handler);
    }
}

const DeviceDescription& EmulatedDevice::currentDescription() const
{
    // Follows currentMode, so appear() has to set the mode before it asks for the description.
    return currentMode == Mode::Dfu ? dfuDescription : normalDescription;
}

// Works in three steps: register the appearance under the lock, add its node without the lock,
// then store the node and mark it settled. Between the first and last step present() is already
// true while settledOnBus() is not. The caller must not hold the mutex.
void EmulatedDevice::appear(Mode mode)
{
    Appearance* appearance;
    bool refused;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto fresh = std::make_unique<Appearance>();
        fresh->device = this;
        // Numbers start at 1, since the entry is pushed only further down.
        fresh->number = static_cast<int>(history.size()) + 1;
        fresh->mode = mode;
        currentMode = mode;
        fresh->description = currentDescription();
        fresh->devnum = testbed.nextDeviceNumber();
        fresh->handler = umockdev_ioctl_base_new();
        // The handlers get a raw pointer to the appearance; it stays valid because ownership moves
        // into history while the object itself does not move.
        g_signal_connect(fresh->handler, "handle-ioctl", G_CALLBACK(&EmulatedDevice::onIoctl), fresh.get());
        g_signal_connect(fresh->handler, "client-vanished", G_CALLBACK(&EmulatedDevice::onClientVanished),
                         fresh.get());
        model.enter(mode);
        // A download cut off by leaving the bus is forgotten here and yields no DownloadSpan.
        downloadBegan.reset();
        downloadEnding = false;
        // Applies to the first appearance only, which is why history is tested before the push,
        // and comes after model.enter() so that the configured state is the last one set.
        if (history.empty() && mode == Mode::Dfu && behaviour.initialDfuState)
            model.setState(behaviour.initialDfuState->first, behaviour.initialDfuState->second);
        onBus = true;
        appearance = fresh.get();
        history.push_back(std::move(fresh));
        refused = openRefused || (mode == Mode::Dfu && behaviour.openRefusedInDfuMode);
    }
    // No lock while umockdev works: its ioctl thread may be waiting for it.
    Testbed::Node node = testbed.addNode(appearance->description, appearance->devnum, appearance->handler, refused);
    {
        std::lock_guard<std::mutex> lock(mutex);
        appearance->node = node;
        appearance->arrived = DeviceClock::now();
        appearance->settled = true;
    }
    changed.notify_all();
}

// The caller must hold the mutex, unlike for unplug(), which takes it itself. Requests get ENODEV
// from here on, but the node itself goes only after kDropOffDelay. A call for a device that has
// already left does nothing.
void EmulatedDevice::leave()
{
    if (history.empty() || history.back()->gone)
        return;
    Appearance* appearance = history.back().get();
    appearance->gone = true;
    appearance->left = DeviceClock::now();
    onBus = false;
    changed.notify_all();
    // Removal happens on the testbed's thread, never inside an ioctl.
    testbed.later(kDropOffDelay, [this, appearance] {
        // The node is read when the task runs, and copied so that removeNode() is called without
        // the lock.
        Testbed::Node node;
        {
            std::lock_guard<std::mutex> guard(mutex);
            node = appearance->node;
        }
        testbed.removeNode(node);
    });
}

// Needs the mutex held. `setup` is null for a bus reset, and then faults tied to a particular
// bRequest do not match.
void EmulatedDevice::leaveAndReturn(AfterReply after, const SetupPacket* setup)
{
    // Asked before looking at `after`, so a restart into normal mode also counts as a match for
    // this fault.
    const bool wrongMode = takeFault(FaultKind::ReturnsNormal, setup, nullptr);
    const Mode next = after == AfterReply::LeaveForDfu && !wrongMode ? Mode::Dfu : Mode::Normal;
    const bool staysAway = takeFault(FaultKind::NeverReturns, setup, nullptr);
    leave();
    if (staysAway)
        return;
    // Both delays are counted from now: with a re-enumeration delay of 100 ms the node is removed
    // after 20 ms and the device is back after 120 ms, so it is away for 100 ms.
    testbed.later(kDropOffDelay + behaviour.reenumerationDelay, [this, next] {
        {
            std::lock_guard<std::mutex> guard(mutex);
            // The restart values must be in place before appear() copies the description. They
            // change normalDescription for good, so later normal appearances carry them too.
            if (next == Mode::Normal && behaviour.bcdDeviceAfterRestart)
                normalDescription.bcdDevice = *behaviour.bcdDeviceAfterRestart;
            if (next == Mode::Normal && behaviour.productIdAfterRestart)
                normalDescription.productId = *behaviour.productIdAfterRestart;
        }
        // The guard above has ended by now; appear() locks the same non-recursive mutex and would
        // deadlock otherwise.
        appear(next);
    });
}

// Takes the node away at once, with no drop-off delay and no return scheduled.
void EmulatedDevice::unplug()
{
    Testbed::Node node;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (history.empty() || history.back()->gone)
            return;
        // Marked gone before the node is removed, so a request arriving in between is already
        // answered with ENODEV.
        history.back()->gone = true;
        history.back()->left = DeviceClock::now();
        onBus = false;
        node = history.back()->node;
    }
    changed.notify_all();
    testbed.removeNode(node);
}

// Brings the device back in the mode it last had: one unplugged in DFU mode returns in DFU mode.
// Does nothing while it is still on the bus.
void EmulatedDevice::replug()
{
    Mode mode;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (onBus)
            return;
        mode = currentMode;
    }
    appear(mode);
}

void EmulatedDevice::addFault(const Fault& fault)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Counting starts at zero here, so requests made before the fault was added do not count
    // towards onMatch.
    faults.push_back({fault, 0});
}

// Acts on the node now in place and, through openRefused, on later appearances. The path stays
// empty if there is no current node, and then only the flag changes.
void EmulatedDevice::setOpenRefused(bool refused)
{
    std::string devnode;
    {
        std::lock_guard<std::mutex> lock(mutex);
        openRefused = refused;
        if (!history.empty() && !history.back()->gone)
            devnode = history.back()->node.devnode;
    }
    if (!devnode.empty())
        testbed.chmodNode(devnode, refused ? 0 : 0666);
}

// Needs the mutex held, and is not a mere query: each call counts a match. With onMatch 2 the
// first matching call returns false and the second true; the third is true only for a persistent
// fault.
bool EmulatedDevice::takeFault(FaultKind kind, const SetupPacket* setup, Fault* fired)
{
    bool fires = false;
    // The loop does not stop at the first hit, so the counters of all matching faults advance. If
    // several fire together, `fired` receives the last one; if none does, it is left untouched.
    for (FaultState& state : faults) {
        const Fault& f = state.fault;
        if (f.kind != kind)
            continue;
        if (f.mode && *f.mode != currentMode)
            continue;
        // A fault bound to a request cannot match where there is no setup packet.
        if (f.bRequest && (setup == nullptr || setup->bRequest != *f.bRequest))
            continue;
        ++state.matches;
        if (state.matches == f.onMatch || (f.persistent && state.matches > f.onMatch)) {
            fires = true;
            if (fired)
                *fired = f;
        }
    }
    return fires;
}

std::vector<Transfer> EmulatedDevice::transfers() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return log;
}

std::vector<Transfer> EmulatedDevice::classTransfers() const
{
    std::vector<Transfer> result;
    // Bits 5 and 6 of bmRequestType hold the request type: 0x21 masks to 0x20, a class request,
    // and is kept; 0x80 masks to 0, a standard request, and is dropped. No lock is taken here
    // because transfers() takes it and returns a copy.
    for (const Transfer& t : transfers())
        if ((t.setup.bmRequestType & 0x60) == 0x20)
            result.push_back(t);
    return result;
}

std::optional<std::vector<uint8_t>> EmulatedDevice::completedImage() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return model.completedImage();
}

std::vector<uint8_t> EmulatedDevice::pendingImage() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return model.pendingImage();
}

int EmulatedDevice::completedDownloads() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return model.completedDownloads();
}

// An appearance is listed from the moment it is registered, so one whose node is still being added
// shows an arrival time that is not yet set.
std::vector<BusStay> EmulatedDevice::stays() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<BusStay> result;
    for (const auto& appearance : history)
        result.push_back({appearance->number, appearance->mode, appearance->arrived, appearance->left});
    return result;
}

std::vector<DownloadSpan> EmulatedDevice::downloads() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return downloadSpans;
}

bool EmulatedDevice::present() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return onBus;
}

bool EmulatedDevice::settledOnBus() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return onBus && !history.empty() && history.back()->settled;
}

Mode EmulatedDevice::mode() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // While the device is away this is still the mode of its last stay, as appear() is what
    // changes it.
    return currentMode;
}

int EmulatedDevice::appearances() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(history.size());
}

std::vector<int> EmulatedDevice::claimedInterfaces() const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (history.empty())
        return {};
    // Looks at the latest appearance only; claims made on an earlier node are not reported.
    const std::set<int> all = history.back()->claimedByOpenHandles();
    return {all.begin(), all.end()};
}

// Counts over every appearance, so a handle left open on a node that has since gone is still seen.
int EmulatedDevice::openHandles() const
{
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    // A handle is open while its client is connected: the program has not closed the node.
    for (const auto& appearance : history)
        for (UMockdevIoctlClient* client : appearance->clients)
            n += umockdev_ioctl_client_get_connected(client) ? 1 : 0;
    return n;
}

std::string EmulatedDevice::devnode() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Keeps giving the last path after the device has left.
    return history.empty() ? std::string() : history.back()->node.devnode;
}

// The condition is tested before the deadline, so even a zero timeout checks it once. The caller
// must not hold the mutex.
bool EmulatedDevice::waitFor(const std::function<bool(const EmulatedDevice&)>& condition,
                             std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition uses the public getters, which take the lock themselves.
    while (!condition(*this)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::unique_lock<std::mutex> lock(mutex);
        // A notification sent between the test and this wait is lost; the 10 ms limit bounds the
        // delay that causes, and also how far the wait overruns the deadline.
        changed.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

void EmulatedDevice::onClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    auto* appearance = static_cast<Appearance*>(self);
    EmulatedDevice* device = appearance->device;
    {
        std::lock_guard<std::mutex> lock(device->mutex);
        // Releases URBs the program never reaped or discarded, along with its claims.
        appearance->forget(client);
    }
    device->changed.notify_all();
}

int EmulatedDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    auto* appearance = static_cast<Appearance*>(self);
    // TRUE tells umockdev that the request has been dealt with.
    return appearance->device->handleIoctl(*appearance, client) ? TRUE : FALSE;
}

bool EmulatedDevice::handleIoctl(Appearance& appearance, UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    // Handled before the lock is taken, because submitUrb() locks the mutex itself.
    if (request == USBDEVFS_SUBMITURB) {
        submitUrb(appearance, client, arg);
        return true;
    }

    std::unique_lock<std::mutex> lock(mutex);
    appearance.know(client);
    const bool gone = appearance.gone;

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        if (gone) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return true;
        }
        // The argument holds a pointer into the program's memory; resolving follows it and returns
        // a reference that has to be released.
        UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
        if (caps) {
            std::memcpy(caps->data, &kCapabilities, sizeof kCapabilities);
            g_object_unref(caps);
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    // The checks run in order: device gone, interface unknown, then the rule for the request
    // itself. Claiming an interface again through the same handle succeeds, since that handle is
    // left out of the busy check and the set ignores duplicates.
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        UMockdevIoctlData* number = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned int), nullptr);
        unsigned int interface = 0;
        if (number) {
            std::memcpy(&interface, number->data, sizeof interface);
            g_object_unref(number);
        }
        int error = 0;
        if (gone)
            error = ENODEV;
        else if (!appearance.hasInterface(static_cast<int>(interface)))
            error = ENOENT;  // as the kernel answers for an interface that does not exist
        else if (request == USBDEVFS_CLAIMINTERFACE) {
            // Another open handle holding the interface makes the kernel refuse it, as does the fault.
            if (appearance.claimedByOpenHandles(client).count(static_cast<int>(interface)) > 0 ||
                takeFault(FaultKind::ClaimBusy, nullptr, nullptr))
                error = EBUSY;
            else
                appearance.claimed[client].insert(static_cast<int>(interface));
        } else if (appearance.claimed[client].erase(static_cast<int>(interface)) == 0) {
            // Erasing nothing means this handle never held the interface.
            error = EINVAL;
        }
        lock.unlock();
        changed.notify_all();
        umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
        return true;
    }
    // Accepted without any effect on the model or the claims.
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
        umockdev_ioctl_client_complete(client, gone ? -1 : 0, gone ? ENODEV : 0);
        return true;
    case USBDEVFS_RESET: {
        if (gone) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return true;
        }
        // The model decides whether a reset makes the device re-enumerate. The reset still
        // succeeds then, as the node is removed only later.
        const AfterReply after = model.busReset();
        if (after != AfterReply::Stay)
            leaveAndReturn(after, nullptr);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        // The queue is looked at before `gone`, so a reply given just before the drop-off can
        // still be fetched.
        auto& queue = appearance.reapable[client];
        if (queue.empty()) {
            // Nothing has completed; a device that left the bus has nothing more to give.
            umockdev_ioctl_client_complete(client, -1, gone ? ENODEV : EAGAIN);
            return true;
        }
        UMockdevIoctlData* urb = queue.front();
        queue.pop_front();
        UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
        if (slot) {
            // Writes the address of the program's own URB into its pointer, which is how it
            // recognises the finished request.
            umockdev_ioctl_data_set_ptr(slot, 0, urb);
            g_object_unref(slot);
        }
        g_object_unref(urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_DISCARDURB: {
        unsigned long address = 0;
        // Here the argument's own value is the URB's address, so it is read directly rather than
        // resolved.
        std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, static_cast<size_t>(arg->data_len)));
        auto& held = appearance.unanswered[client];
        auto it = std::find_if(held.begin(), held.end(),
                               [address](const auto& entry) { return entry.first->client_addr == address; });
        // A URB that has already completed sits in reapable, not here, and can no longer be
        // discarded.
        if (it == held.end()) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return true;
        }
        auto* urb = reinterpret_cast<usbdevfs_urb*>(it->first->data);
        // The status Linux gives a cancelled URB; the program sees it when it reaps.
        urb->status = -ENOENT;
        urb->actual_length = 0;
        if (it->second < log.size())
            log[it->second].outcome = Outcome::Discarded;
        // The reference moves from one container to the other, so no count changes.
        appearance.reapable[client].push_back(it->first);
        held.erase(it);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    default:
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return true;
    }
}

// Carries one control transfer from submission to result. Unless a fault or a check cuts it short,
// the model answers, the result is written into the URB, and the URB is queued for reaping. A
// successful submission says nothing about the transfer, whose outcome is in the URB's status.
void EmulatedDevice::submitUrb(Appearance& appearance, UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    const DeviceClock::time_point arrival = DeviceClock::now();
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (urbData == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    // A control buffer begins with the 8-byte setup packet. The test also turns away negative
    // lengths, which makes the later casts and the subtraction of 8 valid.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                            static_cast<size_t>(urb->buffer_length), nullptr);
    if (buffer == nullptr) {
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    // Resolving rewrote the buffer pointer; read the URB again through the same memory.
    urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    const SetupPacket setup = SetupPacket::fromBytes(buffer->data);
    const size_t room = static_cast<size_t>(urb->buffer_length) - 8;

    Transfer record;
    record.appearance = appearance.number;
    record.mode = appearance.mode;
    record.setup = setup;
    // Limited by both the announced length and the real buffer: wLength 2048 in a buffer of 1032
    // bytes yields 1024 bytes.
    if (!setup.isDeviceToHost())
        record.dataOut.assign(buffer->data + 8, buffer->data + 8 + std::min<size_t>(setup.wLength, room));

    std::unique_lock<std::mutex> lock(mutex);
    appearance.know(client);
    // `busy`: how long the device works on the request before it answers.
    // The answer comes later from the testbed's thread: umockdev runs every
    // device's requests on one thread, which a wait here would hold up for
    // all of them.
    auto finish = [&](int result, int error, std::chrono::microseconds busy = std::chrono::microseconds(0)) {
        // Gives up the local references and the lock, so nothing may touch the URB, the buffer or
        // shared state after finish().
        g_object_unref(buffer);
        g_object_unref(urbData);
        lock.unlock();
        changed.notify_all();
        if (busy.count() <= 0) {
            umockdev_ioctl_client_complete(client, result, error);
            return;
        }
        // Keeps the client alive until the delayed answer, even if forget() drops the stored
        // reference meanwhile.
        std::shared_ptr<UMockdevIoctlClient> waiting(
            static_cast<UMockdevIoctlClient*>(g_object_ref(client)),
            [](UMockdevIoctlClient* held) { g_object_unref(held); });
        testbed.later(busy, [waiting, result, error] {
            umockdev_ioctl_client_complete(waiting.get(), result, error);
        });
    };

    if (appearance.gone) {
        record.outcome = Outcome::NoDevice;
        log.push_back(record);
        finish(-1, ENODEV);
        return;
    }
    // The kernel routes class requests by interface and refuses interfaces that do not exist.
    const bool toInterface = (setup.bmRequestType & 0x1F) == 0x01;
    const bool vendor = (setup.bmRequestType & 0x60) == 0x40;
    if (toInterface && !vendor) {
        // The interface number is the low byte: a wIndex of 0x0102 addresses interface 2.
        const int interface = setup.wIndex & 0xFF;
        if (!appearance.hasInterface(interface)) {
            record.outcome = Outcome::NotFound;
            log.push_back(record);
            finish(-1, ENOENT);
            return;
        }
        // Linux claims an interface implicitly when a request addresses it unclaimed; recording
        // that makes it show up in claimedInterfaces().
        appearance.claimed[client].insert(interface);
    }
    if (takeFault(FaultKind::Gone, &setup, nullptr)) {
        record.outcome = Outcome::NoDevice;
        log.push_back(record);
        // Only leave(), not leaveAndReturn(): this fault schedules no return.
        leave();
        finish(-1, ENODEV);
        return;
    }
    if (takeFault(FaultKind::Timeout, &setup, nullptr)) {
        log.push_back(record);
        // The submission succeeds but the URB never becomes reapable unless it is discarded.
        // finish() is not used because the local URB reference passes to this list.
        appearance.unanswered[client].emplace_back(urbData, log.size() - 1);
        g_object_unref(buffer);
        lock.unlock();
        umockdev_ioctl_client_complete(client, 0, 0);
        return;
    }

    Reply reply;
    // The faults are tried in turn, and one that fires keeps those in the later branches from
    // being asked, so their match counters stand still for this request.
    if (takeFault(FaultKind::Stall, &setup, nullptr)) {
        reply.stall = true;
    } else if (takeFault(FaultKind::Ignored, &setup, nullptr)) {
        // Answered, with zeros for any data asked for, and nothing done.
        if (setup.isDeviceToHost())
            reply.dataIn.assign(setup.wLength, 0);
    } else {
        Fault fired;
        const bool getStatus = (setup.bmRequestType & 0x60) == 0x20 && setup.bRequest == DFU_GETSTATUS;
        // Set before the model handles the request, so that this very status reply carries the
        // error.
        if (getStatus && takeFault(FaultKind::ErrorStatus, &setup, &fired))
            model.failNextStatus(fired.dfuStatus);
        reply = model.handle(appearance.description, appearance.mode, setup, record.dataOut);
        if (getStatus && takeFault(FaultKind::ShortStatus, &setup, &fired))
            reply.dataIn.resize(std::min<size_t>(reply.dataIn.size(), fired.replyLength));
    }
    // The model has already received the complete data; only the reported length is halved further
    // down, so 1024 bytes are reported as 512.
    const bool shortData = !setup.isDeviceToHost() && !record.dataOut.empty() &&
                           takeFault(FaultKind::ShortData, &setup, nullptr);
    if (takeFault(FaultKind::SecondDevice, &setup, nullptr)) {
        // Differs in port and serial number: port "1-1" becomes "1-10". Plugging is left to the
        // testbed's thread because the mutex is held here.
        DeviceDescription other = normalDescription;
        other.port = normalDescription.port + "0";
        other.serialNumber = std::string("QV-SECOND");
        testbed.later(std::chrono::milliseconds(0), [this, other] { testbed.plug(other); });
    }

    if (reply.stall) {
        record.outcome = Outcome::Stalled;
        // The status Linux reports for a stalled endpoint.
        urb->status = -EPIPE;
        urb->actual_length = 0;
    } else {
        urb->status = 0;
        if (setup.isDeviceToHost()) {
            // Cut to the space behind the setup packet: 6 bytes of reply with room for 4 give 4.
            const size_t n = std::min(reply.dataIn.size(), room);
            std::memcpy(buffer->data + 8, reply.dataIn.data(), n);
            record.dataIn.assign(reply.dataIn.begin(), reply.dataIn.begin() + static_cast<long>(n));
            urb->actual_length = static_cast<int>(n);
        } else {
            urb->actual_length = static_cast<int>(shortData ? record.dataOut.size() / 2 : record.dataOut.size());
        }
    }
    log.push_back(record);
    appearance.reapable[client].push_back(urbData);
    // One reference for the queue, since finish() releases the local one.
    g_object_ref(urbData);
    // Comes after the URB is queued, so the reply that triggers the departure can still be reaped.
    // Passing the setup lets faults bound to this request match.
    if (reply.after != AfterReply::Stay)
        leaveAndReturn(reply.after, &setup);
    const bool classTaken = !reply.stall && (setup.bmRequestType & 0x60) == 0x20;
    const bool flashWrite = classTaken && !setup.isDeviceToHost() && setup.bRequest == DFU_DNLOAD && setup.wLength > 0;
    // A span starts when the first data block arrives, is marked as ending by the zero-length
    // DNLOAD, and closes at the next answered GETSTATUS. For block, GETSTATUS, block, empty
    // DNLOAD, GETSTATUS it runs from the first block to the last GETSTATUS; the earlier one is
    // passed over because downloadEnding is still false.
    if (flashWrite && !downloadBegan)
        downloadBegan = arrival;
    else if (classTaken && downloadBegan && !setup.isDeviceToHost() && setup.bRequest == DFU_DNLOAD &&
             setup.wLength == 0)
        downloadEnding = true;
    else if (classTaken && downloadEnding && setup.isDeviceToHost() && setup.bRequest == DFU_GETSTATUS) {
        downloadSpans.push_back({appearance.number, *downloadBegan, DeviceClock::now()});
        downloadBegan.reset();
        downloadEnding = false;
    }
    // Only data blocks take dnloadTime; other requests are answered at once.
    finish(0, 0, flashWrite ? behaviour.dnloadTime : std::chrono::microseconds(0));
}

}  // namespace emu
