// SPDX-License-Identifier: GPL-3.0-or-later
// The real window in the user's language: with the locale of a language that
// has a catalogue it shows that catalogue, compiled into the build tree and
// found through QUVAR_DFU_CATALOGUE_DIR; a regional variant without a catalogue
// of its own shows its language's, or another region's of its language; a
// language without a catalogue, or a locale the system can't set, shows the
// texts as written in the sources. In every language the window keeps its
// size and each label, button and group caption has the room its text needs.
// A catalogue in the working directory is never read.
#include <gtest/gtest.h>

#include <algorithm>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app-harness.h"
#include "app.h"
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
    // The message box for a file that is not a firmware image: text, caption.
    std::string unsupportedFile;
    std::string unsupportedFileCaption;
};

const LanguageCase kEnglish{
    "", "", true,
    {"Device", "Manufacturer:", "Product:", "Current firmware:", "VID/PID:", "Serial number:", "Firmware",
     "Browse...", "Upgrade", "Start", "Close"},
    "&File",
    "About QUVAR DFU-Tool\tF1",
    "No device found. Please connect the device you would like to upgrade.",
    "Error: Can't open device. You have insufficient permissions.",
    "This file extension is not supported.\nFirmware files must have the extension .bin.",
    "Unsupported file extension",
};

const LanguageCase kGerman{
    "", "", true,
    {"Gerät", "Hersteller:", "Produkt:", "Aktuelle Firmware:", "VID/PID:", "Seriennummer:", "Firmware",
     "Durchsuchen...", "Aktualisierung", "Starten", "Schließen"},
    "&Datei",
    "Über QUVAR DFU-Tool\tF1",
    "Kein Gerät gefunden. Bitte schließen Sie das Gerät an, das Sie aktualisieren möchten.",
    "Fehler: Das Gerät kann nicht geöffnet werden. Sie haben keine ausreichenden Zugriffsrechte.",
    "Diese Dateiendung wird nicht unterstützt.\nFirmware-Dateien müssen die Endung .bin haben.",
    "Nicht unterstützte Dateiendung",
};

// French puts a no-break space before the colon.
const LanguageCase kFrench{
    "", "", true,
    {"Périphérique", "Fabricant\u00a0:", "Produit\u00a0:", "Micrologiciel actuel\u00a0:", "VID/PID:",
     "Numéro de série\u00a0:", "Micrologiciel", "Parcourir…", "Mise à niveau", "Démarrer", "Fermer"},
    "&Fichier",
    "À propos de QUVAR DFU-Tool\tF1",
    "Aucun périphérique trouvé. Veuillez connecter le périphérique que vous souhaitez mettre à niveau.",
    "Erreur\u00a0: impossible d’ouvrir le périphérique. Vous n’avez pas les droits d’accès suffisants.",
    "Cette extension de fichier n’est pas prise en charge.\n"
    "Les fichiers du micrologiciel doivent avoir l’extension .bin.",
    "Extension de fichier non prise en charge",
};

const LanguageCase kSpanish{
    "", "", true,
    {"Dispositivo", "Fabricante:", "Producto:", "Firmware actual:", "VID/PID:", "Número de serie:", "Firmware",
     "Examinar…", "Actualización", "Iniciar", "Cerrar"},
    "&Archivo",
    "Acerca de QUVAR DFU-Tool\tF1",
    "No se encontró ningún dispositivo. Conecte el dispositivo que quiere actualizar.",
    "Error: no se puede abrir el dispositivo. No tiene permisos suficientes.",
    "Esta extensión de archivo no es compatible.\nLos archivos de firmware deben tener la extensión .bin.",
    "Extensión de archivo no compatible",
};

const LanguageCase kItalian{
    "", "", true,
    {"Dispositivo", "Produttore:", "Prodotto:", "Firmware attuale:", "VID/PID:", "Numero di serie:", "Firmware",
     "Sfoglia…", "Aggiornamento", "Avvia", "Chiudi"},
    "&File",
    "Informazioni su QUVAR DFU-Tool\tF1",
    "Nessun dispositivo trovato. Collegare il dispositivo da aggiornare.",
    "Errore: impossibile aprire il dispositivo. Permessi insufficienti.",
    "Questa estensione di file non è supportata.\nI file del firmware devono avere l'estensione .bin.",
    "Estensione di file non supportata",
};

const LanguageCase kBrazilianPortuguese{
    "", "", true,
    {"Dispositivo", "Fabricante:", "Produto:", "Firmware atual:", "VID/PID:", "Número de série:", "Firmware",
     "Procurar…", "Atualização", "Iniciar", "Fechar"},
    "&Arquivo",
    "Sobre o QUVAR DFU-Tool\tF1",
    "Nenhum dispositivo encontrado. Conecte o dispositivo que você deseja atualizar.",
    "Erro: não foi possível abrir o dispositivo. Você não tem permissões suficientes.",
    "Esta extensão de arquivo não é suportada.\nArquivos de firmware devem ter a extensão .bin.",
    "Extensão de arquivo não suportada",
};

