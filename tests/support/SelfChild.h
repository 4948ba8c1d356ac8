// A child process running one test of the same suite (the program again, filtered to that test),
// for the cases that need a process of their own: one killed with SIGKILL mid-write, or one with
// another environment (HOME unset, read-only or missing, another umask). A child test is named
// DISABLED_..., so that it runs only here (the child is given --gtest_also_run_disabled_tests),
// never by itself in a normal run, where it would have nothing to do. The child writes lines to descriptor
// kChildLineFd (childLine()); the parent waits for them with a deadline. Standard output and error
// go to a file the parent reads afterwards.
//
// Before it runs the test the child may be given, in a mount namespace of its own, files bound
// over others (a password database) and read-only tmpfs mounts. Only system calls run between the
// fork and the exec (the parent has threads). Where the mounts are not permitted, start() is
// false and why() says so (GTEST_SKIP with it).
//
// Threading: made and used on the test's thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace mivora::test {

inline constexpr int kChildLineFd = 3;

/// In the child: tells the parent `line`.
inline void childLine(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(kChildLineFd, text.data(), text.size());
}

/// The pid of a process that has gone: a child made, ended and reaped (as a killed writer's is to
/// whoever finds its files). -1 when no child could be made.
inline pid_t GonePid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    if (pid > 0)
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    return pid;
}

struct SelfChildOptions {
    std::string test;                                          ///< the child's test, "Suite.Name"
    std::vector<std::string> set;                              ///< "NAME=value"
    std::vector<std::string> unset;                            ///< names taken out of the environment
    std::vector<std::pair<std::string, std::string>> binds;   ///< {file, over}: bound in the child only
    std::vector<std::string> readOnly;                         ///< folders given a read-only tmpfs
    std::optional<mode_t> umask;                               ///< the child's umask, else the parent's
    std::filesystem::path output;                              ///< where its standard output and error go
};

class SelfChild {
public:
    SelfChild() = default;
    SelfChild(const SelfChild&) = delete;
    SelfChild& operator=(const SelfChild&) = delete;
    ~SelfChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (lines_ >= 0) ::close(lines_);
    }

    bool start(const SelfChildOptions& o) {
        output_ = o.output;
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            // The child runs exactly its own test: no sharding, filter or output file of the parent's.
            bool drop = v.rfind("GTEST_", 0) == 0;
            for (const auto& name : o.unset) drop = drop || v.rfind(name + "=", 0) == 0;
            for (const auto& s : o.set) drop = drop || v.rfind(s.substr(0, s.find('=') + 1), 0) == 0;
            if (!drop) env.push_back(v);
        }
        env.insert(env.end(), o.set.begin(), o.set.end());
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=" + o.test;
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
        std::vector<std::pair<std::string, std::string>> binds = o.binds;
        std::vector<std::string> readOnly = o.readOnly;
        const bool mounts = !binds.empty() || !readOnly.empty();
        const std::string out = o.output.string();
        const std::optional<mode_t> mask = o.umask;

        int lines[2], failed[2];
        if (::pipe2(lines, O_CLOEXEC) != 0 || ::pipe2(failed, O_CLOEXEC) != 0) return why_ = "no pipe", false;
        const pid_t pid = ::fork();
        if (pid == 0) {
            char bad = 1;
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0 || ::dup2(fd, STDERR_FILENO) < 0 ||
                ::dup2(lines[1], kChildLineFd) < 0)
                ::_exit(97);
            const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (in >= 0) ::dup2(in, STDIN_FILENO);
            if (mask) ::umask(*mask);
            if (mounts) {
                bool ok = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
                for (const auto& [file, over] : binds)
                    ok = ok && ::mount(file.c_str(), over.c_str(), nullptr, MS_BIND, nullptr) == 0;
                for (const auto& dir : readOnly)
                    ok = ok && ::mount("tmpfs", dir.c_str(), "tmpfs", MS_RDONLY, "size=4k,mode=0755") == 0;
                if (!ok) {
                    (void)!::write(failed[1], &bad, 1);
                    ::_exit(98);
                }
            }
            ::execve(self.c_str(), argv, envp.data());
            ::_exit(99);
        }
        ::close(lines[1]);
        ::close(failed[1]);
        lines_ = lines[0];
        pid_ = pid;
        char c = 0;
        // The exec closes the failure pipe: a byte on it means the mounts were refused.
        const bool refused = pid > 0 && ::read(failed[0], &c, 1) == 1;
        ::close(failed[0]);
        if (pid < 0) return why_ = "no fork", false;
        if (refused) {
            wait();
            return why_ = "mounting in a mount namespace of its own is not permitted here", false;
        }
        return true;
    }

    /// The child's next line; "" when it ended (or the deadline passed) first.
    std::string nextLine(std::chrono::seconds deadline = std::chrono::seconds(120)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            if (const size_t at = buffer_.find('\n'); at != std::string::npos) {
                std::string line = buffer_.substr(0, at);
                buffer_.erase(0, at + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (lines_ < 0 || left.count() <= 0) return "";
            pollfd p{lines_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0) continue;
            char chunk[512];
            const ssize_t n = ::read(lines_, chunk, sizeof chunk);
            if (n <= 0) {
                ::close(lines_);
                lines_ = -1;
                continue;
            }
            buffer_.append(chunk, size_t(n));
        }
    }

    void kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }
    /// Waits for the child's end (reaped: its pid names no process any more) and gives its status.
    int wait() {
        if (pid_ > 0) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            pid_ = -pid_;
        }
        return status_;
    }
    pid_t pid() const { return pid_ > 0 ? pid_ : -pid_; }
    const std::string& why() const { return why_; }
    /// What it wrote to its standard output and error.
    std::string output() const {
        std::ifstream in(output_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    pid_t pid_ = 0;
    int lines_ = -1;
    int status_ = -1;
    std::string buffer_, why_;
    std::filesystem::path output_;
};

}  // namespace mivora::test
