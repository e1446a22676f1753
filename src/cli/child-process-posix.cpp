// SPDX-License-Identifier: GPL-3.0-or-later
#include "child-process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

// Runs a child program with its standard output on a pipe and collects its exit code. Start fills
// the shared handles, ReadSome drains the pipe until it returns 0, and Wait reaps the process and
// keeps its code for later calls. Signal and Wait act only while a pid is held.
extern char** environ;

struct ChildProcess::Handles
{
    pid_t pid = -1;
    int output = -1;
    int exitCode = 127;
};

std::string OwnExecutablePath()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return std::string();
    return std::string(path, static_cast<std::size_t>(length));
}

ChildProcess::ChildProcess() : handles(new Handles) {}

ChildProcess::~ChildProcess()
{
    // Closing the read end first keeps a child blocked on a full pipe from holding up Wait
    // forever.
    if (handles->output >= 0)
        close(handles->output);
    if (handles->pid > 0)
        Wait();
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy on standard output lacks the close-on-exec flag, so it alone survives into the
    // program.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int result = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, reading would never reach the end of the output.
    close(ends[1]);
    if (result != 0)
    {
        close(ends[0]);
        return false;
    }
    handles->pid = pid;
    handles->output = ends[0];
    return true;
}

std::size_t ChildProcess::ReadSome(char* chunk, std::size_t size)
{
    for (;;)
    {
        const ssize_t n = read(handles->output, chunk, size);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno != EINTR)
            return 0;
    }
}

void ChildProcess::Signal(int signalNumber)
{
    if (handles->pid > 0)
        kill(handles->pid, signalNumber);
}

int ChildProcess::Wait()
{
    if (handles->pid <= 0)
        return handles->exitCode;
    int status = 0;
    while (waitpid(handles->pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Once reaped, the pid may be reused, so Signal must no longer see it.
    handles->pid = -1;
    // A child ended by SIGINT (2) gives 130.
    handles->exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return handles->exitCode;
}