// Japanese and Chinese use full-width punctuation; the sentences of a line
// follow each other without a space.
const LanguageCase kJapanese{
    "", "", true,
    {"デバイス", "製造元：", "製品：", "現在のファームウェア：", "VID/PID:", "シリアル番号：", "ファームウェア",
     "参照…", "アップグレード", "開始", "閉じる"},
    "ファイル(&F)",
    "情報 QUVAR DFU-Tool\tF1",
    "デバイスが見つかりません。アップグレードするデバイスを接続してください。",
    "エラー：デバイスを開けません。アクセス権限が不足しています。",
    "このファイル拡張子には対応していません。\nファームウェアファイルの拡張子は .bin でなければなりません。",
    "対応していないファイル拡張子",
};

const LanguageCase kSimplifiedChinese{
    "", "", true,
    {"设备", "制造商：", "产品：", "当前固件：", "VID/PID:", "序列号：", "固件", "浏览…", "升级", "开始", "关闭"},
    "文件(&F)",
    "关于 QUVAR DFU-Tool\tF1",
    "未找到设备。请连接要升级的设备。",
    "错误：无法打开设备。您没有足够的权限。",
    "不支持此文件扩展名。\n固件文件的扩展名必须为 .bin。",
    "不支持的文件扩展名",
};

LanguageCase shown(const LanguageCase& texts, const char* name, const char* lang, bool installed = true)
{
    LanguageCase c = texts;
    c.name = name;
    c.lang = lang;
    c.installed = installed;
    return c;
}

const LanguageCase kCases[] = {
    shown(kGerman, "German", "de_DE.UTF-8"),
    shown(kFrench, "French", "fr_FR.UTF-8"),
    shown(kSpanish, "Spanish", "es_ES.UTF-8"),
    shown(kItalian, "Italian", "it_IT.UTF-8"),
    shown(kBrazilianPortuguese, "BrazilianPortuguese", "pt_BR.UTF-8"),
    shown(kJapanese, "Japanese", "ja_JP.UTF-8"),
    shown(kSimplifiedChinese, "SimplifiedChinese", "zh_CN.UTF-8"),
    // A regional variant without a catalogue of its own: its language's.
    shown(kFrench, "CanadianFrenchAsFrench", "fr_CA.UTF-8"),
    shown(kSpanish, "MexicanSpanishAsSpanish", "es_MX.UTF-8"),
    // Without a catalogue of the language itself, another region's: Portugal's
    // Portuguese reads Brazil's with ease, where English may not be read at all.
    shown(kBrazilianPortuguese, "EuropeanPortugueseAsBrazilian", "pt_PT.UTF-8"),
    // The locale is set, and the tool has no catalogue for Dutch.
    shown(kEnglish, "LanguageWithoutCatalogue", "nl_NL.UTF-8"),
    // The locale can't be set: the toolkit's locale stays unset.
    shown(kEnglish, "UnknownLanguage", "xx_XX.UTF-8", false),
    shown(kEnglish, "NoLanguage", "C.UTF-8"),
};

// Names the case in test names and messages.
void PrintTo(const LanguageCase& c, std::ostream* os) { *os << c.name; }

std::string utf8(const wxString& s) { return std::string(s.utf8_str().data()); }

bool showsText(const wxWindow* w)
{
    return (dynamic_cast<const wxStaticBox*>(w) || dynamic_cast<const wxStaticText*>(w) ||
            dynamic_cast<const wxButton*>(w)) &&
           !w->GetLabel().empty();
}

// The static boxes, static texts and buttons with a text, depth first.
void collectTextControls(wxWindow* parent, std::vector<wxWindow*>& controls)
{
    for (wxWindow* child : parent->GetChildren()) {
        if (showsText(child))
            controls.push_back(child);
        collectTextControls(child, controls);
    }
}

std::vector<std::string> labelsOf(MainWindow& w)
{
    std::vector<wxWindow*> controls;
    collectTextControls(&w, controls);
    std::vector<std::string> labels;
    for (const wxWindow* c : controls)
        labels.push_back(utf8(c->GetLabel()));
    return labels;
}

// The room a control's text needs. A button: the width the toolkit asks for,
// and the height of a button that fits its label exactly (the toolkit's usual
// button is taller than its label needs). A group: its caption's width.
wxSize neededSize(wxWindow* c)
{
    if (auto* box = dynamic_cast<wxStaticBox*>(c))
        return wxSize(box->GetTextExtent(box->GetLabel()).GetWidth(), 0);
    if (auto* button = dynamic_cast<wxButton*>(c)) {
        auto* exact = new wxButton(button->GetParent(), wxID_ANY, button->GetLabel(), wxDefaultPosition,
                                   wxDefaultSize, wxBU_EXACTFIT);
        const wxSize size(button->GetBestSize().GetWidth(), exact->GetBestSize().GetHeight());
        exact->Destroy();
        return size;
    }
    return c->GetBestSize();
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
        // The catalogues, where the harness points the program.
        for (const char* lang : {"de", "es", "fr", "it", "ja", "pt_BR", "zh_CN"})
            ASSERT_TRUE(wxFileName::FileExists(QUVAR_BUILD_DIR "/" + wxString(lang) + "/LC_MESSAGES/QUVAR DFU-Tool.mo"))
                << "the build has not compiled the " << lang << " catalogue into " QUVAR_BUILD_DIR;
    }
    void TearDown() override { session.reset(); }

    Testbed bed;  // before the window: it initialises libusb
    std::unique_ptr<AppSession> session;
};

