// SPDX-License-Identifier: GPL-3.0-or-later
// The progress of the download on standard output.
#ifndef QUVAR_CLI_PROGRESS_DISPLAY_H
#define QUVAR_CLI_PROGRESS_DISPLAY_H

#include <chrono>
#include <cstdint>

#include <wx/string.h>

// On a terminal one line that is redrawn in place: a bar, the percentage,
// the bytes sent of the total and the rate. Elsewhere (a file, a pipe, a
// log) a plain line each time another tenth of the image has gone.
class ProgressDisplay
{
public:
    ProgressDisplay(std::uint32_t totalBytes, bool onTerminal);

    void Update(std::uint32_t bytesSent);
    // Ends the terminal's progress line, so that other text starts on a
    // line of its own; the next update draws the line anew.
    void BreakLine();

    // The text of one progress line, without bar and line break; rate in
    // bytes per second, negative when not yet known.
    static wxString StatusText(std::uint32_t bytesSent, std::uint32_t totalBytes, double rate);
    // The bar of width characters for that share of the total.
    static wxString Bar(std::uint32_t bytesSent, std::uint32_t totalBytes, unsigned int width);

private:
    void Draw(std::uint32_t bytesSent);

    std::uint32_t total;
    bool terminal;
    bool lineOpen = false;
    // The next tenth that prints a plain line (1 for 10 %, ... 10 for 100 %).
    unsigned int nextTenth = 1;
    std::chrono::steady_clock::time_point started;
    std::chrono::steady_clock::time_point lastDrawn;
};

#endif
