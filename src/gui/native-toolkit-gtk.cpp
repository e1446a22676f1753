// SPDX-License-Identifier: GPL-3.0-or-later
// The window's native needs under GTK.
#include "native-toolkit.h"

#include <dlfcn.h>

#include <gtk/gtk.h>

#include <wx/msgdlg.h>
#include <wx/statbox.h>

namespace
{

// The toolkit makes the caption of every box the mnemonic label of the box's
// next sibling that takes the keyboard focus (it does so each time it lays
// out the tab order), and the accessibility layer reports that sibling as
// labelled by the caption: the next group, or the button after the last
// group. A group's caption names its own box and nothing else.
class GroupBox : public wxStaticBox
{
public:
    GroupBox(wxWindow* parent, const wxString& caption)
        : wxStaticBox(parent, wxID_ANY, caption)
    {
    }

protected:
    bool GTKWidgetNeedsMnemonic() const override
    {
        return false;
    }
};

// The widget that assistive tools see as the control: a multi-line text
// control's text view rather than the scrolled window around it.
GtkWidget* AccessibleWidget(wxWindow& control)
{
    GtkWidget* widget = static_cast<GtkWidget*>(control.GetHandle());
    if (widget != nullptr && GTK_IS_SCROLLED_WINDOW(widget))
    {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
        if (child != nullptr)
            return child;
    }
    return widget;
}

// The GTK label that shows a static text, or a box's caption.
GtkLabel* LabelWidget(wxWindow& label)
{
    GtkWidget* widget = static_cast<GtkWidget*>(label.GetHandle());
    if (widget != nullptr && GTK_IS_FRAME(widget))
        widget = gtk_frame_get_label_widget(GTK_FRAME(widget));
    return widget != nullptr && GTK_IS_LABEL(widget) ? GTK_LABEL(widget) : nullptr;
}

} // namespace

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

wxStaticBox* NewGroupBox(wxWindow* parent, const wxString& caption)
{
    wxStaticBox* box = new GroupBox(parent, caption);
    SetAccessibleLabel(*box, *box);
    return box;
}

void SetAccessibleLabel(wxWindow& control, wxWindow& label)
{
    GtkWidget* target = AccessibleWidget(control);
    GtkLabel* text = LabelWidget(label);
    if (target == nullptr || text == nullptr)
        return;
    AtkObject* targetObject = gtk_widget_get_accessible(target);
    AtkObject* labelObject = gtk_widget_get_accessible(GTK_WIDGET(text));
    // Stated on both sides, as GTK states a label's tie to the widget it is
    // the mnemonic of; a label may label several controls.
    atk_object_add_relationship(labelObject, ATK_RELATION_LABEL_FOR, targetObject);
    atk_object_add_relationship(targetObject, ATK_RELATION_LABELLED_BY, labelObject);
    if (!GTK_IS_LABEL(target))
        atk_object_set_name(targetObject, gtk_label_get_text(text));
}

void SetAccessibleDescription(wxWindow& control, const wxString& description)
{
    GtkWidget* target = AccessibleWidget(control);
    if (target == nullptr)
        return;
    // The accessibility layer sends the change to assistive tools as an
    // accessible-description property change, except for an object's first
    // description (the tooltip stands in for one until then): that one is
    // set empty first.
    AtkObject* object = gtk_widget_get_accessible(target);
    if (object->description == nullptr)
        atk_object_set_description(object, "");
    atk_object_set_description(object, description.utf8_str());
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
