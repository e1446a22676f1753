// SPDX-License-Identifier: GPL-3.0-or-later
// quvar-bench-client: one measured download, run as the command of
// quvar-dfu-emulator --dfu-mode (the device is already in DFU mode).
//
//   quvar-bench-client tool IMAGE RESULT [TIMER_MS]
//       the program's own main window and download worker (MyWorkerThread),
//       as during an upgrade, until the completion event is handled; a timer
//       on the GUI thread measures how live the window stays
//   quvar-bench-client bare IMAGE RESULT
//       a bare libusb loop making the same transfers
//   quvar-bench-client upgrade IMAGE RESULT
//       a whole upgrade in the program's main window, from a press of Start
//       to the "Download complete" box (run without --dfu-mode)
//
// RESULT receives "key value" lines. The phase start (first DFU_DNLOAD) is
// marked by the usb-probe preload library, which also notes when each block
// was confirmed (its DFU_GETSTATUS returned): the worker may hold a progress
// event back for up to PROGRESS_BATCH_INTERVAL and one block's time before it
// queues it, so the time from the confirmation to the handler is what the
// window lags behind the device.
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <libusb.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/file.h>
#include <wx/gauge.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "bench-clock.h"
#include "download-worker.h"
#include "firmware-image.h"
#include "main-window.h"
#include "usb-request-timeout.h"
#include "xmos-device.h"

namespace {

using bench::nowNs;
using bench::threadCpuUs;




// A field of /proc/self/status in kB (VmHWM, VmRSS), or -1.
long statusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

class Result {
public:
    explicit Result(const char* path) : out(path) {}
    template <typename T>
    void put(const char* key, T value)
    {
        out << key << ' ' << value << '\n';
    }

private:
    std::ofstream out;
};

// ---- the tool's own worker ------------------------------------------------

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// The real main window; only notes when the worker queues its events.
class BenchWindow : public MainWindow {
public:
    explicit BenchWindow(wxApp* application) : MainWindow(application, -1, "QUVAR DFU-Tool benchmark") {}

    void QueueEvent(wxEvent* event) override
    {
        const long long t = nowNs();
        if (event->GetEventType() == wxEVT_THREAD && event->GetId() == ID_WORKER_EVENT) {
            const size_t block = (static_cast<size_t>(static_cast<wxThreadEvent*>(event)->GetInt()) + 63) / 64;
            if (block < progressPosted.size())
                progressPosted[block] = t;
            ++progressEvents;
        } else if (event->GetEventType() == wxEVT_COMMAND_WORKERTHREAD_COMPLETED ||
                   event->GetEventType() == wxEVT_COMMAND_WORKERTHREAD_FAILED) {
            endPosted = t;
        }
        MainWindow::QueueEvent(event);
    }

    std::vector<long long> progressPosted;
    // When the device confirmed each block, from 1 (the probe's times).
    std::vector<long long> blockConfirmed;
    long progressEvents = 0;
    long long endPosted = 0;
};

class LatencyTimer : public wxTimer {
public:
    explicit LatencyTimer(int periodMs) : period(periodMs * 1000000LL) {}
    void Notify() override
    {
        const long long t = nowNs();
        if (last != 0)
            delays.push_back(std::max(0LL, t - last - period));
        last = t;
    }
    long long period;
    long long last = 0;
    std::vector<long long> delays;
};

class PollTimer : public wxTimer {
public:
    PollTimer(wxEventLoopBase& owner, std::function<bool()> condition) : loop(owner), done(std::move(condition)) {}
    void Notify() override
    {
        if (wxEventLoopBase::GetActive() == &loop && done())
            loop.Exit();
    }
    wxEventLoopBase& loop;
    std::function<bool()> done;
};

bool runUntil(const std::function<bool()>& done, int timeoutMs)
{
    const long long deadline = nowNs() + timeoutMs * 1000000LL;
    wxGUIEventLoop loop;
    PollTimer poll(loop, [&] { return done() || nowNs() >= deadline; });
    poll.Start(5);
    loop.Run();
    poll.Stop();
    return done();
}

long long percentile(std::vector<long long> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
    return values[index];
}

// The toolkit and the application object, as the program starts them.
bool startToolkit()
{
    wxApp::SetInstance(new BenchApp);
    static char name[] = "quvar-dfu-tool";
    static char* argv[] = {name, nullptr};
    int argc = 1;
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "quvar-bench-client: cannot start the toolkit\n");
        return false;
    }
    return true;
}

