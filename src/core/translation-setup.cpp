// SPDX-License-Identifier: GPL-3.0-or-later
#include "translation-setup.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/translation.h>

// Sets the locale to the user's language and, when that works, adds the catalogue.
const char APP_DISPLAY_NAME[] = "QUVAR DFU-Tool";

bool SetUpTranslations(wxLocale& locale)
{
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(".");

    bool localeReady;
    {
        // Mutes the toolkit's log messages until the end of this block only.
        wxLogNull noToolkitMessages;
        localeReady = locale.Init(wxLANGUAGE_DEFAULT, wxLOCALE_LOAD_DEFAULT);
    }
    if (localeReady)
        locale.AddCatalog(APP_DISPLAY_NAME);
    return localeReady;
}
