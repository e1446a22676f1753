// SPDX-License-Identifier: GPL-3.0-or-later
// The window's native needs on Windows.
#include "native-toolkit.h"

#include <wx/msgdlg.h>
#include <wx/msw/wrapwin.h>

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
