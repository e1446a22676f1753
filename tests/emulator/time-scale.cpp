// SPDX-License-Identifier: GPL-3.0-or-later
// The library that gives the tool its time scale under test (time-scale.h).
#include "time-scale.h"

#include <cstdlib>

extern "C" __attribute__((visibility("default"))) double quvar_test_time_scale()
{
    // Read at every wait: a test may switch to real time for one step.
    const char* text = std::getenv(emu::kTimeScaleVariable);
    if (text == nullptr || *text == '\0')
        return 1.0;
    // Digits with a decimal point, whatever the locale's number format (the
    // tool under test sets the user's).
    double scale = 0.0, unit = 1.0;
    bool point = false, digits = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '.' && !point) {
            point = true;
        } else if (*c >= '0' && *c <= '9') {
            digits = true;
            if (point) {
                unit /= 10.0;
                scale += (*c - '0') * unit;
            } else {
                scale = scale * 10.0 + (*c - '0');
            }
        } else {
            return 1.0;
        }
    }
    if (!digits || !(scale > 0.0) || scale > 1.0)
        return 1.0;
    return scale;
}

namespace emu {

RealTime::RealTime()
{
    if (const char* current = std::getenv(kTimeScaleVariable)) {
        hadScale = true;
        previous = current;
    }
    setenv(kTimeScaleVariable, "1", 1);
}

RealTime::~RealTime()
{
    if (hadScale)
        setenv(kTimeScaleVariable, previous.c_str(), 1);
    else
        unsetenv(kTimeScaleVariable);
}

}  // namespace emu
