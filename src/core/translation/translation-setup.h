// SPDX-License-Identifier: GPL-3.0-or-later
// The user's language for every text of the tool, window and command line
// alike: one catalogue, named after the application.
#ifndef QUVAR_TRANSLATION_SETUP_H
#define QUVAR_TRANSLATION_SETUP_H

class wxLocale;

// The application's display name, which is also the catalogue's domain.
extern const char APP_DISPLAY_NAME[];

// The environment variable that names a folder of catalogues
// (<folder>/<lang>/LC_MESSAGES/<domain>.mo) to look in before the installed
// ones: the build tree, for its tests and scripts. An installed program
// never needs it.
extern const char CATALOGUE_FOLDER_VARIABLE[];

// Sets locale to the user's language and adds the tool's catalogue, looked
// up in the folder CATALOGUE_FOLDER_VARIABLE names, then where the program
// is installed: below its prefix (and the toolkit's) on Linux, in its own
// folder on Windows; never under the working directory. A translation whose
// printf conversions differ from its original's is left out, so the
// original shows instead. Without a usable locale the texts stay English;
// that is reported to no one. Returns whether the locale could be set.
bool SetUpTranslations(wxLocale& locale);

#endif
