// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real application object and its main window inside a test, under
// Xvfb, against the emulated USB bus, and drives it through its events.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <wx/msgdlg.h>
#include <wx/string.h>
#include <wx/testing.h>

#include "firmware-image.h"

class DFUApp;
class MainWindow;

// GoogleTest shows a text of the toolkit as the text it is, not as a list of
// characters, where a check on it fails.
inline void PrintTo(const wxString& text, std::ostream* os) { *os << '"' << text.utf8_str().data() << '"'; }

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
// Clicks and runs events until the window's handler has run, however long a
// loaded machine takes to deliver the click (message boxes it shows included).
// False when the click was not handled within the time.
bool press(MainWindow& window, int id, wxEventType type = wxEVT_BUTTON,
           std::chrono::milliseconds timeout = std::chrono::seconds(60));
bool isEnabled(int id);
wxString logOf(const MainWindow& window);
// What the image checks would approve of the file at path, whatever its
// trailer: its length and the digest of its bytes, as a worker takes them.
ApprovedImage approvedAsItIs(const std::string& path);

// A message box that must come, with this text and caption; answered with OK.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
public:
    // `whileShown` runs while the box is up, to look at the window behind it.
    ExpectMessageBox(const wxString& message, const wxString& caption, std::function<void()> whileShown = {});

protected:
    int OnInvoked(wxMessageDialog* dialog) const override;

private:
    wxString message;
    wxString caption;
    std::function<void()> whileShown;
};

// Calls `sample` every few milliseconds while it lives, in whatever event loop
// runs (the program's nested waits and message boxes included).
class Sampler {
public:
    explicit Sampler(std::function<void()> sample);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

private:
    struct Timer;
    std::unique_ptr<Timer> timer;
};

}  // namespace harness
