/*
 * Starts the kvlaunchd server as a child with working directory "/" in its own process group, and
 * blocks until it prints its listening line. Afterwards, its methods signal the server alone, or
 * the whole group through a negative pid, and read the output the child has collected. prepared()
 * parses that output for the pids the server reports as prepared.
 */
#include "launch_server.h"

#include "child_process.h"

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

using namespace std::chrono_literals;

LaunchServer::LaunchServer(const std::vector<std::string> &env, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{KVLAUNCHD_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildOptions options;
    options.cwd = "/";
    options.own_group = true;
    process_.reset(new ChildProcess(argv, env, options));
    // The 30-second wait fails if the listening line never appears, and the exception then carries
    // everything the server printed.
    if (!process_->wait_for_output("kvlaunchd: listening on ", 30s))
        throw std::runtime_error("the launch server did not start:\n" + process_->output());
}

LaunchServer::~LaunchServer()
{
    if (process_->running()) {
        // A stopped server would leave SIGTERM pending, so the group is continued first and wait()
        // can see the end instead of timing out.
        kill(-process_->pid(), SIGCONT);
        kill(process_->pid(), SIGTERM);
        process_->wait(10s);
    }
}

int LaunchServer::pid() const
{
    return process_->pid();
}

std::string LaunchServer::log() const
{
    return process_->output();
}

std::set<pid_t> LaunchServer::prepared() const
{
    static const std::string mark = "kvlaunchd: process ";
    std::set<pid_t> pids;
    std::istringstream text(log());
    for (std::string line; std::getline(text, line);)
        if (line.rfind(mark, 0) == 0 && line.find(" is prepared") != std::string::npos)
            pids.insert(pid_t(std::atol(line.c_str() + mark.size())));
    return pids;
}

bool LaunchServer::running()
{
    return process_->running();
}

void LaunchServer::signal(int number)
{
    kill(process_->pid(), number);
    // SIGSTOP and SIGCONT do not end the process, so waiting for them would only spend the
    // 10-second timeout.
    if (number != SIGSTOP && number != SIGCONT)
        process_->wait(10s);
}

void LaunchServer::signal_all(int number)
{
    kill(-process_->pid(), number);
    if (number != SIGSTOP && number != SIGCONT)
        process_->wait(10s);
}
