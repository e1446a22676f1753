// SPDX-License-Identifier: GPL-3.0-or-later
// Watches a top-level window of this process from a connection of its own to
// the X server, on a thread of its own: it sees what the server shows while
// the process's GUI thread is blocked.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class wxWindow;

namespace harness {

class WindowMapWatch {
public:
    // `whenUnmapped` runs once, on the watch's thread, when the server first
    // shows the window unmapped after it has shown it mapped.
    WindowMapWatch(wxWindow& window, std::function<void()> whenUnmapped);
    ~WindowMapWatch();
    WindowMapWatch(const WindowMapWatch&) = delete;
    WindowMapWatch& operator=(const WindowMapWatch&) = delete;

    // Waits until the server has shown the window mapped.
    bool waitMapped(std::chrono::milliseconds timeout) const;
    bool sawUnmapped() const { return unmapped; }
    // Ends the watch; call it while the window still exists.
    void stop();

private:
    void run();

    unsigned long windowId;
    std::function<void()> whenUnmapped;
    std::atomic<bool> mapped{false};
    std::atomic<bool> unmapped{false};
    std::atomic<bool> stopping{false};
    std::thread thread;
};

}  // namespace harness
