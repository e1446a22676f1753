// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli-harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace cli_tests {

namespace {

// The folder of this test process's files, removed when it ends.
class TempFolder {
public:
    // The folder exists from construction on, so tempPath() can hand out names in it without
    // checking; failing here throws before any test file is written.
    TempFolder()
    {
        // mkdtemp() writes the chosen name over the X's, so this must be a writable array and not
        // a pointer to the literal.
        char pattern[] = "/tmp/quvar-cli-tests-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            throw std::runtime_error("cannot make a temporary folder");
        path = pattern;
    }
    ~TempFolder()
    {
        // With an error_code, remove_all() reports failure through it; an exception leaving a
        // destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

TempFolder& tempFolder()
{
    // Made at first use and removed at normal exit. A forked child leaves by execv() or _exit(),
    // so it never runs this destructor and the parent's files stay.
    static TempFolder folder;
    return folder;
}

// Wraps text in single quotes, where the shell expands nothing. A quote inside closes the string,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The emulator's command line for a launch.
std::vector<std::string> commandLine(const Launch& launch)
{
    std::vector<std::string> args{QUVAR_EMULATOR};
    if (launch.devices.empty())
        args.push_back("--no-device");
    // Options apply to one device at a time, so --next-device goes between two groups and not
    // before the first.
    for (size_t n = 0; n < launch.devices.size(); ++n) {
        const Device& d = launch.devices[n];
        if (n > 0)
            args.push_back("--next-device");
        args.insert(args.end(), d.options.begin(), d.options.end());
        if (!d.wireLog.empty())
            args.insert(args.end(), {"--wire-log", d.wireLog});
        if (!d.imageOut.empty())
            args.insert(args.end(), {"--image-out", d.imageOut});
    }
    args.push_back("--");
    const std::string program = launch.program.empty() ? builtCli() : launch.program;
    // One plain command runs without a shell, so its own status reaches finish() and no marker is
    // printed. run() tests the same three conditions to know whether to split, so the two must
    // change together.
    if (launch.commands.size() == 1 && launch.stdoutRedirect.empty() && !launch.parallel) {
        args.push_back(program);
        args.insert(args.end(), launch.commands[0].begin(), launch.commands[0].end());
        return args;
    }
    // Several commands, or a redirection: a shell runs them in turn and
    // marks where each ends.
    std::string script;
    if (launch.parallel) {
        // Each into files of its own; printed in order once all have ended.
        script = "dir=$(mktemp -d); ";
        for (size_t n = 0; n < launch.commands.size(); ++n) {
            const std::string k = std::to_string(n);
            // $0 is the program, passed to sh after the script, so its path needs no quoting. The
            // trailing & puts the whole group in the background, with $? saved before another
            // command replaces it.
            script += "{ \"$0\"";
            for (const std::string& arg : launch.commands[n])
                script += " " + shellQuoted(arg);
            script += " >\"$dir/out" + k + "\" 2>\"$dir/err" + k + "\"; echo $? >\"$dir/code" + k + "\"; } & ";
        }
        script += "wait; ";
        for (size_t n = 0; n < launch.commands.size(); ++n) {
            const std::string k = std::to_string(n);
            // The marker goes to both streams, so the parts of out and err pair up by position.
            script += "code=$(cat \"$dir/code" + k + "\"); cat \"$dir/out" + k + "\"; echo \"@@@ $code\"; cat \"$dir/err" + k +
                      "\" >&2; echo \"@@@ $code\" >&2; ";
        }
        script += "rm -r \"$dir\"; exit 0";
        args.insert(args.end(), {"sh", "-c", script, program});
        return args;
    }
    for (const std::vector<std::string>& command : launch.commands) {
        script += "\"$0\"";
        for (const std::string& arg : command)
            script += " " + shellQuoted(arg);
        // The redirection covers the command alone. The echo still writes to the shell's own
        // output, so the marker arrives even with >/dev/full.
        script += " " + launch.stdoutRedirect + "; code=$?; echo \"@@@ $code\"; echo \"@@@ $code\" >&2; ";
    }
    // The commands' codes travel in the markers, so the shell's own status is fixed at 0.
    script += "exit 0";
    args.insert(args.end(), {"sh", "-c", script, program});
    return args;
}

// Each marker line closes the part before it: "a\n@@@ 0\nb\n@@@ 3\n" gives the parts "a\n" and
// "b\n" and the codes 0 and 3. Text after the last marker is dropped.
std::vector<std::string> splitByMarker(const std::string& text, std::vector<int>* codes)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string line, part;
    while (std::getline(in, line)) {
        if (line.rfind("@@@ ", 0) == 0) {
            parts.push_back(part);
            part.clear();
            if (codes != nullptr)
                codes->push_back(std::atoi(line.c_str() + 4));
            continue;
        }
        part += line + "\n";
    }
    return parts;
}

}  // namespace

// The common environment is set in the test process and inherited by the child, so each launch
// must set or clear every one of these variables again. launch.environment is applied in the child
// alone, after them, so it wins and doesn't leak into later launches.
CliProcess::CliProcess(const Launch& launch)
{
    const std::vector<std::string> args = commandLine(launch);
    std::vector<char*> argv;
    // The pointers lead into args, which must stay unchanged until execv(). The cast only fits its
    // signature; execv() doesn't write to the strings.
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The texts as written unless a language is asked for, whatever the
    // machine's locale.
    unsetenv("LANGUAGE");
    unsetenv("LC_MESSAGES");
    if (launch.lang.empty()) {
        setenv("LC_ALL", "C", 1);
        unsetenv("LANG");
    } else {
        // LC_ALL outranks LANG, so a value left by an earlier launch would hide the language asked
        // for.
        unsetenv("LC_ALL");
        setenv("LANG", launch.lang.c_str(), 1);
    }
    // The build's catalogues, as an installed program has its own.
    setenv("QUVAR_DFU_CATALOGUE_DIR",
           launch.catalogueFolder.empty() ? QUVAR_BUILD_DIR : launch.catalogueFolder.c_str(), 1);
    char scale[32];
    std::snprintf(scale, sizeof scale, "%.6f", launch.timeScale);
    setenv("QUVAR_TEST_TIME_SCALE", scale, 1);
    // Never the user's own history.
    setenv("XDG_STATE_HOME", launch.stateHome.empty() ? (tempFolder().path + "/state").c_str() : launch.stateHome.c_str(),
           1);
    // No display: the command line must not need one.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");

    if (launch.terminal) {
        int master = -1;
        // The child becomes leader of a new session and so of its own process group, which is why
        // this branch needs no setpgid() for signals sent to -pid.
        pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid < 0)
            throw std::runtime_error("forkpty failed");
        if (pid == 0) {
            for (const auto& [name, value] : launch.environment)
                setenv(name.c_str(), value.c_str(), 1);
            if (!launch.workingDirectory.empty() && chdir(launch.workingDirectory.c_str()) != 0)
                _exit(127);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The master side serves both ways: readSome() reads it and type() writes to it. errFd
        // stays -1 and err stays empty.
        outFd = master;
        return;
    }

    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        throw std::runtime_error("pipe failed");
    // Opened before the fork so that parent and child share one file position; finish() relies on
    // this to see how far the command read.
    if (!launch.stdinFile.empty())
        stdinFd = open(launch.stdinFile.c_str(), O_RDONLY);
    pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Parent and child both call setpgid(), so the group exists whichever runs first and a
        // signal to -pid can't come too early.
        setpgid(0, 0);
        const int in = stdinFd >= 0 ? stdinFd : open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        close(outPipe[0]);
        close(errPipe[0]);
        for (const auto& [name, value] : launch.environment)
            setenv(name.c_str(), value.c_str(), 1);
        if (!launch.workingDirectory.empty() && chdir(launch.workingDirectory.c_str()) != 0)
            _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    // While the parent held a write end, the pipe would never report its end and finish() would
    // wait until its timeout.
    close(outPipe[1]);
    close(errPipe[1]);
    outFd = outPipe[0];
    errFd = errPipe[0];
}

CliProcess::~CliProcess()
{
    // Reached when finish() wasn't called or threw. Killing the group also ends a shell's
    // commands, and waitpid() leaves no zombie. After a successful finish() the pid is reaped and
    // must not be signalled.
    if (!ended && pid > 0) {
        kill(-pid, SIGKILL);
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    for (int fd : {outFd, errFd, stdinFd})
        if (fd >= 0)
            close(fd);
}

// Waits up to timeoutMs for output, then takes at most one buffer from each ready stream. Callers
// loop around it and check their own deadline.
void CliProcess::readSome(int timeoutMs)
{
    pollfd fds[2];
    int count = 0;
    for (int fd : {outFd, errFd})
        if (fd >= 0)
            fds[count++] = pollfd{fd, POLLIN, 0};
    // With both streams closed there is nothing to poll; sleeping keeps the caller's loop from
    // spinning.
    if (count == 0) {
        usleep(static_cast<useconds_t>(timeoutMs) * 1000);
        return;
    }
    if (poll(fds, static_cast<nfds_t>(count), timeoutMs) <= 0)
        return;
    for (int i = 0; i < count; ++i) {
        // A hang-up counts as ready too, since the read that follows is what discovers the end and
        // closes the descriptor.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        std::string& target = fds[i].fd == outFd ? out : err;
        if (got > 0) {
            target.append(buffer, static_cast<size_t>(got));
        } else {
            // End of the stream (EIO from a terminal whose other side closed).
            close(fds[i].fd);
            (fds[i].fd == outFd ? outFd : errFd) = -1;
        }
    }
}

bool CliProcess::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The condition is tested once more here, as the last read may have brought what it waits
        // for.
        if (std::chrono::steady_clock::now() >= end || (outFd < 0 && errFd < 0))
            return condition();
        // Short slices let a condition that doesn't depend on output, such as a file appearing, be
        // noticed soon as well.
        readSome(50);
    }
    return true;
}

