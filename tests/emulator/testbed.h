// SPDX-License-Identifier: GPL-3.0-or-later
// An emulated USB bus below the real libusb: a umockdev testbed with a root
// hub, on which emulated devices are plugged and unplugged. The process must
// run under the umockdev preload (see preload.h), and the testbed must exist
// before libusb is initialised.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emulated-device.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace emu {

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    EmulatedDevice& plug(const DeviceDescription& description = {}, const Behaviour& behaviour = {});
    std::vector<EmulatedDevice*> devices() const;
    std::string rootDir() const;

private:
    friend class EmulatedDevice;

    // The bus side of a device's appearance; all run on the testbed's own thread.
    struct Node {
        std::string syspath;
        std::string devnode;
    };
    int nextDeviceNumber();
    // refuseOpen: the node is unreadable from the moment the device shows up
    // (its bus folder closed to processes without file access override while
    // it is added), so that no process can open it in between.
    Node addNode(const DeviceDescription& description, int devnum, UMockdevIoctlBase* handler,
                 bool refuseOpen = false);
    void removeNode(const Node& node);
    void chmodNode(const std::string& devnode, unsigned mode);
    // Runs `task` on the testbed's own thread after `delay`, never on the caller's.
    // Tasks are short: one device's wait never holds up another's.
    void later(std::chrono::microseconds delay, std::function<void()> task);
    void runTasks();

    UMockdevTestbed* testbed = nullptr;
    mutable std::mutex mutex;
    std::mutex umockdevMutex;
    std::condition_variable wake;
    struct Task {
        std::chrono::steady_clock::time_point when;
        std::function<void()> run;
    };
    std::vector<Task> tasks;
    bool stopping = false;
    int lastDeviceNumber = 1;  // 1 is the root hub
    std::vector<std::unique_ptr<EmulatedDevice>> plugged;
    std::thread worker;
};

}  // namespace emu
