// SPDX-License-Identifier: GPL-3.0-or-later
// quvar-dfu: the tool on the command line, without a window.
//
//   quvar-dfu list [--json]
//   quvar-dfu upgrade FILE [--port PATH] [--yes] [--json]
//   quvar-dfu restart [--port PATH]
//   quvar-dfu history [--json]
#include <cstring>
#include <sstream>

#include <CLI/CLI.hpp>
#include <libusb.h>
#include <wx/init.h>
#include <wx/intl.h>

#include "exit-codes.h"
#include "argument-text.h"
#include "history-command.h"
#include "upgrade-report.h"
#include "json-values.h"
#include "library-versions.h"
#include "list-command.h"
#include "output.h"
#include "restart-command.h"
#include "running-mark.h"
#include "terminal.h"
#include "translation-setup.h"
#include "upgrade-command.h"
#include "upgrade-texts.h"
#include "usb-backend.h"

namespace
{

// libusb's default context for the life of a command.
class UsbSession
{
public:
    UsbSession() : ready(StartUsb() >= 0) {}
    ~UsbSession()
    {
        if (ready)
            libusb_exit(nullptr);
    }
    UsbSession(const UsbSession&) = delete;
    UsbSession& operator=(const UsbSession&) = delete;

    const bool ready;
};

std::string VersionText()
{
#ifdef _WIN32
    // The backend libusb uses is known once it has started; the command
    // ends after this text.
    const UsbSession usb;
#endif
    return Utf8(wxString("quvar-dfu ") + QUVAR_VERSION + "\n" + UsbLibraryVersionText() + "\n"
                + ToolkitVersionText());
}

std::string ExitCodesText()
{
    return Utf8(wxString(_("Exit codes:")) + "\n"
                + "  0  " + _("done") + "\n"
                + "  1  " + _("the upgrade or restart failed, or the device did not come back in normal mode; it may be left in DFU mode") + "\n"
                + "  2  " + _("usage error, or --yes is missing where nobody can confirm") + "\n"
                + "  3  " + _("no device, several devices, or none on the given port") + "\n"
                + "  4  " + _("image refused: unreadable, wrong size or for another model") + "\n"
                + "  5  " + _("access to the device refused: see the udev rule and the group plugdev") + "\n"
                + "  6  " + _("the output could not be written (standard output closed or full)"));
}

// The command's exit code, or EXIT_OUTPUT_FAILED when the command succeeded
// but standard output could not take all it printed; the reason goes to
// standard error.
int CheckedOutput(int code)
{
    int error = 0;
    if (!OutputFailed(error))
        return code;
    // TRANSLATORS: %s is the system's reason, such as "No space left on device".
    Err(ErrorPrefixText() + wxString::Format(_("Can't write to standard output: %s"), std::strerror(error))
        + "\n");
    return code == EXIT_DONE ? EXIT_OUTPUT_FAILED : code;
}


// The command line names the upgrade subcommand and --json after it.
bool UpgradeAsksForJson(int argc, char** argv)
{
    int i = 1;
    while (i < argc && std::strcmp(argv[i], "upgrade") != 0)
        ++i;
    for (++i; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--json") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    OccupyClosedStandardStreams();
    IgnoreBrokenPipes();
    // The toolkit's base library: strings, files and the catalogues. No
    // window and no display. The arguments are read below as the system's
    // bytes; the toolkit gets the program's name only, so that it does not
    // warn of an argument (a file name) that is not valid in the locale.
    int toolkitArgc = 1;
    wxInitializer toolkit(toolkitArgc, argv);
    if (!toolkit.IsOk())
    {
        Err("quvar-dfu: cannot initialise the toolkit\n");
        return EXIT_UPGRADE_FAILED;
    }
    wxLocale locale;
    SetUpTranslations(locale);
    // Tells the Windows installer that the program runs.
    const RunningMark running;

    CLI::App app(Utf8(_("Upgrades the firmware of QUVAR USB audio devices.")), "quvar-dfu");
    app.set_version_flag("--version", VersionText, Utf8(_("Show the versions of the program and its libraries")));
    app.set_help_flag("-h,--help", Utf8(_("Show this help and exit")));
    app.require_subcommand(1);
    app.footer(ExitCodesText());

    bool json = false;
    CLI::App* list = app.add_subcommand(
        "list", Utf8(_("List the supported devices: port, VID:PID, mode, firmware version and strings")));
    list->set_help_flag("-h,--help", Utf8(_("Show this help and exit")));
    list->add_flag("--json", json,
                   Utf8(_("Print a JSON array of objects with the keys port, vendor_id, product_id, mode, "
                          "firmware_version, manufacturer, product, serial_number, error and error_code")));

    UpgradeRequest request;
    CLI::App* upgrade = app.add_subcommand(
        "upgrade", Utf8(_("Upgrade the firmware of one device with the image FILE")));
    upgrade->set_help_flag("-h,--help", Utf8(_("Show this help and exit")));
    upgrade->add_option("FILE", request.imagePath, Utf8(_("The firmware image (.bin) for the device's model")))
        ->required();
    CLI::Option* upgradePort = upgrade->add_option("--port", request.portPath,
                        Utf8(_("The port path of the device to upgrade, as \"list\" shows it (needed when "
                               "several devices are connected)")))
        ->type_name("PATH");
    upgrade->add_flag("--all", request.all,
                      Utf8(_("Upgrade every connected device whose model fits the image, all at once, and list the "
                             "others")))
        ->excludes(upgradePort);
    upgrade->add_flag("-y,--yes", request.confirmed, Utf8(_("Upgrade without asking for confirmation")));
    upgrade->add_flag("--json", request.json,
                      Utf8(_("Print the upgrade's course and outcome as JSON Lines, one object per line; needs --yes")));
    upgrade->footer(ExitCodesText());

    std::string restartPort;
    CLI::App* restart = app.add_subcommand(
        "restart", Utf8(_("Restart a device that was left in DFU mode with its firmware, without an image")));
    restart->set_help_flag("-h,--help", Utf8(_("Show this help and exit")));
    restart->add_option("--port", restartPort,
                        Utf8(_("The port path of the device to restart, as \"list\" shows it (needed when "
                               "several devices are connected)")))
        ->type_name("PATH");
    restart->footer(ExitCodesText());

    bool historyJson = false;
    CLI::App* history = app.add_subcommand(
        "history", Utf8(_("Show the history of upgrades made on this computer, oldest first")));
    history->set_help_flag("-h,--help", Utf8(_("Show this help and exit")));
    history->add_flag("--json", historyJson, Utf8(_("Print a JSON array of the history's records")));

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& error)
    {
        // --help and --version end here as well, with code 0. Their texts
        // go out as every other text does, so a terminal shows them alike.
        std::ostringstream out, err;
        const int code = app.exit(error, out, err);
        // A program that asked for JSON reads its usage error as JSON too.
        if (code != 0 && UpgradeAsksForJson(argc, argv))
            return CheckedOutput(ReportJsonUsageError(ArgumentText(err.str())));
        OutUtf8(out.str().c_str());
        WriteText(stderr, err.str().c_str());
        return CheckedOutput(code == 0 ? EXIT_DONE : EXIT_USAGE);
    }

    // The history needs no USB.
    if (history->parsed())
        return CheckedOutput(RunHistory(historyJson));

    UsbSession usb;
    if (!usb.ready)
    {
        Err(UsbInitFailedText() + "\n");
        return EXIT_UPGRADE_FAILED;
    }
    if (list->parsed())
        return CheckedOutput(RunList(json));
    if (restart->parsed())
        return CheckedOutput(RunRestart(restartPort));
    return CheckedOutput(RunUpgrade(request));
}
