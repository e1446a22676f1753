// SPDX-License-Identifier: GPL-3.0-or-later
// The history file: where it lives, the newest records kept, whole records
// from processes that append at the same time, and a misbehaving world (a
// write that fails, a file-size limit, a lock held elsewhere, something
// other than a regular file in the history's place, a huge file).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "history-file.h"

namespace {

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
    const std::string bytes = HistoryAfterAppend(c.content, "new", c.kept, rewrite);
    EXPECT_EQ(rewrite, c.rewrite);
    EXPECT_EQ(rewrite ? bytes : c.content + bytes, c.after);
}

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
    const std::string path = folder + "/deep/quvar-dfu/history.jsonl";
    // Records long enough that a write could be split, from four processes
    // at once, more of them than the file keeps.
    constexpr int kWriters = 4;
    constexpr int kEach = 150;
    constexpr size_t kKept = 500;
    const std::string filler(3000, 'x');
    std::vector<pid_t> writers;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            for (int n = 0; n < kEach; ++n)
                failures += AppendHistoryLine(path, "{\"writer\":" + std::to_string(w) + ",\"n\":" + std::to_string(n) +
                                                        ",\"filler\":\"" + filler + "\"}",
                                              kKept).empty() ? 0 : 1;
            _exit(failures == 0 ? 0 : 1);
        }
        writers.push_back(pid);
    }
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
        ASSERT_EQ(line, "{\"writer\":" + std::to_string(writer) + ",\"n\":" + std::to_string(n) + ",\"filler\":\"" +
                            filler + "\"}");
        EXPECT_GT(n, last[static_cast<size_t>(writer)]);
        last[static_cast<size_t>(writer)] = n;
    }
    // The newest record of every writer is kept.
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(last[static_cast<size_t>(w)], kEach - 1) << "writer " << w;
}

TEST_F(HistoryFolder, AFolderThatCantBeMadeIsReportedNotThrown)
{
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/file") << "x";
    EXPECT_EQ(AppendHistoryLine(folder + "/file/quvar-dfu/history.jsonl", "{}", 10).ToStdString(), "Not a directory");
}

// ------------------------------------------------ a misbehaving world

std::string readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A full history of records about as long as real ones.
std::string fullHistory()
{
    std::string content;
    for (int n = 0; n < 1000; ++n)
        content += "{\"n\":" + std::to_string(n) + ",\"filler\":\"" + std::string(380, 'x') + "\"}\n";
    return content;
}

// What a child process made of the history: the append's reason, then
// whether the read succeeded and its reason; or how the child ended.
struct ChildRun {
    bool exited = false;     // ended by itself, not by a signal or the time limit
    int signal = 0;          // the signal that ended it
    std::string appendReason;
    std::string readResult;  // "ok" or the reason
    std::chrono::milliseconds took{};
};

