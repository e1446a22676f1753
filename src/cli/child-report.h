// SPDX-License-Identifier: GPL-3.0-or-later
// What one device's upgrade process tells "upgrade --all" in its JSON Lines,
// read as input from another process: a line that is no object of the
// stream, or a value of the wrong type or range, is that upgrade's failure,
// never an exception.
#ifndef QUVAR_CLI_CHILD_REPORT_H
#define QUVAR_CLI_CHILD_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/string.h>

struct ChildReport
{
    std::string phase;
    std::uint32_t bytesSent = 0, total = 0;
    // The warning of a stop signal, once one came.
    wxString signalText;
    bool finished = false;   // its final object came, or a malformed line
    bool malformed = false;  // a line was no object of the stream
    int exitCode = -1;
    wxString message;        // the reason of a failure
    wxString firmwareAfter;
    // Its warnings, told after the upgrades.
    std::vector<wxString> warnings;
};

// Takes one line of the process's output into report; the texts are kept
// as a terminal shows them (control characters replaced). object gets the
// line's object, to be passed on. False when the line is malformed: no JSON
// object, nested deeper than the stream's objects are, or a known key with a
// value of another type or out of its range; the report is then finished
// and failed, and takes no more lines.
bool TakeChildLine(ChildReport& report, const std::string& line, nlohmann::ordered_json& object);

#endif
