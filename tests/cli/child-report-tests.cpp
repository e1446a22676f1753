// SPDX-License-Identifier: GPL-3.0-or-later
// The lines "upgrade --all" reads from each device's upgrade process: its
// own objects are taken, and a line that is no such object (a value of the
// wrong type or range, a line nested deep, no JSON at all) is that upgrade's
// failure, never an exception; the progress bar stays within its width.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "case-table.h"
#include "child-report.h"
#include "progress-display.h"

namespace {

struct LineCase {
    std::string name;
    std::vector<std::string> lines;
    bool malformed;
    int exitCode;  // after the lines
    std::uint32_t bytesSent, total;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ChildLines : public testing::TestWithParam<LineCase> {};

TEST_P(ChildLines, AreTakenOrEndTheUpgradeAsFailed)
{
    const LineCase& c = GetParam();
    ChildReport report;
    bool allTaken = true;
    for (const std::string& line : c.lines) {
        nlohmann::ordered_json object;
        allTaken = TakeChildLine(report, line, object) && allTaken;
    }
    EXPECT_EQ(report.malformed, c.malformed);
    EXPECT_EQ(allTaken, !c.malformed);
    EXPECT_EQ(report.exitCode, c.exitCode);
    EXPECT_EQ(report.bytesSent, c.bytesSent);
    EXPECT_EQ(report.total, c.total);
}

const std::string kProgress = R"({"event":"progress","bytes_sent":640,"total_bytes":3000})";
const std::string kDone = R"({"event":"done","exit_code":0,"firmware_before":"1.2.3","firmware_after":"2.0.0"})";

INSTANTIATE_TEST_SUITE_P(
    Cases, ChildLines,
    testing::Values(
        LineCase{"progress_then_done", {R"({"event":"phase","phase":"download"})", kProgress, kDone}, false, 0, 640,
                 3000},
        LineCase{"bytes_sent_a_string", {R"({"event":"progress","bytes_sent":"lots","total_bytes":3000})"}, true, 1, 0,
                 0},
        LineCase{"exit_code_a_string", {kProgress, R"({"event":"done","exit_code":"0"})"}, true, 1, 640, 3000},
        LineCase{"exit_code_negative", {R"({"event":"error","exit_code":-1})"}, true, 1, 0, 0},
        LineCase{"exit_code_past_255", {R"({"event":"error","exit_code":256})"}, true, 1, 0, 0},
        LineCase{"bytes_beyond_32_bits", {R"({"event":"progress","bytes_sent":4294967296,"total_bytes":1})"}, true, 1,
                 0, 0},
        LineCase{"phase_a_number", {R"({"event":"phase","phase":3})"}, true, 1, 0, 0},
        LineCase{"message_an_object", {R"({"event":"warning","message":{"a":1}})"}, true, 1, 0, 0},
        LineCase{"event_an_array", {R"({"event":["done"],"exit_code":0})"}, true, 1, 0, 0},
        LineCase{"no_json", {"Error: FILE is required"}, true, 1, 0, 0},
        LineCase{"an_array", {"[1,2,3]"}, true, 1, 0, 0},
        LineCase{"nested_deep", {std::string(100000, '[') + std::string(100000, ']')}, true, 1, 0, 0},
        LineCase{"object_nested_deep",
                 {R"({"event":"warning","message":)" + std::string(100000, '[') + std::string(100000, ']') + "}"},
                 true, 1, 0, 0},
        // A final object after a malformed line changes nothing.
        LineCase{"done_after_a_malformed_line", {"{", kDone}, true, 1, 0, 0},
        // More sent than the whole is no fault of the reader; the bar clamps it.
        LineCase{"more_sent_than_the_whole", {R"({"event":"progress","bytes_sent":5000,"total_bytes":3000})"}, false,
                 -1, 5000, 3000}),
    emu_tests::ByName());

TEST(ProgressBar, StaysWithinItsWidthWhateverTheCounts)
{
    EXPECT_EQ(ProgressDisplay::Bar(5000, 3000, 20), "[" + std::string(20, '#') + "]");
    EXPECT_EQ(ProgressDisplay::Bar(1500, 3000, 20), "[" + std::string(10, '#') + std::string(10, '-') + "]");
    EXPECT_EQ(ProgressDisplay::Bar(0xFFFFFFFFu, 1, 20), "[" + std::string(20, '#') + "]");
    EXPECT_EQ(ProgressDisplay::Bar(0, 0, 20), "[" + std::string(20, '#') + "]");
}

}  // namespace
