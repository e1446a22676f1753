// SPDX-License-Identifier: GPL-3.0-or-later
// The upgrade's progress bar: the exact value for the program, the native
// bar moved only when what it shows changes.
#ifndef QUVAR_PROGRESS_GAUGE_H
#define QUVAR_PROGRESS_GAUGE_H

#include <wx/gauge.h>

// A download sets the value once per 64-byte block, thousands of values on a
// bar a few hundred pixels wide. Every value handed to the native bar costs a
// relayout and a redraw of the bar and of the windows behind it on the next
// frame, and a change notification to the accessibility layer, whether or
// not a pixel moves.
//
// GetValue and GetRange stay exact, as in wxGauge. The native bar is given a
// value only when it shows differently from the one it shows now: another
// filled length in pixels at the bar's current size, another whole percent
// (what a screen reader announces), or an end of the range. Values in
// between are kept and shown with the next one that moves the bar. A resize
// shows the exact value at once.
class ProgressGauge : public wxGauge
{
public:
    ProgressGauge(wxWindow* parent, wxWindowID id, int range);

    void SetValue(int value) override;
    void SetRange(int range) override;
    void Pulse() override;

private:
    // True when value fills the bar differently from shownValue.
    bool ShowsDifferently(int value) const;
    // Hands value to the native bar.
    void ShowOnBar(int value);
    void OnSize(wxSizeEvent& event);

    // The value the native bar was last given; -1 while it pulses or after a
    // value the base class refused.
    int shownValue;
};

#endif