void CliProcess::signal(int signalNumber)
{
    if (signalNumber == SIGINT)
        kill(-pid, SIGINT);
    else
        kill(pid, signalNumber);
}

// Only for a launch with terminal set: otherwise outFd is the read end of a pipe and the write
// fails. A partial write throws too.
void CliProcess::type(const std::string& text)
{
    if (::write(outFd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("cannot type on the terminal");
}

// Drains the streams first, since a child blocked on a full pipe would never exit, then reaps it.
// Both loops share one deadline.
int CliProcess::finish(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while ((outFd >= 0 || errFd >= 0) && std::chrono::steady_clock::now() < end)
        readSome(100);
    // A terminal's side stays open until the child is gone: wait for it too.
    while (std::chrono::steady_clock::now() < end) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            ended = true;
            break;
        }
        readSome(50);
    }
    // ended stays false here, so the destructor still kills the process.
    if (!ended)
        throw std::runtime_error("quvar-dfu did not end in time; output so far:\n" + out + err);
    // The emulator's own summary is not the command's.
    std::istringstream lines(err);
    std::string line, commandErr;
    while (std::getline(lines, line))
        if (line.rfind("quvar-dfu-emulator: ", 0) != 0)
            commandErr += line + "\n";
    // The loop above ends every line with a newline. This takes the last one off again when the
    // original had none: "a\nb" stays "a\nb".
    if (!err.empty() && err.back() != '\n' && !commandErr.empty())
        commandErr.pop_back();
    err = commandErr;
    // Seeking by 0 from the current position only reports it.
    if (stdinFd >= 0)
        stdinOffset = static_cast<long>(lseek(stdinFd, 0, SEEK_CUR));
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // The shell's convention: an end by SIGKILL, signal 9, gives 137.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

Result run(const Launch& launch, std::vector<int>* exitCodes, std::vector<std::string>* outs,
           std::vector<std::string>* errs)
{
    CliProcess process(launch);
    // Braced initializers are evaluated left to right, so finish() has completed before out and
    // err are copied.
    Result result{process.finish(), process.out, process.err};
    if (launch.commands.size() > 1 || !launch.stdoutRedirect.empty() || launch.parallel) {
        std::vector<int> codes;
        // The shell's status and the joined output are replaced by the first command's share;
        // without any marker, result keeps what finish() gave.
        std::vector<std::string> parts = splitByMarker(process.out, &codes);
        std::vector<std::string> errParts = splitByMarker(process.err, nullptr);
        if (!codes.empty())
            result.exitCode = codes.front();
        if (!parts.empty())
            result.out = parts.front();
        if (!errParts.empty())
            result.err = errParts.front();
        if (exitCodes != nullptr)
            *exitCodes = codes;
        if (outs != nullptr)
            *outs = parts;
        if (errs != nullptr)
            *errs = errParts;
    }
    return result;
}

// A file that can't be opened yields an empty list, the same as a log without transfers.
std::vector<Transfer> readWireLog(const std::string& path)
{
    std::vector<Transfer> transfers;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Transfer t{};
        std::string number, type, request, value, index, length;
        fields >> number >> t.mode >> type >> request >> value >> index >> length >> t.outcome;
        // The number follows one leading character, which is skipped.
        t.appearance = std::atoi(number.c_str() + 1);
        // The setup fields are hexadecimal without a prefix; stoul() throws when one holds no
        // number, so a malformed line isn't read as zeros.
        t.requestType = static_cast<unsigned>(std::stoul(type, nullptr, 16));
        t.request = static_cast<unsigned>(std::stoul(request, nullptr, 16));
        t.value = static_cast<unsigned>(std::stoul(value, nullptr, 16));
        t.index = static_cast<unsigned>(std::stoul(index, nullptr, 16));
        t.length = static_cast<unsigned>(std::stoul(length, nullptr, 16));
        // Joined from the text as logged, not from the numbers, so digits and padding must match
        // what wholeUpgradeSetups() formats.
        t.setup = t.mode + " " + type + " " + request + " " + value + " " + index + " " + length;
        std::string direction, byte;
        // Read only to step over it; otherwise it would be parsed as the first data byte.
        fields >> direction;
        while (fields >> byte)
            t.data.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
        transfers.push_back(t);
    }
    return transfers;
}

