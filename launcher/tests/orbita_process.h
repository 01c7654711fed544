// Runs the real orbita as a child process with its output in a log file.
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

class OrbitaProcess
{
public:
    // Starts orbita with the given arguments (after argv[0]) and extra
    // environment entries "NAME=value", in the cache's test mode.
    OrbitaProcess(const std::vector<std::string> &args, const std::vector<std::string> &env = {});
    ~OrbitaProcess();  // kills a child still running

    pid_t pid() const { return pid_; }
    bool running();
    std::string output() const;
    // Waits until the output holds text; false on timeout or early end.
    bool wait_for_output(const std::string &text, std::chrono::milliseconds timeout);
    // Waits for the end; a child still running at the timeout is killed.
    Outcome wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    pid_t pid_ = -1;
    int wait_status_ = 0;
    bool ended_ = false;
    std::string log_path_;
};

// Runs orbita to its end.
Outcome run_orbita(const std::vector<std::string> &args, const std::vector<std::string> &env = {});

// The lines of the output that the cache traced in test mode, in order.
std::vector<std::string> cache_trace(const std::string &output);
