// SPDX-License-Identifier: GPL-3.0-or-later
#include "running-mark.h"

#ifdef _WIN32
#include <windows.h>
#endif

RunningMark::RunningMark()
{
#ifdef _WIN32
    // Several programs of the tool may hold it at once; it only tells that
    // one runs. The system closes it with the process, however that ends.
    mark = CreateMutexW(nullptr, FALSE, L"" RUNNING_MARK_NAME);
#endif
}

RunningMark::~RunningMark()
{
#ifdef _WIN32
    if (mark != nullptr)
        CloseHandle(mark);
#endif
}
