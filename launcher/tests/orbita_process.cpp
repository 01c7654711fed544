/*
 * Builds orbita's command line, either bare or behind "kvlaunch --verbose" when ORBITA_LAUNCH is
 * exactly "kvlaunch", and runs it as a ChildProcess with qt_environment. Through the server the
 * child is the kvlaunch client, so program_pid reads the pid of the process really running orbita
 * from the client's output. wait widens the timeout and checks for that same mark. cache_trace
 * pulls the lines that the cache prefixes with "kvdeclarativecache: ".
 */
#include "orbita_process.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// The pid of the prepared process follows this text directly, and program_pid parses it from
// there.
const std::string launched_mark = " runs in prepared process ";

std::vector<std::string> command(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{ORBITA_PATH};
    // Through the server, the client becomes argv[0] and orbita's path becomes its first argument,
    // so the caller's args still follow orbita's path.
    if (through_server())
        argv = {KVLAUNCH_PATH, "--verbose", ORBITA_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

bool through_server()
{
    const char *way = std::getenv("ORBITA_LAUNCH");
    return way && std::string(way) == "kvlaunch";
}

OrbitaProcess::OrbitaProcess(const std::vector<std::string> &args, const std::vector<std::string> &env)
    : ChildProcess(command(args), qt_environment(env))
{
}

pid_t OrbitaProcess::program_pid()
{
    if (!through_server())
        return pid();
    // Gives 0 when the mark does not show within 300 seconds.
    if (!wait_for_output(launched_mark, std::chrono::seconds(300)))
        return 0;
    const std::string text = output();
    // For "... runs in prepared process 4321", atol stops at the first non-digit and returns 4321.
    return pid_t(std::atol(text.c_str() + text.find(launched_mark) + launched_mark.size()));
}

Outcome OrbitaProcess::wait(std::chrono::milliseconds timeout)
{
    // Under emulation, the server takes long to prepare the next process.
    if (through_server())
        timeout = std::max<std::chrono::milliseconds>(timeout, std::chrono::seconds(300));
    Outcome outcome = ChildProcess::wait(timeout);
    // EXPECT_NE only records a failure, so the outcome is still returned to the caller.
    if (through_server()) {
        EXPECT_NE(outcome.output.find(launched_mark), std::string::npos)
            << "orbita did not run in a prepared process\n" << outcome.output;
    }
    return outcome;
}

Outcome run_orbita(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    return OrbitaProcess(args, env).wait();
}

std::vector<std::string> cache_trace(const std::string &output)
{
    static const std::string prefix = "kvdeclarativecache: ";
    std::vector<std::string> lines;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(prefix.size()));
    return lines;
}
