// Runs a real program as a child process with its output in log files.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

struct Outcome {
    bool exited = false;  // false: ended by a signal (or never ended)
    int status = -1;      // exit status when exited
    int signal = 0;       // terminating signal otherwise
    std::string output;   // standard output and error, interleaved
};

struct ChildOptions {
    std::string cwd;            // empty: the test's
    std::string input;          // standard input's contents; with no input, the test's
    bool separate_errors = false;  // standard error to a log of its own
    bool own_group = false;        // in a process group of its own
};

class ChildProcess
{
public:
    // Starts argv with the given environment ("NAME=value" entries).
    ChildProcess(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 const ChildOptions &options = {});
    ~ChildProcess();  // kills a child still running
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    std::string output() const;
    std::string errors() const;  // with separate_errors
    // Waits until the output holds text; false on timeout or early end.
    bool wait_for_output(const std::string &text, std::chrono::milliseconds timeout);
    // Waits for the end; a child still running at the timeout is killed.
    Outcome wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    pid_t pid_ = -1;
    int wait_status_ = 0;
    bool ended_ = false;
    std::string log_path_;
    std::string error_path_;
};

// The test's environment for a Qt program, with the given entries put in
// place of any of the same name.
std::vector<std::string> qt_environment(const std::vector<std::string> &extra = {});
