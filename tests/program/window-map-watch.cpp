// SPDX-License-Identifier: GPL-3.0-or-later
#include "window-map-watch.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <wx/window.h>

namespace harness {

// The window must be realized by now, as its X id is read here on the calling thread. `thread` is
// declared last, so the flags and the hook are ready before run() starts.
WindowMapWatch::WindowMapWatch(wxWindow& window, std::function<void()> unmappedHook)
    : windowId(GDK_WINDOW_XID(gtk_widget_get_window(static_cast<GtkWidget*>(window.GetHandle())))),
      whenUnmapped(std::move(unmappedHook)),
      thread([this] { run(); })
{
}

WindowMapWatch::~WindowMapWatch() { stop(); }

// Once this returns the hook can't run any more. The hook itself must not call it: the thread
// would join itself.
void WindowMapWatch::stop()
{
    stopping = true;
    if (thread.joinable())
        thread.join();
}

bool WindowMapWatch::waitMapped(std::chrono::milliseconds timeout) const
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!mapped && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return mapped;
}

void WindowMapWatch::run()
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return;
    while (!stopping) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, static_cast<Window>(windowId), &attributes) == 0)
            break;
        // A window not yet mapped doesn't count as unmapped, and IsUnviewable (an unmapped
        // ancestor) changes neither flag.
        if (attributes.map_state == IsViewable) {
            mapped = true;
        } else if (mapped && attributes.map_state == IsUnmapped && !unmapped) {
            // Set before the hook, which thus finds sawUnmapped() true.
            unmapped = true;
            if (whenUnmapped)
                whenUnmapped();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XCloseDisplay(display);
}

}  // namespace harness
