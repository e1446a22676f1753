// Runs the real application object and its main window inside a test, under
// Xvfb, against the emulated USB bus, and drives it through its events.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <wx/msgdlg.h>
#include <wx/string.h>
#include <wx/testing.h>

class DFUApp;
class MainWindow;

namespace harness {

// Starts the toolkit and DFUApp as the desktop starts the program, with these
// command-line arguments after the program name; ends them when destroyed.
// Create the emulated testbed first: the window initialises libusb.
class AppSession {
public:
    explicit AppSession(const std::vector<std::string>& arguments = {});
    ~AppSession();
    AppSession(const AppSession&) = delete;
    AppSession& operator=(const AppSession&) = delete;

    DFUApp& app() const;
    MainWindow& window() const;
    // False once the window has been destroyed.
    bool windowAlive() const;

private:
    std::vector<std::string> storage;
    std::vector<char*> argv;
};

// Runs the toolkit's events until `done` holds or the time is up; returns `done()`.
// Nested event loops of the program (its waits, message boxes) run inside it.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
void runFor(std::chrono::milliseconds duration);

// Queues a click of the button (or menu item) with this ID to the main window.
void click(MainWindow& window, int id, wxEventType type = wxEVT_BUTTON);
bool isEnabled(int id);
wxString logOf(const MainWindow& window);

// A message box that must come, with this text and caption; answered with OK.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
public:
    ExpectMessageBox(const wxString& message, const wxString& caption);

protected:
    int OnInvoked(wxMessageDialog* dialog) const override;

private:
    wxString message;
    wxString caption;
};

}  // namespace harness
