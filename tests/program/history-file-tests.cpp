// SPDX-License-Identifier: GPL-3.0-or-later
// The history file: where it lives, the newest records kept, and whole
// records from processes that append at the same time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "history-file.h"

namespace {

// One content of the file before the append, and what HistoryAfterAppend must answer for it;
// `kept` is the highest number of records the file may hold afterwards.
struct AppendCase {
    const char* name;
    std::string content;
    size_t kept;
    bool rewrite;
    std::string after;  // the whole file after the append
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class HistoryAppend : public testing::TestWithParam<AppendCase> {};

TEST_P(HistoryAppend, KeepsTheNewestRecordsAndMendsACutLastLine)
{
    const AppendCase& c = GetParam();
    bool rewrite = false;
    // With `rewrite` false the returned bytes are only the part to append; with it true they
    // replace the whole file. So "a\nb\n" gives just "new\n", while a full "a\nb\nc\n" gives
    // "b\nc\nnew\n".
    const std::string bytes = HistoryAfterAppend(c.content, "new", c.kept, rewrite);
    EXPECT_EQ(rewrite, c.rewrite);
    EXPECT_EQ(rewrite ? bytes : c.content + bytes, c.after);
}

// A last line without its break forces a rewrite even when there is room: "a\nb" holds two records
// of three, yet a plain append would join them as "bnew".
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryAppend,
    testing::Values(AppendCase{"empty", "", 3, false, "new\n"},
                    AppendCase{"room_left", "a\nb\n", 3, false, "a\nb\nnew\n"},
                    AppendCase{"full_drops_the_oldest", "a\nb\nc\n", 3, true, "b\nc\nnew\n"},
                    AppendCase{"over_full_drops_down_to_kept", "a\nb\nc\nd\n", 3, true, "c\nd\nnew\n"},
                    AppendCase{"cut_last_line_gets_its_break", "a\nb", 3, true, "a\nb\nnew\n"},
                    AppendCase{"cut_last_line_counts_when_full", "a\nb\nc", 3, true, "b\nc\nnew\n"}),
    [](const testing::TestParamInfo<AppendCase>& p) { return std::string(p.param.name); });

class HistoryFolder : public testing::Test {
protected:
    // The process id keeps test runs going on at the same time out of each other's folder.
    std::string folder = "/tmp/quvar-history-test-" + std::to_string(getpid());
    void SetUp() override { std::filesystem::remove_all(folder); }
    void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_F(HistoryFolder, LivesInTheStateFolderAndFallsBackToTheHomesForARelativeOne)
{
    setenv("XDG_STATE_HOME", "/state/of/user", 1);
    EXPECT_EQ(HistoryFilePath(), "/state/of/user/quvar-dfu/history.jsonl");
    setenv("HOME", "/home/user", 1);
    setenv("XDG_STATE_HOME", "relative/state", 1);
    EXPECT_EQ(HistoryFilePath(), "/home/user/.local/state/quvar-dfu/history.jsonl");
    unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(HistoryFilePath(), "/home/user/.local/state/quvar-dfu/history.jsonl");
}

TEST_F(HistoryFolder, ProcessesAppendingAtOnceLeaveOnlyWholeRecordsAndTheNewestKept)
{
    // SetUp removed the folder, so the first appends must also create the missing parent folders,
    // possibly several processes at once.
    const std::string path = folder + "/deep/quvar-dfu/history.jsonl";
    // Records long enough that a write could be split, from four processes
    // at once, more of them than the file keeps.
    constexpr int kWriters = 4;
    constexpr int kEach = 150;
    // 4 * 150 = 600 records are appended, so 100 must be dropped. After a writer's last record the
    // others can add at most 450, fewer than 500, so that record has to survive.
    constexpr size_t kKept = 500;
    const std::string filler(3000, 'x');
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            // AppendHistoryLine returns an empty text on success; anything else counts as a
            // failure.
            for (int n = 0; n < kEach; ++n)
                failures += AppendHistoryLine(path, "{\"writer\":" + std::to_string(w) + ",\"n\":" + std::to_string(n) +
                                                        ",\"filler\":\"" + filler + "\"}",
                                              kKept).empty() ? 0 : 1;
            // The child must not return into the test runner it was forked from; its exit status
            // is all that tells the parent of a failed append.
            _exit(failures == 0 ? 0 : 1);
        }
        writers.push_back(pid);
    }
    // The file is read only after every writer has ended.
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    EXPECT_EQ(lines.size(), kKept);
    // Each writer's records in its own order, each one whole.
    std::vector<int> last(kWriters, -1);
    for (const std::string& line : lines) {
        int writer = -1, n = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "{\"writer\":%d,\"n\":%d,", &writer, &n), 2) << line.substr(0, 40);
        // The line is rebuilt from the two numbers read and compared in full, which catches a
        // filler cut short or mixed with another record.
        ASSERT_EQ(line, "{\"writer\":" + std::to_string(writer) + ",\"n\":" + std::to_string(n) + ",\"filler\":\"" +
                            filler + "\"}");
        // Gaps are allowed, since old records are dropped; a repeated or reordered one fails.
        EXPECT_GT(n, last[static_cast<size_t>(writer)]);
        last[static_cast<size_t>(writer)] = n;
    }
    // The newest record of every writer is kept.
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(last[static_cast<size_t>(w)], kEach - 1) << "writer " << w;
}

TEST_F(HistoryFolder, AFolderThatCantBeMadeIsReportedNotThrown)
{
    // A plain file stands where a parent folder is needed, which fails for root too, unlike a
    // folder without write permission.
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/file") << "x";
    EXPECT_EQ(AppendHistoryLine(folder + "/file/quvar-dfu/history.jsonl", "{}", 10).ToStdString(), "Not a directory");
}

}  // namespace
