/*
 * Runs a command without a shell, collects its standard output and standard error as strings, and
 * turns its end into one exit code. runProcess makes two pipes, spawns the child, closes its own
 * write ends, lets drain read to end of file and only then reaps the child. runChecked adds an
 * exception carrying the quoted command line and the error output when the result is not ok.
 */
#include "support/Process.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mivora::test {
namespace {

// Owns one descriptor, with -1 for none. Copying is deleted because two owners would close the
// same number twice; reset may be called repeatedly.
struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

void makePipe(Fd& readEnd, Fd& writeEnd) {
    int p[2];
    // Close-on-exec keeps the pipe's original descriptors out of spawned programs. A stray copy of
    // a write end would hold back end of file in drain.
    if (::pipe2(p, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2 failed: ") + std::strerror(errno));
    readEnd.fd = p[0];
    writeEnd.fd = p[1];
}

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

// Reads both pipes until each reaches end of file; poll keeps a chatty stderr from blocking a
// child that is also filling stdout.
void drain(Fd& outFd, Fd& errFd, std::string& out, std::string& err) {
    char buf[65536];
    while (outFd.fd >= 0 || errFd.fd >= 0) {
        pollfd fds[2];
        nfds_t n = 0;
        // Only open pipes are polled, so once one has ended, the other may sit at index 0. That is
        // why the loop below matches by descriptor, not by position.
        if (outFd.fd >= 0) fds[n++] = {outFd.fd, POLLIN, 0};
        if (errFd.fd >= 0) fds[n++] = {errFd.fd, POLLIN, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        }
        for (nfds_t i = 0; i < n; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up without data shows up as a
            // read of 0 bytes.
            if (fds[i].revents == 0) continue;
            Fd& fd = fds[i].fd == outFd.fd ? outFd : errFd;
            std::string& sink = fds[i].fd == outFd.fd ? out : err;
            ssize_t got = ::read(fd.fd, buf, sizeof buf);
            if (got > 0) {
                sink.append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // End of file or a read error closes this pipe, which is what ends the outer loop;
                // an interrupted read is simply tried again after the next poll.
                fd.reset();
            }
        }
    }
}

}  // namespace

std::string describeCommand(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty()) line += ' ';
        // An empty argument is quoted too, or it would vanish from the line.
        if (!a.empty() && a.find_first_of(" \t\n'\"\\$") == std::string::npos) {
            line += a;
        } else {
            line += '\'';
            // A single quote can't stand inside single quotes, so it closes them, adds an escaped
            // quote and reopens them: it's becomes 'it'\''s'.
            for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
            line += '\'';
        }
    }
    return line;
}

ProcessResult runProcess(const std::vector<std::string>& argv) {
    if (argv.empty()) throw std::invalid_argument("runProcess: empty argv");

    Fd outRead, outWrite, errRead, errWrite;
    makePipe(outRead, outWrite);
    makePipe(errRead, errWrite);

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings in argv, which outlive the spawn call; the list must end in
    // a null pointer.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    pid_t pid = -1;
    int rc;
    {
        SpawnActions fa;
        // Standard input is empty, so a tool that asks a question gets end of file instead of
        // waiting for the terminal.
        posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa.actions, outWrite.fd, 1);
        posix_spawn_file_actions_adddup2(&fa.actions, errWrite.fd, 2);
        rc = ::posix_spawnp(&pid, args[0], &fa.actions, nullptr, args.data(), environ);
    }
    // The parent must drop its write ends before draining: while it holds one, that pipe never
    // reaches end of file.
    outWrite.reset();
    errWrite.reset();
    // posix_spawnp returns its error number, so the message uses rc and not errno.
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));

    ProcessResult result;
    try {
        drain(outRead, errRead, result.out, result.err);
    } catch (...) {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        throw;
    }
    // Reaping comes after draining, because a child blocked on a full pipe would never exit.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error(std::string("waitpid failed: ") + std::strerror(errno));
    }
    // A child killed by a signal reports 128 plus its number, as shells do: SIGKILL (9) gives 137.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exitCode = 128 + WTERMSIG(status);
    return result;
}

ProcessResult runChecked(const std::vector<std::string>& argv) {
    ProcessResult r = runProcess(argv);
    if (!r.ok())
        throw std::runtime_error("command failed (exit " + std::to_string(r.exitCode) + "): " +
                                 describeCommand(argv) + "\n" + r.err);
    return r;
}

}  // namespace mivora::test