std::vector<Transfer> classRequests(const std::vector<Transfer>& transfers)
{
    std::vector<Transfer> result;
    // Both values mean a class request to an interface: 0x21 from host to device, 0xA1 from device
    // to host.
    for (const Transfer& t : transfers)
        if (t.requestType == 0x21 || t.requestType == 0xA1)
            result.push_back(t);
    return result;
}

std::vector<std::string> setups(const std::vector<Transfer>& transfers)
{
    std::vector<std::string> result;
    for (const Transfer& t : transfers)
        result.push_back(t.setup);
    return result;
}

// The result compares directly with setups(classRequests(...)). An image of 130 bytes gives 3
// blocks and so 10 entries: the switch, three pairs and the three closing requests.
std::vector<std::string> wholeUpgradeSetups(size_t length, unsigned dfuInterface)
{
    char line[64];
    std::vector<std::string> result;
    std::snprintf(line, sizeof line, "normal 21 f2 0000 %04x 0000", dfuInterface);
    result.push_back(line);
    // Rounds up: 64 bytes make 1 block, 65 make 2, and 0 make none.
    const size_t blocks = (length + 63) / 64;
    for (size_t b = 0; b < blocks; ++b) {
        // The block number is a 16-bit field, so block 65536 is expected as 0000 again. The length
        // is 0040 even for the last block, which padded() fills up in the same way.
        std::snprintf(line, sizeof line, "dfu 21 01 %04zx 0000 0040", b & 0xFFFF);
        result.push_back(line);
        result.push_back("dfu a1 03 0000 0000 0006");
    }
    result.push_back("dfu 21 01 0000 0000 0000");
    result.push_back("dfu a1 03 0000 0000 0006");
    result.push_back("dfu 21 f3 0000 0000 0000");
    return result;
}

