// SPDX-License-Identifier: GPL-3.0-or-later
#include "progress-gauge.h"

#include <algorithm>
#include <cstdint>

namespace
{

// The step of a bar of `steps` equal steps that value falls on.
std::int64_t StepOf(int value, int range, int steps)
{
    return static_cast<std::int64_t>(value) * steps / range;
}

constexpr int PERCENT_STEPS = 100;

} // namespace

ProgressGauge::ProgressGauge(wxWindow* parent, wxWindowID id, int range)
    : wxGauge(parent, id, range, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL),
      shownValue(0)
{
    Bind(wxEVT_SIZE, &ProgressGauge::OnSize, this);
}

bool ProgressGauge::ShowsDifferently(int value) const
{
    const int range = GetRange();
    if (shownValue < 0 || value == 0 || value == range || range <= 0)
        return true;
    const wxSize size = GetClientSize();
    const int pixels = IsVertical() ? size.GetHeight() : size.GetWidth();
    if (pixels <= 0)
        return true;
    return StepOf(value, range, pixels) != StepOf(shownValue, range, pixels)
           || StepOf(value, range, PERCENT_STEPS) != StepOf(shownValue, range, PERCENT_STEPS);
}

void ProgressGauge::SetValue(int value)
{
    if (value == m_gaugePos && value == shownValue)
        return;
    if (value < 0 || value > GetRange())
    {
        // Out of range: the base class reports it as it always does.
        wxGauge::SetValue(value);
        shownValue = -1;
        return;
    }
    if (!ShowsDifferently(value))
    {
        m_gaugePos = value;
        return;
    }
    ShowOnBar(value);
}

void ProgressGauge::SetRange(int range)
{
    wxGauge::SetRange(range);
    // The exact value, within the new range (GTK's bar keeps it there itself,
    // Windows' does not), on the bar.
    ShowOnBar(std::min(m_gaugePos, range));
}

void ProgressGauge::Pulse()
{
    wxGauge::Pulse();
    shownValue = -1;
}

void ProgressGauge::OnSize(wxSizeEvent& event)
{
    // The kept value may fill a pixel of the new size.
    if (shownValue != m_gaugePos && m_gaugePos >= 0 && m_gaugePos <= GetRange())
        ShowOnBar(m_gaugePos);
    event.Skip();
}

void ProgressGauge::ShowOnBar(int value)
{
    // The toolkit passes a value on only when it differs from the one it holds
    // (on Windows; GTK always does), and that may be a value kept back from the
    // bar: it is told first what the bar shows.
    m_gaugePos = shownValue;
    wxGauge::SetValue(value);
    shownValue = value;
}
