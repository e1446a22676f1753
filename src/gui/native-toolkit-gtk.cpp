// SPDX-License-Identifier: GPL-3.0-or-later
// The window's native needs under GTK.
#include "native-toolkit.h"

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
