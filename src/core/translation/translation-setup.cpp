// SPDX-License-Identifier: GPL-3.0-or-later
#include "translation-setup.h"

#include <string>

#include <wx/dir.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/utils.h>

#include "catalogue-formats.h"

const char APP_DISPLAY_NAME[] = "QUVAR DFU-Tool";
const char CATALOGUE_FOLDER_VARIABLE[] = "QUVAR_DFU_CATALOGUE_DIR";

namespace
{

// The folders that hold <lang>/LC_MESSAGES/<domain>.mo, in the order they are
// searched. Never the working directory: a folder the user happens to be in
// (an unpacked firmware archive, /tmp) is no place the program's texts come from.
wxArrayString CatalogueFolders()
{
    wxArrayString folders;
    const auto add = [&folders](const wxString& folder) {
        if (!folder.empty() && folders.Index(folder) == wxNOT_FOUND)
            folders.Add(folder);
    };
    wxString named;
    if (wxGetEnv(CATALOGUE_FOLDER_VARIABLE, &named))
        add(named);
#ifdef __WINDOWS__
    // The program's own folder, where the installer and the zip put them.
    add(wxStandardPaths::Get().GetResourcesDir());
#else
    // Below the program's prefix (/usr/bin/quvar-dfu: /usr/share/locale),
    // where LC_PATH says, and below the toolkit's prefix: as the toolkit's
    // own search does, without the folders a program adds.
    add(wxStandardPaths::Get().GetInstallPrefix() + "/share/locale");
    // A relative LC_PATH ("." or "") names the working directory: ignored.
    wxString lcPath;
    if (wxGetEnv("LC_PATH", &lcPath) && wxFileName::DirName(lcPath).IsAbsolute())
        add(lcPath);
    add(wxGetInstallPrefix() + "/share/locale");
#endif
    return folders;
}

// The catalogue of domain in language under folder, or empty.
wxString CataloguePath(const wxString& folder, const wxString& language, const wxString& domain)
{
    const wxString languageFolder = folder + wxFILE_SEP_PATH + language;
    for (const wxString& inside : {languageFolder + wxFILE_SEP_PATH + "LC_MESSAGES", languageFolder})
    {
        const wxFileName path(inside, domain, "mo");
        if (path.FileExists())
            return path.GetFullPath();
    }
    return wxString();
}

// Finds the catalogues where CatalogueFolders says and hands each to the
// toolkit without the translations whose formats differ from their
// originals': those show in English.
class CheckedCatalogueLoader : public wxTranslationsLoader
{
public:
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& language) override
    {
        for (const wxString& folder : CatalogueFolders())
        {
            const wxString path = CataloguePath(folder, language, domain);
            if (path.empty())
                continue;
            // The first one found, as the toolkit takes it: used, or none.
            wxFile file;
            const wxFileOffset length = file.Open(path) ? file.Length() : -1;
            if (length <= 0)
                return nullptr;
            std::string bytes(static_cast<size_t>(length), '\0');
            if (file.Read(&bytes[0], bytes.size()) != static_cast<ssize_t>(bytes.size()))
                return nullptr;
            const std::string checked = WithoutMismatchedFormats(bytes);
            if (checked.empty())
                return nullptr;
            return wxMsgCatalog::CreateFromData(wxScopedCharBuffer::CreateNonOwned(checked.data(), checked.size()),
                                                domain);
        }
        return nullptr;
    }

    wxArrayString GetAvailableTranslations(const wxString& domain) const override
    {
        wxArrayString languages;
        for (const wxString& folder : CatalogueFolders())
        {
            wxDir dir;
            if (!wxDir::Exists(folder) || !dir.Open(folder))
                continue;
            wxString language;
            for (bool found = dir.GetFirst(&language, wxString(), wxDIR_DIRS); found; found = dir.GetNext(&language))
                if (!CataloguePath(folder, language, domain).empty())
                    languages.Add(language);
        }
        return languages;
    }
};

} // namespace

bool SetUpTranslations(wxLocale& locale)
{
    bool localeReady;
    {
        wxLogNull noToolkitMessages;
        localeReady = locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_DONT_LOAD_DEFAULT);
        // The loader before any catalogue, the toolkit's own included.
        wxTranslations* translations = wxTranslations::Get();
        if (translations != nullptr)
        {
            translations->SetLoader(new CheckedCatalogueLoader);
            translations->AddStdCatalog();
        }
    }
    if (localeReady)
        locale.AddCatalog(APP_DISPLAY_NAME);
    return localeReady;
}
