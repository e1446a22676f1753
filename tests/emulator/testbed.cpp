// SPDX-License-Identifier: GPL-3.0-or-later
#include "testbed.h"

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <linux/capability.h>

#include <glib-object.h>
#include <umockdev.h>

namespace emu {

namespace {
// Builds the emulated bus on a umockdev testbed and runs delayed work for it. Devices are
// described to umockdev as text records, in which the helpers here encode ids, numbers and
// descriptors. The constructor adds the root hub and then starts one worker thread; plug() stores
// a device before making it appear, and addNode() and removeNode() put its node on the bus and
// take it off. One mutex guards the task list, the device list, the number counter and the stop
// flag, while umockdevMutex keeps additions and removals from overlapping.
std::string hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char digits[3];
    for (uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        out += digits;
    }
    return out;
}

// Pads to at least three digits: 7 gives "007", while 1000 would come out as four.
std::string threeDigits(int n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03d", n);
    return text;
}

const char* kBusPath = "/devices/pci0000:00/0000:00:14.0/usb1";

// Each "\\n" puts a literal backslash and n into the record, which umockdev turns into the newline
// ending the attribute's value; the real "\n" after it ends the record line.
std::string usbDeviceRecord(const std::string& syspath, const DeviceDescription& description, int devnum)
{
    std::vector<uint8_t> descriptors = deviceDescriptor(description);
    std::vector<uint8_t> config = configurationDescriptor(description);
    // The device descriptor comes first and the configuration follows it, as in the kernel's
    // descriptors attribute.
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    char ids[64];
    // PRODUCT takes unpadded hex, unlike idVendor and idProduct: the root hub gives 1d6b/2/601
    // here, but 0002 as its idProduct.
    std::snprintf(ids, sizeof ids, "%x/%x/%x", description.vendorId, description.productId, description.bcdDevice);
    char vendor[8], product[8];
    std::snprintf(vendor, sizeof vendor, "%04x", description.vendorId);
    std::snprintf(product, sizeof product, "%04x", description.productId);
    const std::string node = "bus/usb/001/" + threeDigits(devnum);
    return "P: " + syspath + "\n"
           "N: " + node + "\n"
           "E: SUBSYSTEM=usb\n"
           "E: DEVTYPE=usb_device\n"
           "E: DRIVER=usb\n"
           "E: PRODUCT=" + ids + "\n"
           "E: BUSNUM=001\n"
           "E: DEVNUM=" + threeDigits(devnum) + "\n"
           "E: DEVNAME=/dev/" + node + "\n"
           "A: busnum=1\\n\n"
           "A: devnum=" + std::to_string(devnum) + "\\n\n"
           "A: speed=480\\n\n"
           "A: bConfigurationValue=" + std::string(description.configurations > 0 ? "1" : "") + "\\n\n"
           "A: idVendor=" + vendor + "\\n\n"
           "A: idProduct=" + product + "\\n\n"
           "H: descriptors=" + hex(descriptors) + "\n";
}
}  // namespace

Testbed::Testbed()
{
    testbed = umockdev_testbed_new();
    if (testbed == nullptr)
        throw std::runtime_error("cannot create the umockdev testbed");
    // The root hub: an unsupported device that is always there.
    DeviceDescription hub;
    hub.vendorId = 0x1d6b;
    hub.productId = 0x0002;
    hub.bcdDevice = 0x0601;
    hub.manufacturer = std::string("Linux xhci-hcd");
    hub.product = std::string("xHCI Host Controller");
    hub.serialNumber = std::string("0000:00:14.0");
    hub.interfaces = {InterfaceDescription{0x09, 0x00, 0x00}};
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, usbDeviceRecord(kBusPath, hub, 1).c_str(), &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot add the root hub: " + message);
    }
    // Started last, so a throw above never leaves a running thread behind.
    worker = std::thread([this] { runTasks(); });
}

Testbed::~Testbed()
{
    {
        // Set under the lock, so the worker can't miss the wake-up between testing the flag and
        // going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    // A task already running is finished first; those still queued are dropped. Only then are the
    // devices destroyed, while the testbed they refer to still exists.
    worker.join();
    plugged.clear();
    g_object_unref(testbed);
}

std::string Testbed::rootDir() const
{
    gchar* dir = umockdev_testbed_get_root_dir(testbed);
    std::string result = dir;
    g_free(dir);
    return result;
}

EmulatedDevice& Testbed::plug(const DeviceDescription& description, const Behaviour& behaviour)
{
    EmulatedDevice* device;
    {
        std::lock_guard<std::mutex> lock(mutex);
        plugged.push_back(std::unique_ptr<EmulatedDevice>(new EmulatedDevice(*this, description, behaviour)));
        // The pointer stays valid when the vector grows, since only the unique_ptr moves.
        device = plugged.back().get();
    }
    // Called with the mutex released: it isn't recursive, and nextDeviceNumber() and later() take
    // it themselves.
    device->appear(behaviour.initialMode);
    return *device;
}

std::vector<EmulatedDevice*> Testbed::devices() const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<EmulatedDevice*> result;
    for (const auto& device : plugged)
        result.push_back(device.get());
    return result;
}

