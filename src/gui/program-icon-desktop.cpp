// SPDX-License-Identifier: GPL-3.0-or-later
// The window's icon on Linux desktops: the launcher names it (desktop/), the
// window needs none of its own.
#include "program-icon.h"

void SetProgramIcon(wxTopLevelWindow&) {}
