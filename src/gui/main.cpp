// SPDX-License-Identifier: GPL-3.0-or-later
#include "app.h"

wxIMPLEMENT_APP(DFUApp);
