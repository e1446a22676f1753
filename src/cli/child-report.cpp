// SPDX-License-Identifier: GPL-3.0-or-later
#include "child-report.h"

#include <limits>

#include "display-text.h"
#include "exit-codes.h"
#include "json-values.h"

namespace
{

using Json = nlohmann::ordered_json;

// The stream's objects are flat; the signal's and the error's may grow a
// level or two.
constexpr unsigned int CHILD_OBJECT_MAX_NESTING = 4;

// The text at key, as shown; an absent key or null is empty. False for a
// value of another type.
bool TextAt(const Json& object, const char* key, wxString& text)
{
    text.clear();
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    text = DisplayText(wxString::FromUTF8(it->get_ref<const std::string&>().c_str()), TerminalReplacement());
    return true;
}

// The whole number at key, from 0 to most; an absent key is 0. False for
// a value of another type or out of that range.
bool NumberAt(const Json& object, const char* key, std::uint64_t most, std::uint64_t& value)
{
    value = 0;
    const auto it = object.find(key);
    if (it == object.end())
        return true;
    if (!it->is_number_unsigned())
        return false;
    value = it->get<std::uint64_t>();
    return value <= most;
}

bool Take(ChildReport& report, const Json& object)
{
    constexpr std::uint64_t MOST_BYTES = std::numeric_limits<std::uint32_t>::max();
    wxString event;
    if (!TextAt(object, "event", event))
        return false;
    std::uint64_t number = 0;
    if (event == "phase")
    {
        wxString phase;
        if (!TextAt(object, "phase", phase))
            return false;
        report.phase = Utf8(phase);
    }
    else if (event == "progress")
    {
        std::uint64_t total = 0;
        if (!NumberAt(object, "bytes_sent", MOST_BYTES, number) || !NumberAt(object, "total_bytes", MOST_BYTES, total))
            return false;
        report.bytesSent = static_cast<std::uint32_t>(number);
        report.total = static_cast<std::uint32_t>(total);
    }
    else if (event == "device")
    {
        if (!NumberAt(object, "image_size", MOST_BYTES, number))
            return false;
        report.total = static_cast<std::uint32_t>(number);
    }
    else if (event == "warning")
    {
        wxString warning;
        if (!TextAt(object, "message", warning))
            return false;
        report.warnings.push_back(warning);
    }
    else if (event == "signal")
        return TextAt(object, "message", report.signalText);
    else if (object.contains("exit_code"))
    {
        if (!NumberAt(object, "exit_code", 255, number) || !TextAt(object, "message", report.message)
            || !TextAt(object, "firmware_after", report.firmwareAfter))
            return false;
        report.finished = true;
        report.exitCode = static_cast<int>(number);
    }
    return true;
}

} // namespace

bool TakeChildLine(ChildReport& report, const std::string& line, Json& object)
{
    object = Json();
    if (report.malformed)
        return false;
    if (JsonNestingWithin(line.data(), line.data() + line.size(), CHILD_OBJECT_MAX_NESTING))
        object = Json::parse(line, nullptr, false);
    if (object.is_object() && Take(report, object))
        return true;
    object = Json();
    report.malformed = true;
    report.finished = true;
    report.exitCode = EXIT_UPGRADE_FAILED;
    report.message.clear();
    return false;
}
