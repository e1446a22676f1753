// SPDX-License-Identifier: GPL-3.0-or-later
// The platform seam for what the window needs from the system's own toolkit
// below wxWidgets: GTK on Linux (native-toolkit-gtk.cpp), the Windows API on
// Windows (native-toolkit-windows.cpp). A closing window hands its hidden
// state to the display and ends an open message box; the controls tell
// assistive tools (screen readers, voice control) their labels and the
// upgrade's progress.
#ifndef QUVAR_NATIVE_TOOLKIT_H
#define QUVAR_NATIVE_TOOLKIT_H

class wxMessageDialog;
class wxStaticBox;
class wxString;
class wxWindow;

// Hands every request queued for the display (a window hidden a moment ago)
// to the display now, so that the screen shows it even while this thread
// then blocks. Where a request takes effect at once, this does nothing.
void FlushDisplayRequests();

// Ends the message box that is showing, as the user's OK or its close
// button does (for a box whose only button is OK). Called from an event
// handler that runs while the box is up, in the box's own event loop; the
// box is gone once that handler has returned.
void EndShownMessageBox(wxMessageDialog& box);

// The box of a group of controls, with its caption. Assistive tools read the
// caption as the group's name and as the label of no other control.
wxStaticBox* NewGroupBox(wxWindow* parent, const wxString& caption);

// Tells assistive tools that label, a static text or a group box (its
// caption), is the label of control, as a sighted user reads it beside or
// around the control. A control that shows no fixed text of its own (a text
// field, a progress bar) is named by the label's text; a static text keeps
// its own text and is tied to its label where the system has such ties.
void SetAccessibleLabel(wxWindow& control, wxWindow& label);

// The description assistive tools read for control; they are told that it
// changed.
void SetAccessibleDescription(wxWindow& control, const wxString& description);

#endif
