// SPDX-License-Identifier: GPL-3.0-or-later
#include "text-table.h"

#include <algorithm>

#include "terminal.h"

namespace
{

// Gap between two columns of the table.
const char COLUMN_GAP[] = "  ";

} // namespace

// Goes over the rows twice: first to find each column's widest cell, then to pad and join the
// cells into lines.
std::string TableText(const std::vector<std::vector<wxString>>& rows)
{
    if (rows.empty())
        return std::string();
    // One width per cell of the first row, so no later row may be longer.
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], TerminalColumns(row[column]));

    std::string table;
    for (const auto& row : rows)
    {
        wxString line;
        for (size_t column = 0; column < row.size(); ++column)
        {
            line += row[column];
            // Padding counts terminal cells, not characters: two wide characters take 4, so a
            // column of 6 adds 2 spaces before the gap.
            if (column + 1 < row.size())
                line += wxString(' ', widths[column] - TerminalColumns(row[column])) + COLUMN_GAP;
        }
        table += std::string(line.utf8_str().data()) + "\n";
    }
    return table;
}