void endToolkit(wxWindow* window)
{
    window->Destroy();
    runUntil([] { return false; }, 20);
    wxTheApp->OnExit();
    wxEntryCleanup();
}

int runTool(const char* image, Result& result, int timerMs)
{
    if (!startToolkit())
        return 1;
    BenchWindow* window = new BenchWindow(wxTheApp);
    window->Show();

    // The scan opens the device within half a second.
    if (!runUntil([&] { return window->device->isOpen(); }, 10000)) {
        std::fprintf(stderr, "quvar-bench-client: the window never opened the device\n");
        return 1;
    }
    // As during an upgrade: the scan timer keeps ticking, but only yields.
    window->upgradeRunning = true;
    if (window->device->claim_interface() != 0) {
        std::fprintf(stderr, "quvar-bench-client: cannot claim the DFU interface\n");
        return 1;
    }

    // Shared with the worker, as the Start procedure shares it.
    const auto file = std::make_shared<wxFile>(image, wxFile::read);
    // The checks' reading and digest, as Start takes them; the product ID
    // is the image's own.
    ApprovedImage approved;
    if (CheckFirmwareImage(*file, window->device->getPID(), &approved) != FirmwareCheckResult::Ok) {
        std::fprintf(stderr, "quvar-bench-client: the image does not fit the device\n");
        return 1;
    }
    const size_t blocks = static_cast<size_t>((file->Length() + 63) / 64);
    // Timer period 0: a memory run, which keeps no per-block timings of its
    // own, so that the peak RSS is the tool's alone.
    const bool traced = timerMs > 0;
    if (traced) {
        window->progressPosted.assign(blocks + 1, 0);
        // The probe writes the n-th DFU_GETSTATUS's return time to index n + 1,
        // the block it confirms; the last one is the end of the transfer's.
        using NoteStatusTimes = void (*)(long long*, long);
        window->blockConfirmed.assign(blocks + 2, 0);
        if (auto note = reinterpret_cast<NoteStatusTimes>(dlsym(RTLD_DEFAULT, "quvar_probe_note_status_times")))
            note(window->blockConfirmed.data() + 1, static_cast<long>(blocks + 1));
    }
    // As the Start procedure sets it: a unit per block, and the restart's share.
    window->progressGauge->SetRange(static_cast<int>(file->Length() / 64) + 500);
    window->progressGauge->SetValue(0);
    std::vector<long long> progressLag, confirmedLag, heldBack;
    if (traced) {
        progressLag.reserve(blocks);
        confirmedLag.reserve(blocks);
        heldBack.reserve(blocks);
    }
    long long endHandled = 0, lastProgressHandled = 0, cpuAtEnd = 0, guiCpuAtEnd = 0;
    bench::ThreadUsage guiUsageAtEnd;
    bool failed = false;
    wxGUIEventLoop loop;

    window->Bind(wxEVT_THREAD, [&](wxThreadEvent& event) {
        const long long t = nowNs();
        const size_t block = (static_cast<size_t>(event.GetInt()) + 63) / 64;
        if (block < window->progressPosted.size() && window->progressPosted[block] != 0)
            progressLag.push_back(t - window->progressPosted[block]);
        if (block < window->blockConfirmed.size() && window->blockConfirmed[block] != 0) {
            confirmedLag.push_back(t - window->blockConfirmed[block]);
            if (window->progressPosted[block] != 0)
                heldBack.push_back(window->progressPosted[block] - window->blockConfirmed[block]);
        }
        lastProgressHandled = t;
        event.Skip();  // on to the window's own handler: the gauge
    }, ID_WORKER_EVENT);
    auto end = [&](bool failure) {
        endHandled = nowNs();
        cpuAtEnd = bench::processCpuUs();
        guiCpuAtEnd = threadCpuUs();
        guiUsageAtEnd = bench::threadUsage();
        failed = failure;
        loop.Exit();
    };
    window->Bind(wxEVT_COMMAND_WORKERTHREAD_COMPLETED, [&](wxThreadEvent&) { end(false); });
    window->Bind(wxEVT_COMMAND_WORKERTHREAD_FAILED, [&](wxThreadEvent& event) {
        std::fprintf(stderr, "quvar-bench-client: download failed: %s\n", event.GetString().utf8_str().data());
        end(true);
    });

    MyWorkerThread* worker = new MyWorkerThread(window, file, approved, window->device);
    window->workerThread = worker;
    if (worker->Create() != wxTHREAD_NO_ERROR) {
        std::fprintf(stderr, "quvar-bench-client: cannot create the worker\n");
        return 1;
    }
    LatencyTimer timer(timerMs);
    if (traced)
        timer.Start(timerMs);
    const long long started = nowNs();
    const long long guiCpuAtStart = threadCpuUs();
    const bench::ThreadUsage guiUsageAtStart = bench::threadUsage();
    worker->Run();
    loop.Run();
    timer.Stop();

    result.put("ok", failed ? 0 : 1);
    result.put("run_ns", started);
    result.put("end_handled_ns", endHandled);
    result.put("cpu_end_us", cpuAtEnd);
    result.put("gui_cpu_us", guiCpuAtEnd - guiCpuAtStart);
    result.put("gui_user_us", guiUsageAtEnd.userUs - guiUsageAtStart.userUs);
    result.put("gui_system_us", guiUsageAtEnd.systemUs - guiUsageAtStart.systemUs);
    result.put("gui_waits", guiUsageAtEnd.voluntarySwitches - guiUsageAtStart.voluntarySwitches);
    result.put("gui_preemptions", guiUsageAtEnd.involuntarySwitches - guiUsageAtStart.involuntarySwitches);
    result.put("end_posted_ns", window->endPosted);
    result.put("last_progress_handled_ns", lastProgressHandled);
    result.put("progress_events", window->progressEvents);
    result.put("progress_handled", progressLag.size());
    result.put("progress_lag_max_ns", percentile(progressLag, 1.0));
    result.put("progress_lag_p99_ns", percentile(progressLag, 0.99));
    result.put("confirmed_handled", confirmedLag.size());
    result.put("confirmed_lag_p50_ns", percentile(confirmedLag, 0.5));
    result.put("confirmed_lag_p99_ns", percentile(confirmedLag, 0.99));
    result.put("confirmed_lag_max_ns", percentile(confirmedLag, 1.0));
    result.put("held_back_max_ns", percentile(heldBack, 1.0));
    result.put("timer_ticks", timer.delays.size());
    result.put("timer_delay_max_ns", percentile(timer.delays, 1.0));
    result.put("timer_delay_p99_ns", percentile(timer.delays, 0.99));
    {
        std::string all;
        for (long long d : timer.delays)
            all += std::to_string(d / 1000) + ",";
        result.put("timer_delays_us", all.empty() ? std::string("-") : all);
    }
    result.put("vmhwm_kb", statusKb("VmHWM"));
    result.put("vmrss_kb", statusKb("VmRSS"));

    // The worker deletes itself.
    runUntil([&] {
        wxCriticalSectionLocker locker(window->workerThreadLock);
        return !window->workerAlive;
    }, 10000);
    window->upgradeRunning = false;
    window->device->close();
    endToolkit(window);
    return failed ? 1 : 0;
}