int Testbed::nextDeviceNumber()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The counter starts at the root hub's 1, so the first device gets 2; numbers are not reused.
    return ++lastDeviceNumber;
}

namespace {

// Whether the calling thread may write to a folder closed to everyone (it
// needs that to add a node to a closed bus folder); a test that gave the
// right up leaves the folder open.
bool OverridesFileAccess()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // Capabilities come in words of 32 bits; CAP_DAC_OVERRIDE is number 1, so it is in the first
    // word, with mask 2.
    return (data[0].effective & (1u << CAP_DAC_OVERRIDE)) != 0;
}

} // namespace

Testbed::Node Testbed::addNode(const DeviceDescription& description, int devnum, UMockdevIoctlBase* handler,
                               bool refuseOpen)
{
    std::lock_guard<std::mutex> lock(umockdevMutex);
    Node node;
    node.syspath = std::string(kBusPath) + "/1-" + description.port;
    node.devnode = "/dev/bus/usb/001/" + threeDigits(devnum);
    // The handler must be in place before the device shows up, or opening it finds none.
    if (!umockdev_testbed_attach_ioctl(testbed, node.devnode.c_str(), handler, nullptr))
        throw std::runtime_error("cannot attach the ioctl handler to " + node.devnode);
    // umockdev makes the node and announces the device in one call: a closed
    // bus folder keeps the node out of reach until it is unreadable itself.
    const std::string busDir = rootDir() + node.devnode.substr(0, node.devnode.rfind('/'));
    struct stat busDirStat {};
    // The mode is read last and must be known before closing, as it is restored below. If the
    // folder stays open, the node still gets mode 0, but only after the device was announced.
    const bool closeBusDir = refuseOpen && OverridesFileAccess() && ::stat(busDir.c_str(), &busDirStat) == 0;
    if (closeBusDir)
        ::chmod(busDir.c_str(), 0);
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, usbDeviceRecord(node.syspath, description, devnum).c_str(), &error)) {
        std::string message = error ? error->message : "unknown error";
        g_clear_error(&error);
        throw std::runtime_error("cannot add " + node.syspath + ": " + message);
    }
    // Before the folder is opened again, or the node could be opened in between. chmodNode() takes
    // no lock, so it can be called with umockdevMutex held.
    if (refuseOpen)
        chmodNode(node.devnode, 0);
    if (closeBusDir)
        ::chmod(busDir.c_str(), busDirStat.st_mode & 07777);
    // The record wants the path without /sys, whereas the calls in removeNode() get it with /sys.
    node.syspath = "/sys" + node.syspath;
    return node;
}

void Testbed::removeNode(const Node& node)
{
    // An empty path means a Node that addNode() never filled in.
    if (node.syspath.empty())
        return;
    std::lock_guard<std::mutex> lock(umockdevMutex);
    // Announced while the device's entry still exists, because umockdev sends the event on behalf
    // of that entry.
    umockdev_testbed_uevent(testbed, node.syspath.c_str(), "remove");
    umockdev_testbed_remove_device(testbed, node.syspath.c_str());
}

void Testbed::chmodNode(const std::string& devnode, unsigned mode)
{
    const std::string path = rootDir() + devnode;
    ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

void Testbed::later(std::chrono::microseconds delay, std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        tasks.push_back({std::chrono::steady_clock::now() + delay, std::move(task)});
    }
    // The new task may be due before the one the worker is waiting for, so it has to choose again.
    wake.notify_all();
}

void Testbed::runTasks()
{
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (tasks.empty()) {
            wake.wait(lock);
            continue;
        }
        // The earliest task first; tasks due at the same time in the order they were given.
        auto next = tasks.begin();
        // The strict comparison keeps the earlier entry on a tie, and erase() below preserves the
        // order of the rest.
        for (auto it = tasks.begin(); it != tasks.end(); ++it)
            if (it->when < next->when)
                next = it;
        if (next->when > std::chrono::steady_clock::now()) {
            // A copy: the task list may grow, and move, while we wait.
            const auto when = next->when;
            // Any wake-up, early or not, goes back to the top, where the stop flag and the
            // earliest task are looked at afresh.
            wake.wait_until(lock, when);
            continue;
        }
        // Taken out of the list before unlocking, as later() may then move the entries. Running
        // unlocked lets a task call later() itself without deadlock.
        std::function<void()> run = std::move(next->run);
        tasks.erase(next);
        lock.unlock();
        run();
        lock.lock();
    }
}

}  // namespace emu
