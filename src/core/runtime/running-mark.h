// SPDX-License-Identifier: GPL-3.0-or-later
// The mark by which the Windows installer and uninstaller see that a program
// of the tool runs, so that they replace or remove none of its files while it
// works (an upgrade under way included). Elsewhere it marks nothing.
#ifndef QUVAR_RUNNING_MARK_H
#define QUVAR_RUNNING_MARK_H

// The name of the mark: a named mutex on Windows. packaging/windows/installer.nsi
// looks for the same name.
#define RUNNING_MARK_NAME "QUVAR DFU-Tool is running"

// Holds the mark for as long as it lives.
class RunningMark
{
public:
    RunningMark();
    ~RunningMark();
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

private:
    // The mutex's handle on Windows, null elsewhere.
    void* mark = nullptr;
};

#endif
