// A launch server (kvlaunchd) for a test, with its messages in a log file.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

class ChildProcess;

class LaunchServer
{
public:
    // Starts the server with the given environment and arguments; waits
    // until its socket (the one its environment names) accepts connections.
    explicit LaunchServer(const std::vector<std::string> &env, const std::vector<std::string> &args = {});
    ~LaunchServer();  // stops it, if it still runs

    int pid() const;
    std::string log() const;
    // With --verbose: the processes the server has prepared so far.
    std::set<pid_t> prepared() const;
    bool running();
    // Sends the server a signal; waits for its end unless the signal stops
    // or continues it.
    void signal(int number);
    // The same for the server and every process it made, launched programs
    // included (they share its process group).
    void signal_all(int number);

private:
    std::unique_ptr<ChildProcess> process_;
};