// ---- a whole upgrade, from Start to the closing message box -----------------

// Answers the program's message boxes with OK without showing them, and notes
// when the first one came.
class BoxAnswer : public wxModalDialogHook {
public:
    int Enter(wxDialog* dialog) override
    {
        if (shownNs == 0) {
            shownNs = nowNs();
            if (auto* box = wxDynamicCast(dialog, wxMessageDialog))
                caption = box->GetCaption();
        }
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}

    long long shownNs = 0;
    wxString caption;
};

int runUpgrade(const char* image, Result& result)
{
    if (!startToolkit())
        return 1;
    BoxAnswer boxes;
    boxes.Register();
    BenchWindow* window = new BenchWindow(wxTheApp);
    window->Show();
    wxString path = wxString::FromUTF8(image);
    window->SetFirmwareFile(path);
    // The scan finds the device and enables Start.
    if (!runUntil([] {
            wxWindow* start = wxWindow::FindWindowById(ID_START_BUTTON);
            return start != nullptr && start->IsEnabled();
        }, 10000)) {
        std::fprintf(stderr, "quvar-bench-client: Start never became ready\n");
        return 1;
    }

    // The marks of the log: each the first time the log shows the line.
    struct Mark {
        const char* text;
        bool atEnd;
        long long ns;
    };
    Mark marks[] = {{"Entering upgrade mode...", false, 0},
                    {"Upgrade device opened.", false, 0},
                    {"Restarting device...done.", true, 0}};
    window->logText->Bind(wxEVT_TEXT, [&](wxCommandEvent& event) {
        const long long t = nowNs();
        const wxString log = window->logText->GetValue();
        for (Mark& mark : marks)
            if (mark.ns == 0 && (mark.atEnd ? log.EndsWith(mark.text) : log.Contains(mark.text)))
                mark.ns = t;
        event.Skip();
    });
    long long completedNs = 0;
    window->Bind(wxEVT_COMMAND_WORKERTHREAD_COMPLETED, [&](wxThreadEvent& event) {
        completedNs = nowNs();
        event.Skip();  // on to the window's own handler: the restart and the box
    });

    const long long startNs = nowNs();
    wxQueueEvent(window, new wxCommandEvent(wxEVT_BUTTON, ID_START_BUTTON));
    runUntil([&] { return boxes.shownNs != 0 && !window->upgradeRunning; }, 600000);

    result.put("ok", boxes.caption == "Download complete" ? 1 : 0);
    result.put("start_ns", startNs);
    result.put("switch_ns", marks[0].ns);
    result.put("opened_ns", marks[1].ns);
    result.put("completed_ns", completedNs);
    result.put("restarted_ns", marks[2].ns);
    result.put("box_ns", boxes.shownNs);
    if (boxes.caption != "Download complete")
        std::fprintf(stderr, "quvar-bench-client: the upgrade ended with \"%s\"; log:\n%s\n",
                     boxes.caption.utf8_str().data(), window->logText->GetValue().utf8_str().data());

    boxes.Unregister();
    endToolkit(window);
    return boxes.caption == "Download complete" ? 0 : 1;
}

