// SPDX-License-Identifier: GPL-3.0-or-later
// The real window in the user's language: with a German locale it shows the
// German catalogue compiled into the build tree, found under the working
// directory; with a language that has no catalogue, or a locale the system
// can't set, it shows the texts as written in the sources. The tests run with the build directory as their
// working directory, as the program does when started from there.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app-harness.h"
#include "main-window.h"
#include "preload.h"
#include "testbed.h"

using namespace emu;
using namespace harness;
using namespace std::chrono_literals;

namespace {

struct LanguageCase {
    const char* name;
    const char* lang;  // LANG; LC_ALL, LC_MESSAGES and LANGUAGE are unset
    bool installed;    // the system has this locale, so the toolkit can set it
    // Labels of the groups, the fixed device labels and the buttons, in window order.
    std::vector<std::string> labels;
    std::string fileMenu;
    std::string aboutItem;
    std::string noDevice;
    std::string accessRefused;
};

const LanguageCase kOriginal{
    "", "", true,
    {"Device", "Manufacturer:", "Product:", "Current firmware:", "VID/PID:", "Serial number:", "Firmware",
     "Browse...", "Upgrade", "Start", "Close"},
    "&File",
    "About QUVAR DFU-Tool\tF1",
    "No device found. Please connect the device you would like to upgrade.",
    "Error: Can't open device. You have insufficient permissions.",
};

LanguageCase original(const char* name, const char* lang, bool installed)
{
    LanguageCase c = kOriginal;
    c.name = name;
    c.lang = lang;
    c.installed = installed;
    return c;
}

const LanguageCase kCases[] = {
    {"German", "de_DE.UTF-8", true,
     {"Gerät", "Hersteller:", "Produkt:", "Aktuelle Firmware:", "VID/PID:", "Seriennummer:", "Firmware",
      "Durchsuchen...", "Aktualisierung", "Starten", "Schließen"},
     "&Datei",
     "Über QUVAR DFU-Tool\tF1",
     "Kein Gerät gefunden. Bitte schließen Sie das Gerät an, das Sie aktualisieren möchten.",
     "Fehler: Das Gerät kann nicht geöffnet werden. Sie haben keine ausreichenden Zugriffsrechte."},
    // The locale can't be set: the toolkit's locale stays unset.
    original("UnknownLanguage", "xx_XX.UTF-8", false),
    // The locale is set, and the tool has no catalogue for Dutch.
    original("LanguageWithoutCatalogue", "nl_NL.UTF-8", true),
    original("NoLanguage", "C.UTF-8", true),
};

// Names the case in test names and messages.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

std::string utf8(const wxString& s) { return std::string(s.utf8_str().data()); }

// The non-empty labels of the static boxes, static texts and buttons, depth first.
void collectLabels(const wxWindow* parent, std::vector<std::string>& labels)
{
    for (const wxWindow* child : parent->GetChildren()) {
        if (dynamic_cast<const wxStaticBox*>(child) || dynamic_cast<const wxStaticText*>(child) ||
            dynamic_cast<const wxButton*>(child)) {
            if (!child->GetLabel().empty())
                labels.push_back(utf8(child->GetLabel()));
        }
        collectLabels(child, labels);
    }
}

class Language : public testing::TestWithParam<LanguageCase> {
protected:
    void SetUp() override
    {
        // The locale comes from the environment when the application starts.
        setenv("LANG", GetParam().lang, 1);
        for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            unsetenv(var);
        // Each case takes its own branch only with the locale as the system has it.
        const bool installed = std::setlocale(LC_ALL, GetParam().lang) != nullptr;
        std::setlocale(LC_ALL, "C");
        ASSERT_EQ(installed, GetParam().installed)
            << "the locale " << GetParam().lang << (installed ? " is" : " is not")
            << " installed here (scripts/install-deps.sh generates the ones the tests need)";
        // The German catalogue, where the program looks under its working directory.
        ASSERT_TRUE(wxFileName::FileExists("de/LC_MESSAGES/QUVAR DFU-Tool.mo"))
            << "the build has not compiled the German catalogue into " << utf8(wxGetCwd());
    }
    void TearDown() override { session.reset(); }

    Testbed bed;  // before the window: it initialises libusb
    std::unique_ptr<AppSession> session;
};

TEST_P(Language, WindowMenuAndLogTexts)
{
    const LanguageCase& c = GetParam();
    session = std::make_unique<AppSession>();
    MainWindow& w = session->window();
    const wxString noDevice = wxString::FromUTF8(c.noDevice);
    ASSERT_TRUE(runUntil([&] { return logOf(w) == noDevice; }, 3s)) << utf8(logOf(w));

    // Not translated: the title.
    EXPECT_EQ(w.GetTitle(), "QUVAR USB Audio Firmware Upgrade");
    std::vector<std::string> labels;
    collectLabels(&w, labels);
    EXPECT_EQ(labels, c.labels);
    wxMenuBar* bar = w.GetMenuBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(utf8(bar->GetMenuLabel(0)), c.fileMenu);
    EXPECT_EQ(utf8(bar->GetMenu(0)->FindItemByPosition(0)->GetItemLabel()), c.aboutItem);

    // A text chosen from a table of marked texts and looked up when shown.
    EmulatedDevice& dev = bed.plug();
    dev.setOpenRefused(true);
    dropFileAccessOverride();  // the window opens the device on this thread
    const wxString refused = wxString::FromUTF8(c.accessRefused);
    EXPECT_TRUE(runUntil([&] { return logOf(w) == refused; }, 3s)) << utf8(logOf(w));
}

INSTANTIATE_TEST_SUITE_P(Languages, Language, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LanguageCase>& param) { return param.param.name; });

}  // namespace
