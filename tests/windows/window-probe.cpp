// SPDX-License-Identifier: GPL-3.0-or-later
// Looks at a running program's window from outside, through the system's window
// API, as a test of the installed program (tests/windows/installer-smoke-test.sh):
//
//   window-probe.exe TITLE EXPECTED SECONDS [--close]
//
// Waits up to SECONDS for a top-level window titled TITLE whose multi-line text
// control (the log) contains EXPECTED, and prints the texts of the window's
// controls. With --close it then asks the window to close, as the title bar's
// close button does, and waits for its process to end.
// Exit codes: 0 found (and closed), 1 not found in time, 2 did not close, 3 usage.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

// Another process's control text: WM_GETTEXT is marshalled by the system.
std::wstring textOf(HWND window)
{
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
        return {};
    std::vector<wchar_t> buffer(length + 1);
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()),
                        SMTO_ABORTIFHUNG, 2000, &copied);
    return std::wstring(buffer.data(), copied);
}

std::wstring classOf(HWND window)
{
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return name;
}

struct Control {
    std::wstring className;
    std::wstring text;
    bool multiLineEdit;
};

std::vector<Control> controlsOf(HWND top)
{
    std::vector<Control> controls;
    EnumChildWindows(
        top,
        [](HWND child, LPARAM param) -> BOOL {
            const std::wstring name = classOf(child);
            const bool edit = _wcsicmp(name.c_str(), L"Edit") == 0 || _wcsnicmp(name.c_str(), L"RichEdit", 8) == 0;
            const bool multiLine = edit && (GetWindowLongPtrW(child, GWL_STYLE) & ES_MULTILINE) != 0;
            reinterpret_cast<std::vector<Control>*>(param)->push_back({name, textOf(child), multiLine});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&controls));
    return controls;
}

bool logContains(const std::vector<Control>& controls, const std::wstring& expected)
{
    for (const Control& c : controls)
        if (c.multiLineEdit && c.text.find(expected) != std::wstring::npos)
            return true;
    return false;
}

}  // namespace

int main()
{
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 4 || argc > 5 || (argc == 5 && std::wstring(argv[4]) != L"--close")) {
        std::fprintf(stderr, "usage: window-probe.exe TITLE EXPECTED SECONDS [--close]\n");
        return 3;
    }
    const std::wstring title = argv[1];
    const std::wstring expected = argv[2];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(_wtoi(argv[3]));
    const bool close = argc == 5;

    HWND top = nullptr;
    std::vector<Control> controls;
    while (true) {
        top = FindWindowW(nullptr, title.c_str());
        if (top != nullptr) {
            controls = controlsOf(top);
            if (logContains(controls, expected))
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

    std::printf("window: %s\n", top != nullptr ? "found" : "not found");
    for (const Control& c : controls)
        std::printf("control %s%s: %s\n", utf8(c.className).c_str(), c.multiLineEdit ? " (multi-line)" : "",
                    utf8(c.text).c_str());
    if (top == nullptr || !logContains(controls, expected)) {
        std::printf("the log does not contain: %s\n", utf8(expected).c_str());
        return 1;
    }
    if (!close)
        return 0;

    DWORD processId = 0;
    GetWindowThreadProcessId(top, &processId);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    PostMessageW(top, WM_CLOSE, 0, 0);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const DWORD wait = static_cast<DWORD>(std::max<long long>(left.count(), 5000));
    const bool ended = process != nullptr && WaitForSingleObject(process, wait) == WAIT_OBJECT_0;
    if (process != nullptr)
        CloseHandle(process);
    std::printf("closed: %s\n", ended ? "yes" : "no");
    return ended ? 0 : 2;
}
