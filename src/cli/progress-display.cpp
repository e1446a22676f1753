// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress-display.h"

#include <wx/intl.h>

#include "output.h"

namespace
{

constexpr unsigned int BAR_WIDTH = 30;
// The terminal line is redrawn at most this often (and at the end).
constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);

// Rounds down, so 100 is not reached before the last byte. The product is taken in 64 bits because
// in 32 it would overflow from 42,949,673 bytes on.
unsigned int Percent(std::uint32_t bytesSent, std::uint32_t totalBytes)
{
    if (totalBytes == 0)
        return 100;
    return static_cast<unsigned int>(static_cast<std::uint64_t>(bytesSent) * 100 / totalBytes);
}

} // namespace

ProgressDisplay::ProgressDisplay(std::uint32_t totalBytes, bool onTerminal)
    : total(totalBytes),
      terminal(onTerminal),
      started(std::chrono::steady_clock::now())
{
}

wxString ProgressDisplay::StatusText(std::uint32_t bytesSent, std::uint32_t totalBytes, double rate)
{
    const wxString share = wxString::Format(_("%3u %%  %lu of %lu bytes"), Percent(bytesSent, totalBytes),
                                            static_cast<unsigned long>(bytesSent),
                                            static_cast<unsigned long>(totalBytes));
    if (rate < 0)
        return share;
    return share + "  " + wxString::Format(_("%.1f KiB/s"), rate / 1024.0);
}

// Rounds down: 50 of 200 bytes at width 30 give 7 filled and 23 empty places. The cap keeps width
// - filled from wrapping below zero.
wxString ProgressDisplay::Bar(std::uint32_t bytesSent, std::uint32_t totalBytes, unsigned int width)
{
    // More sent than the whole (a count from another process) fills the bar, no more.
    const unsigned int filled =
        totalBytes == 0 || bytesSent >= totalBytes
            ? width
            : static_cast<unsigned int>(static_cast<std::uint64_t>(bytesSent) * width / totalBytes);
    return "[" + wxString('#', filled) + wxString('-', width - filled) + "]";
}

void ProgressDisplay::Update(std::uint32_t bytesSent)
{
    if (terminal)
    {
        const auto now = std::chrono::steady_clock::now();
        // The last update and the first one on a new line are drawn whatever the time, so the full
        // bar is not skipped and lastDrawn is not relied on before it is set.
        if (bytesSent < total && lineOpen && now - lastDrawn < REDRAW_INTERVAL)
            return;
        lastDrawn = now;
        Draw(bytesSent);
        return;
    }

    // At 37 % one line is printed and nextTenth becomes 4, so the next comes at 40 %; tenths
    // jumped over get no line of their own. After 100 % it is 11, and a repeated final count
    // prints nothing.
    const unsigned int percent = Percent(bytesSent, total);
    if (percent < nextTenth * 10)
        return;
    nextTenth = percent / 10 + 1;
    OutProgress(StatusText(bytesSent, total, -1) + "\n");
}

void ProgressDisplay::Draw(std::uint32_t bytesSent)
{
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The average since construction, not the current speed; -1 makes StatusText() leave the rate
    // out.
    const double rate = seconds > 0 ? bytesSent / seconds : -1;
    // \r back to the line's start, \033[K clears what a longer line left.
    OutProgress("\r" + Bar(bytesSent, total, BAR_WIDTH) + " " + StatusText(bytesSent, total, rate) + "\033[K");
    lineOpen = true;
}

// Only Draw() opens a line, so this prints nothing in a file or pipe, nor when called twice in a
// row.
void ProgressDisplay::BreakLine()
{
    if (!lineOpen)
        return;
    Out("\n");
    lineOpen = false;
}
