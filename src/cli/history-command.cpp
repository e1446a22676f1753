// SPDX-License-Identifier: GPL-3.0-or-later
#include "history-command.h"

#include <climits>
#include <vector>

#include <nlohmann/json.hpp>
#include <wx/intl.h>

#include "display-text.h"
#include "exit-codes.h"
#include "history-file.h"
#include "json-values.h"
#include "output.h"
#include "terminal.h"
#include "text-table.h"
#include "upgrade-texts.h"

namespace
{

using Json = nlohmann::ordered_json;

// The keys of a record, in the order they are written.
const char* const RECORD_KEYS[] = {"time",          "program",         "program_version", "port",
                                   "vendor_id",     "product_id",      "serial_number",   "firmware_before",
                                   "firmware_after", "image_path",     "image_path_bytes", "image_size",     "image_sha256",
                                   "outcome",       "failure",         "failed_block"};

// A record is one flat object; a little room for a file edited by hand.
constexpr unsigned int RECORD_MAX_NESTING = 4;

// The records of the file, oldest first, each rebuilt from the keys a
// record has, with plain values only; a line that is no JSON object, or one
// nested deeper than a record can be (a file edited by hand or by another
// program), is left out.
std::vector<Json> Records(const std::string& content)
{
    std::vector<Json> records;
    std::size_t start = 0;
    while (start < content.size())
    {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        const char* first = content.data() + start;
        const char* last = content.data() + end;
        start = end + 1;
        if (!JsonNestingWithin(first, last, RECORD_MAX_NESTING))
            continue;
        const Json line = Json::parse(first, last, nullptr, false);
        if (!line.is_object())
            continue;
        Json record = Json::object();
        for (const char* key : RECORD_KEYS)
        {
            const auto found = line.find(key);
            if (found != line.end() && (found->is_primitive() && !found->is_discarded()))
                record[key] = *found;
        }
        records.push_back(std::move(record));
    }
    return records;
}

// A text field as shown: without control characters; fallback when missing.
wxString Field(const Json& record, const char* key, const wxString& fallback = wxString())
{
    const auto found = record.find(key);
    if (found == record.end() || !found->is_string())
        return fallback;
    return DisplayText(wxString::FromUTF8(found->get<std::string>().c_str()), TerminalReplacement());
}

wxString Result(const Json& record)
{
    if (Field(record, "outcome") == "completed")
        // TRANSLATORS: the result of an upgrade in the history's table.
        return _("completed");
    // TRANSLATORS: the result of an upgrade in the history's table; the reason may follow.
    wxString result = _("failed");
    const wxString failure = Field(record, "failure");
    if (!failure.empty())
        result += ": " + failure;
    const auto block = record.find("failed_block");
    // A block number is never negative; one past what a long long holds
    // is no block of an image either, and is not shown.
    if (block != record.end() && block->is_number_unsigned()
        && block->get<unsigned long long>() <= static_cast<unsigned long long>(LLONG_MAX))
        // TRANSLATORS: %lld is the number of the firmware block the download failed at.
        result += " " + wxString::Format(_("(at block %lld)"), block->get<long long>());
    return result;
}

} // namespace

std::string HistoryAsTable(const std::string& content)
{
    const std::vector<Json> records = Records(content);
    if (records.empty())
        return std::string();
    std::vector<std::vector<wxString>> rows;
    rows.push_back({_("TIME"), _("PROGRAM"), _("PORT"), _("FIRMWARE"), _("IMAGE"), _("RESULT")});
    // The arrow, U+2192, as in the version line of an upgrade.
    const wxString arrow = wxString::FromUTF8(" \xE2\x86\x92 ");
    for (const Json& record : records)
    {
        wxString firmware = Field(record, "firmware_before", "?");
        const wxString after = Field(record, "firmware_after");
        if (!after.empty())
            firmware += arrow + after;
        rows.push_back({Field(record, "time", "?"),
                        Field(record, "program", "?") + " " + Field(record, "program_version"),
                        Field(record, "port", "-"),
                        firmware,
                        Field(record, "image_path", "-"),
                        Result(record)});
    }
    return TableText(rows);
}

std::string HistoryAsJson(const std::string& content)
{
    Json list = Json::array();
    for (Json& record : Records(content))
        list.push_back(std::move(record));
    return list.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

int RunHistory(bool json)
{
    const wxString path = HistoryFilePath();
    std::string content;
    wxString reason;
    if (!path.empty() && !ReadHistoryFile(path, content, reason))
    {
        // TRANSLATORS: %s is the history file's path, then the system's reason.
        Err(ErrorPrefixText() + wxString::Format(_("Can't read the history %s: %s"), path, reason) + "\n");
        return EXIT_UPGRADE_FAILED;
    }
    if (json)
    {
        OutUtf8(HistoryAsJson(content).c_str());
        return EXIT_DONE;
    }
    const std::string table = HistoryAsTable(content);
    if (table.empty())
        // TRANSLATORS: %s is the history file's path.
        Out(wxString::Format(_("No upgrade has been recorded in %s yet."), path.empty() ? wxString("-") : path) + "\n");
    else
        OutUtf8(table.c_str());
    return EXIT_DONE;
}
