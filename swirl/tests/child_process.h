// A program started for a test, with its standard output read line by line
// (each line stamped with its arrival time) and its standard error collected.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

class child_process {
public:
    using clock = std::chrono::steady_clock;
    struct line {
        clock::time_point arrived;
        std::string text;
    };

    // `environment` entries ("NAME=value") replace or extend the test's own.
    // With `errors_into_output` both streams share one pipe, so that their
    // lines come in the order they were written, all as output lines.
    child_process(const std::string &program, const std::vector<std::string> &environment = {},
                  bool errors_into_output = false);
    ~child_process();
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    // Reads what is available, waiting at most `timeout`.
    void pump(std::chrono::milliseconds timeout);
    // Waits for the exit; false when it did not come within `timeout`.
    bool wait_exit(std::chrono::milliseconds timeout);
    bool running() const { return pid_ > 0 && !exited_; }

    int exit_status() const { return status_; }  // raw waitpid status
    const std::vector<line> &output_lines() const { return lines_; }
    const std::string &partial_output() const { return partial_; }
    const std::string &error_output() const { return errors_; }

private:
    void reap(bool block);

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::vector<line> lines_;
    std::string partial_;
    std::string errors_;
};