TEST_P(Language, WindowMenuLogAndMessageBoxTexts)
{
    const LanguageCase& c = GetParam();
    session = std::make_unique<AppSession>();
    MainWindow& w = session->window();
    const wxString noDevice = wxString::FromUTF8(c.noDevice);
    ASSERT_TRUE(runUntil([&] { return logOf(w) == noDevice; }, 3s)) << utf8(logOf(w));

    // Not translated: the title.
    EXPECT_EQ(w.GetTitle(), "QUVAR USB Audio Firmware Upgrade");
    EXPECT_EQ(labelsOf(w), c.labels);
    wxMenuBar* bar = w.GetMenuBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(utf8(bar->GetMenuLabel(0)), c.fileMenu);
    EXPECT_EQ(utf8(bar->GetMenu(0)->FindItemByPosition(0)->GetItemLabel()), c.aboutItem);

    // A message box of two translated lines.
    wxArrayString names;
    names.Add("notes.txt");
    wxTEST_DIALOG(session->app().MacOpenFiles(names),
                  ExpectMessageBox(wxString::FromUTF8(c.unsupportedFile),
                                   wxString::FromUTF8(c.unsupportedFileCaption)));

    // A text chosen from a table of marked texts and looked up when shown.
    EmulatedDevice& dev = bed.plug();
    dev.setOpenRefused(true);
    dropFileAccessOverride();  // the window opens the device on this thread
    const wxString refused = wxString::FromUTF8(c.accessRefused);
    EXPECT_TRUE(runUntil([&] { return logOf(w) == refused; }, 3s)) << utf8(logOf(w));
}

// At the window's own size, with a device's values shown, every label, button
// and group caption has the room its text needs and lies inside the window.
TEST_P(Language, EveryTextFitsTheWindow)
{
    bed.plug();
    session = std::make_unique<AppSession>();
    MainWindow& w = session->window();
    ASSERT_TRUE(runUntil([&] { return !w.manufacturerValue->GetLabel().empty(); }, 3s)) << utf8(logOf(w));

    EXPECT_EQ(w.GetSize(), wxSize(600, 500));
    const wxRect window(w.ClientToScreen(wxPoint(0, 0)), w.GetClientSize());
    std::vector<wxWindow*> controls;
    collectTextControls(&w, controls);
    ASSERT_FALSE(controls.empty());
    // The layout after the values were shown: given its time, then looked at
    // control by control.
    runUntil(
        [&] {
            return std::all_of(controls.begin(), controls.end(), [&](wxWindow* c) {
                const wxSize needed = neededSize(c);
                return c->GetSize().GetWidth() >= needed.GetWidth() &&
                       c->GetSize().GetHeight() >= needed.GetHeight() && window.Contains(c->GetScreenRect());
            });
        },
        3s);
    for (wxWindow* c : controls) {
        const std::string label = utf8(c->GetLabel());
        const wxSize needed = neededSize(c);
        EXPECT_GE(c->GetSize().GetWidth(), needed.GetWidth()) << "\"" << label << "\" is cut off at the right";
        EXPECT_GE(c->GetSize().GetHeight(), needed.GetHeight()) << "\"" << label << "\" is cut off at the bottom";
        EXPECT_TRUE(window.Contains(c->GetScreenRect())) << "\"" << label << "\" lies outside the window";
    }
}

// A German catalogue left in the folder the program starts from, with a
// wrong text and a format that reads arguments the original does not give:
// the window shows the build's German all the same.
TEST(ForeignCatalogue, InTheWorkingDirectoryIsNeverRead)
{
    char pattern[] = "/tmp/quvar-catalogue-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    {
        std::ofstream po(folder + "/foreign.po");
        po << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n"
              "msgid \"Device\"\nmsgstr \"FOREIGN\"\n"
              "msgid \"Manufacturer:\"\nmsgstr \"%s%s%s%n\"\n";
    }
    const std::string make = "mkdir -p " + folder + "/de/LC_MESSAGES && " QUVAR_MSGFMT " -o '" + folder +
                             "/de/LC_MESSAGES/QUVAR DFU-Tool.mo' " + folder + "/foreign.po";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const wxString started = wxGetCwd();
    ASSERT_TRUE(wxSetWorkingDirectory(folder));
    setenv("LANG", "de_DE.UTF-8", 1);
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        unsetenv(var);
    {
        Testbed bed;
        AppSession session;
        MainWindow& w = session.window();
        const wxString noDevice = wxString::FromUTF8(kGerman.noDevice);
        EXPECT_TRUE(runUntil([&] { return logOf(w) == noDevice; }, 3s)) << utf8(logOf(w));
        EXPECT_EQ(labelsOf(w), kGerman.labels);
    }
    wxSetWorkingDirectory(started);
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Languages, Language, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<LanguageCase>& param) { return param.param.name; });

}  // namespace
