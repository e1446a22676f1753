// SPDX-License-Identifier: GPL-3.0-or-later
// "quvar-dfu upgrade --all FILE": every connected device whose model fits
// the image is upgraded by a "quvar-dfu upgrade --yes --json --port P FILE"
// process of its own, all at once. This process reads their JSON Lines and
// shows them: one line per device on a terminal, plain lines elsewhere, the
// objects themselves (each with its port) with --json; then the outcome of
// each device and the exit code of the worst.
#include "upgrade-all-command.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/file.h>
#include <wx/intl.h>

#include "answer.h"
#include "child-process.h"
#include "child-report.h"
#include "device-list.h"
#include "display-text.h"
#include "exit-codes.h"
#include "firmware-image.h"
#include "json-values.h"
#include "output.h"
#include "progress-display.h"
#include "terminal.h"
#include "upgrade-texts.h"

namespace
{

using Json = nlohmann::ordered_json;

// The terminal's lines are redrawn at most this often (and at the end).
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

// One device of the batch, as its process tells it.
struct Upgrade : ChildReport
{
    ListedDevice device;
    ChildProcess process;
    // The tenth of the progress the plain lines have shown, and their last line.
    unsigned int tenthShown = 0;
    wxString lastPlain;
};

// Whether the device's process went on past the image's checks: then
// something may have been sent to the device.
bool MayHaveSent(const Upgrade& u)
{
    return !u.phase.empty() && u.phase != "check";
}

// The lines the processes write, in the order they come, from one reading
// thread per process.
class LineQueue
{
public:
    void Push(std::size_t index, std::string line, bool end)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            items.push_back(Item{index, std::move(line), end});
        }
        ready.notify_one();
    }

    // Waits up to timeout for a line; false when none came.
    bool Pop(std::size_t& index, std::string& line, bool& end, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!ready.wait_for(lock, timeout, [this] { return !items.empty(); }))
            return false;
        index = items.front().index;
        line.swap(items.front().line);
        end = items.front().end;
        items.pop_front();
        return true;
    }

private:
    struct Item
    {
        std::size_t index;
        std::string line;
        bool end;
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Item> items;
};

wxString Shown(const wxString& text)
{
    return DisplayText(text, TerminalReplacement());
}

// What a device's line says now (without its port).
wxString StateText(const Upgrade& u, bool terminal)
{
    if (u.finished || u.exitCode >= 0)
    {
        if (u.exitCode == EXIT_DONE)
            return FirmwareVersionChangeText(u.device.firmwareVersion, u.firmwareAfter);
        return u.message.empty() ? UpgradeFailedText() : ErrorPrefixText() + u.message;
    }
    if (!u.signalText.empty())
        return u.signalText;
    if (u.phase == "download" && u.total > 0)
        return terminal ? ProgressDisplay::Bar(u.bytesSent, u.total, 20) + " "
                              + ProgressDisplay::StatusText(u.bytesSent, u.total, -1)
                        : ProgressDisplay::StatusText(u.bytesSent, u.total, -1);
    if (u.phase == "switch" || u.phase == "recovery")
        return EnteringUpgradeModeText();
    if (u.phase == "end" || u.phase == "restart" || u.phase == "confirm")
        return RestartingDeviceText();
    return Shown(u.device.product + " " + u.device.firmwareVersion);
}

// The worst of the devices' exit codes: a failed upgrade (the device may be
// left in DFU mode, or the process ended without a result) before any other.
int WorstExitCode(const std::vector<std::unique_ptr<Upgrade>>& upgrades)
{
    int worst = EXIT_DONE;
    for (const auto& u : upgrades)
    {
        const int code = u->exitCode;
        if (code == EXIT_UPGRADE_FAILED || code < 0 || code > EXIT_OUTPUT_FAILED)
            return EXIT_UPGRADE_FAILED;
        if (code > worst)
            worst = code;
    }
    return worst;
}

class Batch
{
public:
    Batch(bool asJson, bool onTerminal, const StopSignals& stopSignals)
        : json(asJson), terminal(onTerminal && !asJson), signals(stopSignals)
    {
    }

    std::vector<std::unique_ptr<Upgrade>> upgrades;

