// SPDX-License-Identifier: GPL-3.0-or-later
// The parts of the history file that are the same on every system: its
// place and what an append makes of it.
#include "history-file.h"

#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/utils.h>

namespace
{

const char HISTORY_FOLDER[] = "quvar-dfu";
const char HISTORY_NAME[] = "history.jsonl";

} // namespace

wxString HistoryFilePath()
{
    wxString base;
#ifdef _WIN32
    if (!wxGetEnv("LOCALAPPDATA", &base) || base.empty())
        return wxString();
#else
    // As the XDG base directories say: a relative XDG_STATE_HOME is ignored.
    if (!wxGetEnv("XDG_STATE_HOME", &base) || !wxFileName(base).IsAbsolute())
    {
        wxString home;
        if (!wxGetEnv("HOME", &home) || home.empty())
            return wxString();
        base = home + "/.local/state";
    }
#endif
    wxFileName path(base, HISTORY_NAME);
    path.AppendDir(HISTORY_FOLDER);
    return path.GetFullPath();
}

std::string HistoryAfterAppend(const std::string& content, const std::string& line, std::size_t kept,
                               bool& rewrite)
{
    std::size_t lines = 0;
    for (const char byte : content)
        lines += byte == '\n' ? 1 : 0;
    const bool brokenEnd = !content.empty() && content.back() != '\n';
    // A last line without its break (a writer that died mid-line) counts as
    // a line of its own, and gets its break.
    if (brokenEnd)
        ++lines;
    rewrite = brokenEnd || lines + 1 > kept;
    if (!rewrite)
        return line + "\n";

    std::string whole = brokenEnd ? content + "\n" : content;
    // Drop the oldest lines until kept - 1 remain, so that the new one makes kept.
    std::size_t start = 0;
    for (std::size_t drop = lines + 1 > kept ? lines + 1 - kept : 0; drop > 0 && start < whole.size(); --drop)
    {
        const std::size_t end = whole.find('\n', start);
        start = end == std::string::npos ? whole.size() : end + 1;
    }
    return whole.substr(start) + line + "\n";
}

bool WholeHistoryAfterAppend(const std::string& content, const std::string& line, std::size_t kept,
                             std::string& whole)
{
    bool rewrite = false;
    whole = HistoryAfterAppend(content, line, kept, rewrite);
    if (!rewrite)
        whole.insert(0, content);
    return whole.size() <= HISTORY_MAX_BYTES;
}

wxString HistoryNotRegularReason()
{
    // TRANSLATORS: why the history file is not read or written: something else is at its path.
    return _("it is not a regular file");
}

wxString HistoryLockedReason()
{
    // TRANSLATORS: why the history file is not written: another process kept it locked for too long.
    return _("another process holds its lock");
}
