// SPDX-License-Identifier: GPL-3.0-or-later
// The platform seam for the two things a closing window needs from the
// system's own toolkit below wxWidgets: GTK on Linux
// (native-toolkit-gtk.cpp), the Windows API on Windows
// (native-toolkit-windows.cpp).
#ifndef QUVAR_NATIVE_TOOLKIT_H
#define QUVAR_NATIVE_TOOLKIT_H

class wxMessageDialog;

// Hands every request queued for the display (a window hidden a moment ago)
// to the display now, so that the screen shows it even while this thread
// then blocks. Where a request takes effect at once, this does nothing.
void FlushDisplayRequests();

// Ends the message box that is showing, as the user's OK or its close
// button does (for a box whose only button is OK). Called from an event
// handler that runs while the box is up, in the box's own event loop; the
// box is gone once that handler has returned.
void EndShownMessageBox(wxMessageDialog& box);

#endif
