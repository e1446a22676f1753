// SPDX-License-Identifier: GPL-3.0-or-later
#include "app-harness.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "app.h"
#include "main-window.h"
#include "translation-setup.h"

namespace harness {

namespace {
// Any toolkit assertion, including an unexpected or missing dialog, fails the test.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    // A non-fatal failure, reported at the toolkit's own file and line: the test runs on but ends
    // as failed.
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "toolkit assertion in " << func.utf8_str().data() << ": " << cond.utf8_str().data() << " "
        << msg.utf8_str().data();
}

// Ends the loop that runUntil() runs, from inside it, once a tick finds the condition true or the
// time up.
class PollTimer : public wxTimer {
public:
    PollTimer(wxEventLoopBase& owner, const std::function<bool()>& condition,
              std::chrono::steady_clock::time_point until)
        : loop(owner), done(condition), deadline(until)
    {
    }
    void Notify() override
    {
        // Only our own loop may be ended; a nested loop of the program runs on.
        if (wxEventLoopBase::GetActive() != &loop)
            return;
        if (done() || std::chrono::steady_clock::now() >= deadline)
            loop.Exit();
    }

private:
    wxEventLoopBase& loop;
    // A reference, so the function must outlive the timer; runUntil()'s parameter does.
    const std::function<bool()>& done;
    std::chrono::steady_clock::time_point deadline;
};
}  // namespace

AppSession::AppSession(const std::vector<std::string>& arguments)
{
    // The catalogues the build compiles, unless a test names others.
    wxSetEnv(CATALOGUE_FOLDER_VARIABLE, QUVAR_BUILD_DIR);
    storage.push_back("quvar-dfu-tool");
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once storage is complete, since growing the vector could move the
    // strings. Both vectors are members, so the arguments last as long as the session.
    for (std::string& s : storage)
        argv.push_back(s.data());
    // The closing null that a C argv has; argc does not count it.
    argv.push_back(nullptr);
    wxSetAssertHandler(failOnAssert);
    // Set before wxEntryStart(), which then uses this object instead of creating one.
    wxApp::SetInstance(new DFUApp);
    int argc = static_cast<int>(storage.size());
    if (!wxEntryStart(argc, argv.data()))
        throw std::runtime_error("cannot start the toolkit");
    // Only the start-up part of the program's run: no main loop follows, and tests turn events
    // through runUntil().
    if (!wxTheApp->CallOnInit())
        throw std::runtime_error("the application did not start");
}

AppSession::~AppSession()
{
    // Forced, so a close handler cannot veto it.
    if (windowAlive())
        window().Close(true);
    // Destroying a top-level window is deferred to event processing, so the loop gets time for it
    // before the application exits.
    runFor(std::chrono::milliseconds(50));
    wxTheApp->OnExit();
    wxEntryCleanup();
}

DFUApp& AppSession::app() const { return *static_cast<DFUApp*>(wxTheApp); }

// An unchecked cast: call it only while the main window is the top window.
MainWindow& AppSession::window() const { return *static_cast<MainWindow*>(wxTheApp->GetTopWindow()); }

bool AppSession::windowAlive() const
{
    wxWindow* top = wxTheApp->GetTopWindow();
    return top != nullptr && !top->IsBeingDeleted();
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    // A condition that already holds returns without running any events.
    if (done())
        return true;
    wxGUIEventLoop loop;
    // Declared after the loop, so it is destroyed before the loop it refers to.
    PollTimer poll(loop, done, std::chrono::steady_clock::now() + timeout);
    poll.Start(5);
    loop.Run();
    poll.Stop();
    // Asked once more after the loop, so `done` must bear repeated calls; one that turns true just
    // at the deadline still counts.
    return done();
}

void runFor(std::chrono::milliseconds duration)
{
    runUntil([] { return false; }, duration);
}

void click(MainWindow& window, int id, wxEventType type)
{
    wxCommandEvent event(type, id);
    event.SetEventObject(&window);
    // The queue takes ownership of the clone. The handler runs only when events are next
    // processed, not during this call.
    window.GetEventHandler()->QueueEvent(event.Clone());
}

bool press(MainWindow& window, int id, wxEventType type, std::chrono::milliseconds timeout)
{
    // A bound handler runs before the window's event table and passes the
    // event on; the flag outlives this call, as the binding does.
    auto handled = std::make_shared<bool>(false);
    window.Bind(wxEventTypeTag<wxCommandEvent>(type), [handled](wxCommandEvent& event) {
        *handled = true;
        // Without this the search for handlers would end here and the window's own would not run.
        event.Skip();
    }, id);
    click(window, id, type);
    // The flag is looked at once the window's handler has returned.
    return runUntil([handled] { return *handled; }, timeout);
}

bool isEnabled(int id)
{
    wxWindow* control = wxWindow::FindWindowById(id);
    // A control that does not exist reads as disabled.
    return control != nullptr && control->IsEnabled();
}

wxString logOf(const MainWindow& window) { return window.logText->GetValue(); }

ExpectMessageBox::ExpectMessageBox(const wxString& text, const wxString& title, std::function<void()> shown)
    : message(text), caption(title), whileShown(std::move(shown))
{
}

int ExpectMessageBox::OnInvoked(wxMessageDialog* dialog) const
{
    // Expectations rather than assertions: the function must still return an answer, so that a
    // wrong box does not block the test.
    EXPECT_EQ(dialog->GetMessage(), message);
    EXPECT_EQ(dialog->GetCaption(), caption);
    // Compares the button flags alone: an error icon beside wxOK passes, an added wxCANCEL fails.
    EXPECT_EQ(dialog->GetMessageDialogStyle() & (wxOK | wxCANCEL | wxYES_NO), wxOK);
    if (whileShown)
        whileShown();
    return wxID_OK;
}

// Defined here because the header only declares it; the destructor must sit below, where the type
// is complete for unique_ptr.
struct Sampler::Timer : wxTimer {
    std::function<void()> sample;
    void Notify() override { sample(); }
};

Sampler::Sampler(std::function<void()> sample) : timer(new Timer)
{
    timer->sample = std::move(sample);
    timer->Start(5);
}

Sampler::~Sampler() { timer->Stop(); }

ApprovedImage approvedAsItIs(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration. A file that
    // cannot be opened gives no bytes, hence length 0.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ApprovedImage approved;
    approved.length = static_cast<std::uint32_t>(bytes.size());
    ImageHasher hasher;
    hasher.Update(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    approved.digest = hasher.Finish();
    return approved;
}

}  // namespace harness
