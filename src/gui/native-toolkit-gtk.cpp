// SPDX-License-Identifier: GPL-3.0-or-later
// The window's native needs under GTK.
#include "native-toolkit.h"

#include <dlfcn.h>

#include <gtk/gtk.h>

#include <wx/msgdlg.h>

void FlushDisplayRequests()
{
    // GDK buffers its requests (a window's unmap among them) and sends them
    // from its event loop; a thread that blocks instead must send them itself.
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr)
        gdk_display_flush(display);
}

void EndShownMessageBox(wxMessageDialog& box)
{
    // The toolkit's message box is GTK's own dialog, run by gtk_dialog_run
    // with no event loop of the toolkit's: EndModal can't end it, a response
    // does. The widget exists only while the box is up.
    GtkWidget* dialog = static_cast<GtkWidget*>(box.GetHandle());
    if (dialog != nullptr && GTK_IS_DIALOG(dialog))
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
}

// The toolkit's GTK port releases the pointer before every modal dialog
// (message boxes, the file chooser) through GDK's client pointer, which GDK's
// Wayland backend takes from the first input seat without checking that there
// is one: where the compositor offers no seat (a kiosk without input devices)
// every dialog ended in SIGSEGV. This program's definition comes first for
// the toolkit's calls: without a seat there is no pointer to release, and it
// says so; otherwise it is GDK's own.
extern "C" GdkDevice* gdk_device_manager_get_client_pointer(GdkDeviceManager* manager)
{
    using ClientPointer = GdkDevice* (*)(GdkDeviceManager*);
    static const auto gdkClientPointer =
        reinterpret_cast<ClientPointer>(dlsym(RTLD_NEXT, "gdk_device_manager_get_client_pointer"));
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkDisplay* display = gdk_device_manager_get_display(manager);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (display == nullptr || gdk_display_get_default_seat(display) == nullptr || gdkClientPointer == nullptr)
        return nullptr;
    return gdkClientPointer(manager);
}
