// SPDX-License-Identifier: GPL-3.0-or-later
// The lines an upgrade process writes to "upgrade --all", one per line of
// the input: each is taken or makes that upgrade's failure, never an
// exception; the progress bar of what was taken keeps its width.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "child-report.h"
#include "progress-display.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    ChildReport report;
    nlohmann::ordered_json object;
    std::size_t start = 0;
    while (start <= input.size())
    {
        std::size_t end = input.find('\n', start);
        if (end == std::string::npos)
            end = input.size();
        const bool taken = TakeChildLine(report, input.substr(start, end - start), object);
        if (taken != object.is_object() || (!taken && !(report.malformed && report.finished)))
            std::abort();
        if (taken)
            object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        if (report.total > 0)
        {
            const unsigned int width = 20;
            if (ProgressDisplay::Bar(report.bytesSent, report.total, width).length() != width + 2)
                std::abort();
            ProgressDisplay::StatusText(report.bytesSent, report.total, -1);
        }
        start = end + 1;
    }
    return 0;
}