    // Reads every process to its end and shows what they say.
    void Follow()
    {
        std::vector<std::thread> readers;
        for (std::size_t i = 0; i < upgrades.size(); ++i)
            readers.emplace_back([this, i] {
                std::string line;
                while (upgrades[i]->process.ReadLine(line))
                    queue.Push(i, line, false);
                queue.Push(i, std::string(), true);
            });
        if (terminal)
            DrawLines(false);
        std::size_t running = upgrades.size();
        bool changed = false;
        auto lastDrawn = std::chrono::steady_clock::now();
        while (running > 0)
        {
            PassOnSignals();
            std::size_t index = 0;
            std::string line;
            bool end = false;
            if (queue.Pop(index, line, end, REDRAW_INTERVAL))
            {
                changed = true;
                Upgrade& u = *upgrades[index];
                if (end)
                {
                    --running;
                    u.exitCode = u.process.Wait();
                    // No result seen, or one that could not be read, is no success.
                    if (u.malformed || (!u.finished && u.exitCode == EXIT_DONE))
                        u.exitCode = EXIT_UPGRADE_FAILED;
                    if (!u.finished && !json)
                        ShowPlain(u);
                }
                else
                    Take(u, line);
            }
            const auto now = std::chrono::steady_clock::now();
            if (terminal && changed && (running == 0 || now - lastDrawn >= REDRAW_INTERVAL))
            {
                changed = false;
                DrawLines(true);
                lastDrawn = now;
            }
        }
        for (std::thread& reader : readers)
            reader.join();
    }

private:
    // A SIGTERM or SIGHUP sent to this process alone goes on to each
    // upgrade, which follows it as a single upgrade does: the first warns,
    // the second stops the download between two blocks.
    void PassOnSignals()
    {
        int last = 0;
        const int count = signals.OwnCount(last);
        for (; passedOn < count; ++passedOn)
            for (auto& u : upgrades)
                u->process.Signal(last);
    }

