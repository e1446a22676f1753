// SPDX-License-Identifier: GPL-3.0-or-later
// The history file's content as the input: "quvar-dfu history" as a table
// and as JSON, and what an append makes of it. The newest records kept end
// with the new one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "history-command.h"
#include "history-file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string content(reinterpret_cast<const char*>(data), size);
    HistoryAsTable(content);
    const std::string json = HistoryAsJson(content);
    if (json.empty() || json.front() != '[' || json.back() != '\n')
        std::abort();

    const std::string line = "{\"outcome\":\"completed\"}";
    for (const std::size_t kept : {std::size_t{1}, std::size_t{3}, HISTORY_RECORDS_KEPT})
    {
        std::string whole;
        WholeHistoryAfterAppend(content, line, kept, whole);
        std::size_t lines = 0;
        for (const char byte : whole)
            lines += byte == '\n' ? 1 : 0;
        if (lines > kept || whole.size() < line.size() + 1
            || whole.compare(whole.size() - line.size() - 1, std::string::npos, line + "\n") != 0)
            std::abort();
    }
    return 0;
}