std::vector<uint8_t> imageBytes(size_t length, uint16_t productId)
{
    std::vector<uint8_t> bytes(length);
    // i * 7 alone repeats every 256 bytes; i / 251 shifts the later rounds, so byte 0 is 0 but
    // byte 256 is 1.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    // The product goes in high byte first: 0x1234 puts 0x12 at length - 8 and 0x34 at length - 7.
    // Shorter images get no trailer, as the unsigned subtraction would wrap.
    if (length >= 8) {
        bytes[length - 8] = static_cast<uint8_t>(productId >> 8);
        bytes[length - 7] = static_cast<uint8_t>(productId & 0xFF);
    }
    return bytes;
}

std::string builtCli() { return QUVAR_CLI; }

std::string tempPath(const std::string& name)
{
    // Numbered, so that no test finds another's file.
    static int next = 0;
    return tempFolder().path + "/" + std::to_string(++next) + "-" + name;
}

std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    // Each call makes a new file, even for a repeated name, so callers must keep the returned
    // path.
    const std::string path = tempPath(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    // Stream buffer iterators take every byte, whitespace included. A missing file gives an empty
    // vector, so a comparison with the expected image fails.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

Device device(std::vector<std::string> options, const std::string& name)
{
    // Both paths are set, so commandLine() passes --wire-log and --image-out; the files themselves
    // aren't created here.
    return Device{std::move(options), tempPath(name + ".wire"), tempPath(name + ".received")};
}

const char kAdvice[] =
    "Firmware upgrade failed.\n"
    "Power off the device and disconnect it from the system.\n"
    "If you like to try it again. Power on the device again and reconnect it.\n";

std::vector<uint8_t> padded(std::vector<uint8_t> image)
{
    // 65 bytes grow to 128, while 64 and 0 stay as they are.
    image.resize((image.size() + 63) / 64 * 64, 0);
    return image;
}

std::vector<nlohmann::json> historyOf(const std::string& stateHome)
{
    std::vector<nlohmann::json> records;
    std::ifstream in(stateHome + "/quvar-dfu/history.jsonl");
    for (std::string line; std::getline(in, line);) {
        // With exceptions off, a broken line parses to a discarded value, which is no object. The
        // check below then reports it and reading goes on, so the list keeps one entry per line.
        records.push_back(nlohmann::json::parse(line, nullptr, false));
        EXPECT_TRUE(records.back().is_object()) << "not a whole record: " << line;
    }
    return records;
}

}  // namespace cli_tests