// Runs an append and then a read of path in a child process with a file-size
// limit (0: none) and, when asked, SIGXFSZ ignored by the caller already;
// the child is killed after 10 s.
ChildRun appendAndReadInChild(const std::string& path, rlim_t fileSizeLimit, bool callerIgnoresXfsz)
{
    int pipeFds[2];
    EXPECT_EQ(pipe(pipeFds), 0);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        if (callerIgnoresXfsz)
            std::signal(SIGXFSZ, SIG_IGN);
        if (fileSizeLimit != 0) {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::string out = AppendHistoryLine(path, "{\"new\":true}", 1000).ToStdString() + '\n';
        std::string content;
        wxString reason;
        out += ReadHistoryFile(path, content, reason) ? std::string("ok") : reason.ToStdString();
        (void)!write(pipeFds[1], out.data(), out.size());
        _exit(0);
    }
    close(pipeFds[1]);
    ChildRun run;
    std::string out;
    for (;;) {
        pollfd watched{pipeFds[0], POLLIN, 0};
        if (poll(&watched, 1, 10000) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        char buffer[512];
        const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        out.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    run.exited = WIFEXITED(status);
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const size_t end = out.find('\n');
    if (end != std::string::npos) {
        run.appendReason = out.substr(0, end);
        run.readResult = out.substr(end + 1);
    }
    return run;
}

struct WorldCase {
    const char* name;
    // Puts something at path; may hold fds (a lock) in held.
    std::function<void(const std::string& path, std::vector<int>& held)> setUp;
    rlim_t fileSizeLimit;
    bool callerIgnoresXfsz;
    std::string appendReason;  // empty: the record is added
    std::string readResult;    // "ok" or the reader's reason
    bool historyKept;          // the file's bytes are as they were (a regular file only)
};

void PrintTo(const WorldCase& c, std::ostream* os) { *os << c.name; }

class HistoryWorld : public testing::TestWithParam<WorldCase> {
protected:
    std::string folder = "/tmp/quvar-history-world-" + std::to_string(getpid());
    void SetUp() override { std::filesystem::remove_all(folder); }
    void TearDown() override { std::filesystem::remove_all(folder); }
};

TEST_P(HistoryWorld, NeverLosesTheOldHistoryNeverHangsAndNeverEndsTheProcess)
{
    const WorldCase& c = GetParam();
    const std::string path = folder + "/quvar-dfu/history.jsonl";
    std::filesystem::create_directories(folder + "/quvar-dfu");
    std::vector<int> held;
    c.setUp(path, held);
    std::string before;
    if (c.historyKept)
        before = readWhole(path);

    const ChildRun run = appendAndReadInChild(path, c.fileSizeLimit, c.callerIgnoresXfsz);
    for (const int fd : held)
        close(fd);

    ASSERT_TRUE(run.exited) << (run.signal != 0 ? "ended by signal " + std::to_string(run.signal)
                                                : std::string("still waiting after 10 s"));
    EXPECT_EQ(run.appendReason, c.appendReason);
    EXPECT_EQ(run.readResult, c.readResult);
    EXPECT_LT(run.took.count(), 5000) << "a bounded wait";
    if (c.historyKept) {
        EXPECT_TRUE(readWhole(path) == before) << "the old history changed: " << std::filesystem::file_size(path)
                                               << " bytes instead of " << before.size();
    }
    // Nothing left behind beside the history.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/quvar-dfu"))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"history.jsonl"});
}

void writeFullHistory(const std::string& path, std::vector<int>&)
{
    std::ofstream(path, std::ios::binary) << fullHistory();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryWorld,
    testing::Values(
        // A write that fails halfway (a full disk, an I/O error) or a limit
        // on the size of files: the old file whole, the reason in the warning.
        WorldCase{"write_fails_halfway", writeFullHistory, 100000, true, "File too large", "ok", true},
        WorldCase{"file_size_limit_is_no_signal", writeFullHistory, 100000, false, "File too large", "ok", true},
        // Another process holds the lock (flock -s on the history).
        WorldCase{"lock_held_elsewhere",
                  [](const std::string& path, std::vector<int>& held) {
                      writeFullHistory(path, held);
                      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                      ASSERT_EQ(flock(fd, LOCK_SH), 0);
                      held.push_back(fd);
                  },
                  0, false, "another process holds its lock", "ok", true},
        WorldCase{"link_to_dev_zero",
                  [](const std::string& path, std::vector<int>&) { ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0); },
                  0, false, "it is not a regular file", "it is not a regular file", false},
        WorldCase{"fifo", [](const std::string& path, std::vector<int>&) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
                  0, false, "it is not a regular file", "it is not a regular file", false},
        // Far more than the newest records take: a broken history, left as it is.
        WorldCase{"huge_file",
                  [](const std::string& path, std::vector<int>&) {
                      std::ofstream(path) << "{}\n";
                      ASSERT_EQ(truncate(path.c_str(), 40LL << 20), 0);
                  },
                  0, false, "File too large", "File too large", false}),
    [](const testing::TestParamInfo<WorldCase>& p) { return std::string(p.param.name); });

// A full history with a record added: the oldest gone, the new one last, in
// a file that replaced the old one (nothing of it written in place).
TEST_F(HistoryFolder, AnAppendToAFullHistoryPutsANewFileInItsPlace)
{
    const std::string path = folder + "/quvar-dfu/history.jsonl";
    std::filesystem::create_directories(folder + "/quvar-dfu");
    const std::string old = fullHistory();
    std::ofstream(path, std::ios::binary) << old;
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // A reader that opened the history before the append still reads it whole.
    std::ifstream reader(path, std::ios::binary);

    EXPECT_EQ(AppendHistoryLine(path, "{\"new\":true}", 1000).ToStdString(), "");

    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 0777, 0600u);
    EXPECT_EQ(readWhole(path), old.substr(old.find('\n') + 1) + "{\"new\":true}\n");
    std::ostringstream seen;
    seen << reader.rdbuf();
    EXPECT_TRUE(seen.str() == old);
}

}  // namespace
