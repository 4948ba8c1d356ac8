// Running a command-line tool (ffmpeg, ffprobe) from a test: argv vector, no shell.
#pragma once

#include <string>
#include <vector>

namespace mivora::test {

/// What a finished child process left behind.
struct ProcessResult {
    int exitCode = -1;  ///< exit status; 128 + signal number when killed by a signal
    std::string out;    ///< everything it wrote to standard output
    std::string err;    ///< everything it wrote to standard error
    bool ok() const { return exitCode == 0; }
};

/// Runs argv[0] (looked up in PATH) with the given arguments, standard input on /dev/null, and
/// waits for it, collecting both output streams. A non-zero exit is reported, not thrown.
/// Throws std::invalid_argument for an empty argv and std::runtime_error when the program
/// cannot be started at all (not found, not executable, no pipes).
ProcessResult runProcess(const std::vector<std::string>& argv);

/// runProcess, but a non-zero exit throws std::runtime_error whose message holds the command
/// line, the exit status and the program's standard error.
ProcessResult runChecked(const std::vector<std::string>& argv);

/// The command line for messages: arguments separated by spaces, quoted when they need it.
std::string describeCommand(const std::vector<std::string>& argv);

}  // namespace mivora::test
