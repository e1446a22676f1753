// SPDX-License-Identifier: GPL-3.0-or-later
// The window's native needs on Windows.
#include "native-toolkit.h"

#include <set>

#include <wx/msgdlg.h>
#include <wx/msw/wrapwin.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

// The identifiers of the annotation service and its properties are defined
// here (oleacc.h declares them with DEFINE_GUID).
#include <initguid.h>
#include <oleacc.h>

namespace
{

// The window class of every Windows dialog, the message box and the task
// dialog among them.
const wchar_t DIALOG_CLASS[] = L"#32770";

struct BoxSearch
{
    HWND owner;
    HWND found;
};

BOOL CALLBACK FindBoxOf(HWND window, LPARAM data)
{
    BoxSearch& search = *reinterpret_cast<BoxSearch*>(data);
    wchar_t className[16] = {};
    if (::GetWindow(window, GW_OWNER) != search.owner || !::IsWindowVisible(window) ||
        ::GetClassNameW(window, className, static_cast<int>(sizeof className / sizeof className[0])) == 0 ||
        ::lstrcmpW(className, DIALOG_CLASS) != 0)
        return TRUE;
    search.found = window;
    return FALSE;
}

IAccPropServices* AnnotationService()
{
    IAccPropServices* services = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                  reinterpret_cast<void**>(&services))))
        return nullptr;
    return services;
}

// The controls with annotations (GUI thread only).
std::set<wxWindow*> annotatedControls;

// The service keeps annotations by window handle, which the system may give
// to another window once the control is gone: they are cleared with it.
void ClearAnnotations(wxWindowDestroyEvent& event)
{
    event.Skip();
    wxWindow* control = event.GetWindow();
    if (annotatedControls.erase(control) == 0)
        return;
    IAccPropServices* services = AnnotationService();
    if (services == nullptr)
        return;
    const MSAAPROPID properties[] = {PROPID_ACC_NAME, PROPID_ACC_DESCRIPTION};
    services->ClearHwndProps(static_cast<HWND>(control->GetHandle()), OBJID_CLIENT, CHILDID_SELF, properties,
                             static_cast<int>(sizeof properties / sizeof properties[0]));
    services->Release();
}

// Sets a property of the control's accessible object (MSAA, and UI Automation
// through it) in place of the value the system gives it: the system's
// accessibility layer asks the annotation service first.
void Annotate(wxWindow& control, const MSAAPROPID& property, const wxString& text)
{
    HWND window = static_cast<HWND>(control.GetHandle());
    IAccPropServices* services = AnnotationService();
    if (window == nullptr || services == nullptr)
    {
        if (services != nullptr)
            services->Release();
        return;
    }
    if (SUCCEEDED(services->SetHwndPropStr(window, OBJID_CLIENT, CHILDID_SELF, property, text.wc_str())) &&
        annotatedControls.insert(&control).second)
        control.Bind(wxEVT_DESTROY, ClearAnnotations);
    services->Release();
}

} // namespace

void FlushDisplayRequests()
{
    // Hiding a window takes effect on the screen at once.
}

void EndShownMessageBox(wxMessageDialog& box)
{
    // The toolkit shows the box with TaskDialogIndirect, or MessageBox where
    // there are no task dialogs, owned by the box's parent window and run by
    // the system's own modal loop; the box object keeps no handle of either
    // while it shows. The box is the visible dialog of this thread owned by
    // that parent. It is closed as its title bar's close button closes it,
    // which both kinds of box allow when their only button is OK (the
    // toolkit gives the task dialog a Cancel button labelled OK for that).
    wxWindow* parent = box.GetParent();
    if (parent == nullptr)
        return;
    BoxSearch search{static_cast<HWND>(parent->GetHandle()), nullptr};
    ::EnumThreadWindows(::GetCurrentThreadId(), FindBoxOf, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr)
        ::PostMessageW(search.found, WM_CLOSE, 0, 0);
}

wxStaticBox* NewGroupBox(wxWindow* parent, const wxString& caption)
{
    // A group box is a grouping named by its caption; the caption labels no
    // other control.
    return new wxStaticBox(parent, wxID_ANY, caption);
}

void SetAccessibleLabel(wxWindow& control, wxWindow& label)
{
    // A static text (a device value) is named by the text it shows, which
    // must stay its name; screen readers read it after its caption, the
    // window made just before it. A box is named by its own caption.
    if (&control == &label || wxDynamicCast(&control, wxStaticText) != nullptr)
        return;
    Annotate(control, PROPID_ACC_NAME, wxControl::RemoveMnemonics(label.GetLabel()));
}

void SetAccessibleDescription(wxWindow& control, const wxString& description)
{
    Annotate(control, PROPID_ACC_DESCRIPTION, description);
    HWND window = static_cast<HWND>(control.GetHandle());
    if (window != nullptr)
        ::NotifyWinEvent(EVENT_OBJECT_DESCRIPTIONCHANGE, window, OBJID_CLIENT, CHILDID_SELF);
}