// ---- the bare libusb loop ---------------------------------------------------

int runBare(const char* image, Result& result)
{
    if (libusb_init(nullptr) < 0)
        return 1;
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(nullptr, 0x7E51, 0x0086);
    if (handle == nullptr || libusb_claim_interface(handle, 0) != 0) {
        std::fprintf(stderr, "quvar-bench-client: cannot open and claim the device\n");
        return 1;
    }
    FILE* in = std::fopen(image, "rb");
    if (in == nullptr)
        return 1;
    unsigned char block[64];
    unsigned char status[6];
    bool ok = true;
    auto getStatus = [&] {
        const int r = libusb_control_transfer(handle, 0xA1, 0x03, 0, 0, status, 6, USB_REQUEST_TIMEOUT_MS);
        return r == 6 && status[0] == 0;
    };
    uint16_t number = 0;
    size_t got;
    while (ok && (got = std::fread(block, 1, sizeof block, in)) > 0) {
        std::memset(block + got, 0, sizeof block - got);
        ok = libusb_control_transfer(handle, 0x21, 0x01, number++, 0, block, 64, USB_REQUEST_TIMEOUT_MS) == 64 &&
             getStatus();
    }
    ok = ok && libusb_control_transfer(handle, 0x21, 0x01, 0, 0, nullptr, 0, USB_REQUEST_TIMEOUT_MS) == 0 &&
         getStatus();
    const long long ended = nowNs();
    const long long cpu = bench::processCpuUs();
    std::fclose(in);
    result.put("ok", ok ? 1 : 0);
    result.put("end_handled_ns", ended);
    result.put("cpu_end_us", cpu);
    result.put("vmhwm_kb", statusKb("VmHWM"));
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    libusb_exit(nullptr);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: quvar-bench-client tool|bare|upgrade IMAGE RESULT [TIMER_MS]\n");
        return 2;
    }
    const std::string mode = argv[1];
    Result result(argv[3]);
    if (mode == "tool")
        return runTool(argv[2], result, argc > 4 ? std::atoi(argv[4]) : 10);
    if (mode == "bare")
        return runBare(argv[2], result);
    if (mode == "upgrade")
        return runUpgrade(argv[2], result);
    std::fprintf(stderr, "quvar-bench-client: unknown mode %s\n", mode.c_str());
    return 2;
}