    // One object of a device's stream.
    void Take(Upgrade& u, const std::string& line)
    {
        if (u.malformed)
            return;
        Json object;
        if (!TakeChildLine(u, line, object))
        {
            if (!json && !terminal)
                ShowPlain(u);
            return;
        }
        if (json)
        {
            // The device's objects, each with its port first.
            Json tagged;
            tagged["port"] = Utf8(u.device.portPath);
            for (auto it = object.begin(); it != object.end(); ++it)
                if (it.key() != "port")
                    tagged[it.key()] = it.value();
            OutUtf8((tagged.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n").c_str());
        }
        if (!json && !terminal)
            ShowPlain(u);
    }

    // Elsewhere than on a terminal: a line when a device's state changes,
    // its progress every tenth.
    void ShowPlain(Upgrade& u)
    {
        // The device's line before its upgrade starts was the list's.
        if (terminal || json || ((u.phase.empty() || u.phase == "check") && !u.finished && u.exitCode < 0))
            return;
        if (u.phase == "download" && u.total > 0 && !u.finished && u.exitCode < 0 && u.signalText.empty())
        {
            const unsigned int tenth =
                static_cast<unsigned int>(static_cast<std::uint64_t>(u.bytesSent) * 10 / u.total);
            if (tenth == 0 || tenth <= u.tenthShown)
                return;
            u.tenthShown = tenth;
        }
        const wxString text = Shown(u.device.portPath) + ": " + StateText(u, false);
        if (text == u.lastPlain)
            return;
        u.lastPlain = text;
        Out(text + "\n");
    }

    // On a terminal: a line per device, drawn over the last drawing.
    void DrawLines(bool again)
    {
        wxString text;
        if (again)
            text << "\033[" << upgrades.size() << "A";
        for (const auto& u : upgrades)
            text << "\r" << Shown(u->device.portPath) << "  " << StateText(*u, true) << "\033[K\n";
        Out(text);
    }

    bool json, terminal;
    const StopSignals& signals;
    // How many of this process's own stop signals went on to the upgrades.
    int passedOn = 0;
    LineQueue queue;
};

} // namespace

namespace
{

// Ends before any upgrade started: the error, on standard error or as the
// summary object.
int EndEarly(bool json, int exitCode, const wxString& text)
{
    if (!json)
    {
        Err(text + "\n");
        return exitCode;
    }
    Json summary;
    summary["event"] = "summary";
    summary["exit_code"] = exitCode;
    summary["message"] = Utf8(text);
    summary["devices"] = Json::array();
    OutUtf8((summary.dump() + "\n").c_str());
    return exitCode;
}

wxString LeftAloneText()
{
    return _("Left alone: the image is for another model.");
}

} // namespace

int RunUpgradeAll(const UpgradeRequest& request)
{
    if (request.json)
        KeepTextsForJson();
    const std::vector<ListedDevice> listed = ListSupportedDevices();
    if (listed.empty())
        return EndEarly(request.json, EXIT_NO_DEVICE, ErrorPrefixText() + DeviceCountText(0));

    // The image, checked once for each model there is.
    std::map<std::uint16_t, FirmwareCheckResult> checks;
    for (const ListedDevice& device : listed)
    {
        if (checks.count(device.productId) != 0)
            continue;
        wxFile file;
        FirmwareCheckResult check = OpenFirmwareImage(file, request.imagePath);
        if (check == FirmwareCheckResult::Ok)
            check = CheckFirmwareImage(file, device.productId);
        if (check != FirmwareCheckResult::Ok && check != FirmwareCheckResult::WrongDeviceId)
            return EndEarly(request.json, EXIT_IMAGE_REFUSED, FirmwareCheckLogLine(check));
        checks[device.productId] = check;
    }

    // Each device's upgrade in a process of its own; a stop signal reaches
    // them as it reaches this one (a terminal's Ctrl+C reaches the whole
    // process group; a SIGTERM or SIGHUP sent to this process alone is passed
    // on), and each follows it as a single upgrade does, while this process
    // waits for their ends.
    StopSignals signals;
    Batch batch(request.json, StdoutIsTerminal(), signals);
    std::vector<const ListedDevice*> leftAlone;
    for (const ListedDevice& device : listed)
    {
        const bool fits = checks[device.productId] == FirmwareCheckResult::Ok;
        if (!request.json)
            Out(Shown(device.portPath) + "  " + Shown(device.product + " " + device.firmwareVersion)
                + (fits ? wxString() : "  " + LeftAloneText()) + "\n");
        if (!fits)
        {
            leftAlone.push_back(&device);
            continue;
        }
        batch.upgrades.push_back(std::make_unique<Upgrade>());
        batch.upgrades.back()->device = device;
    }
    if (batch.upgrades.empty())
        return EndEarly(request.json, EXIT_IMAGE_REFUSED, FirmwareCheckLogLine(FirmwareCheckResult::WrongDeviceId));

    if (!request.confirmed)
    {
        Err(_("Upgrade the firmware of the devices above? [y/N] "));
        std::string answer;
        if (!ReadInputLine(answer) || !IsYes(answer))
        {
            Err(_("Not started.") + wxString("\n"));
            return EXIT_UPGRADE_FAILED;
        }
    }

    const std::string program = OwnExecutablePath();
    // "--" before the file: a file name that starts with "-" is no option.
    for (auto& u : batch.upgrades)
        if (program.empty() ||
            !u->process.Start(program, {"upgrade", "--yes", "--json", "--port", Utf8(u->device.portPath), "--",
                                        request.imagePath}))
            u->exitCode = EXIT_UPGRADE_FAILED;
    batch.Follow();

    const int exitCode = WorstExitCode(batch.upgrades);
    int upgraded = 0;
    for (const auto& u : batch.upgrades)
        upgraded += u->exitCode == EXIT_DONE ? 1 : 0;
    if (request.json)
    {
        Json summary;
        summary["event"] = "summary";
        summary["exit_code"] = exitCode;
        summary["devices"] = Json::array();
        for (const auto& u : batch.upgrades)
            summary["devices"].push_back(Json{{"port", Utf8(u->device.portPath)},
                                              {"outcome", u->exitCode == EXIT_DONE ? "upgraded" : "failed"},
                                              {"exit_code", u->exitCode},
                                              {"message", TextOrNull(u->message)},
                                              {"firmware_before", TextOrNull(u->device.firmwareVersion)},
                                              {"firmware_after", TextOrNull(u->firmwareAfter)}});
        for (const ListedDevice* device : leftAlone)
            summary["devices"].push_back(Json{{"port", Utf8(device->portPath)},
                                              {"outcome", "left_alone"},
                                              {"exit_code", nullptr},
                                              {"message", Utf8(LeftAloneText())},
                                              {"firmware_before", TextOrNull(device->firmwareVersion)},
                                              {"firmware_after", nullptr}});
        OutUtf8((summary.dump() + "\n").c_str());
        return exitCode;
    }
    for (const auto& u : batch.upgrades)
        for (const wxString& warning : u->warnings)
            Err(Shown(u->device.portPath) + ": " + warning + "\n");
    // TRANSLATORS: the first %d is the number of devices upgraded, the second that of devices tried.
    Out(wxString::Format(_("Devices upgraded: %d of %d"), upgraded, static_cast<int>(batch.upgrades.size()))
        + "\n");
    // A device that failed from the switch on may be left in DFU mode; one
    // whose upgrade ended before it sent anything is as it was.
    bool maybeLeftInDfuMode = false;
    for (const auto& u : batch.upgrades)
        maybeLeftInDfuMode = maybeLeftInDfuMode || (u->exitCode == EXIT_UPGRADE_FAILED && MayHaveSent(*u));
    if (maybeLeftInDfuMode)
        Err("\n" + RecoveryAdvice() + "\n");
    return exitCode;
}
