// Runs the real orbita, directly or through the launch server, as the test
// run asks (ORBITA_LAUNCH=kvlaunch for the server), in the cache's test mode.
#pragma once

#include "child_process.h"

#include <memory>

bool through_server();

class OrbitaProcess : public ChildProcess
{
public:
    // Starts orbita with the given arguments (after argv[0]) and extra
    // environment entries "NAME=value".
    OrbitaProcess(const std::vector<std::string> &args, const std::vector<std::string> &env = {});

    // The process that runs orbita's main: this one, or the prepared process
    // that the server started it in (0 when it cannot be told).
    pid_t program_pid();
    // As ChildProcess::wait; through the server, also fails the test when
    // orbita did not run in a prepared process.
    Outcome wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
};

// Runs orbita to its end.
Outcome run_orbita(const std::vector<std::string> &args, const std::vector<std::string> &env = {});

// The lines of the output that the cache traced in test mode, in order.
std::vector<std::string> cache_trace(const std::string &output);
