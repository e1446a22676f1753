// SPDX-License-Identifier: GPL-3.0-or-later
// The user's language for every text of the tool, window and command line
// alike: one catalogue, named after the application.
#ifndef QUVAR_TRANSLATION_SETUP_H
#define QUVAR_TRANSLATION_SETUP_H

class wxLocale;

// The application's display name, which is also the catalogue's domain.
extern const char APP_DISPLAY_NAME[];

// Sets locale to the user's language and adds the tool's catalogue, looked
// up below the program's prefix and under the working directory. Without a
// usable locale the texts stay English; that is reported to no one. Returns
// whether the locale could be set.
bool SetUpTranslations(wxLocale& locale);

#endif
