/*
 * Spawns a program with its standard output, and optionally standard error, piped back to the
 * test. pump reads the pipes on demand and splits output into timestamped lines, keeping any
 * unfinished tail; reap stores the waitpid status; wait_exit alternates both until the child
 * exits. The destructor kills a child still running and closes the pipes.
 */
#include "child_process.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

child_process::child_process(const std::string &program, const std::vector<std::string> &environment,
                             bool errors_into_output)
{
    std::vector<std::string> variables;
    // An inherited variable is dropped when an override starts with the same name and "="; for
    // example "DISPLAY=:9" drops an inherited "DISPLAY=:0".
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string &set : environment)
            replaced = replaced || entry.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0;
        if (!replaced)
            variables.push_back(entry);
    }
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char *> envp;
    // envp points into `variables`, which must stay alive until posix_spawn has run.
    for (std::string &v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    int out[2], err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (!errors_into_output && pipe2(err, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors_into_output ? out[1] : err[1], 2);
    std::string path = program;
    char *argv[] = {path.data(), nullptr};
    const int failed = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write ends so that reading reports end of file once the child has
    // gone.
    close(out[1]);
    if (err[1] >= 0)
        close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
    if (failed) {
        // Resetting the pid makes running() false for a child that never started.
        pid_ = -1;
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    }
}

child_process::~child_process()
{
    if (running()) {
        kill(pid_, SIGKILL);
        reap(true);
    }
    close(out_fd_);
    if (err_fd_ >= 0)
        close(err_fd_);
}

void child_process::pump(std::chrono::milliseconds timeout)
{
    // When the streams are merged err_fd_ is -1, and poll skips a negative descriptor.
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(timeout.count())) <= 0)
        return;
    char buffer[4096];
    if (fds[0].revents) {
        const ssize_t got = read(out_fd_, buffer, sizeof buffer);
        const auto now = clock::now();
        if (got > 0) {
            partial_.append(buffer, static_cast<size_t>(got));
            // For example, reading "fps: 60\nfp" yields the line "fps: 60" and leaves "fp"
            // pending.
            for (size_t end; (end = partial_.find('\n')) != std::string::npos;) {
                lines_.push_back({now, partial_.substr(0, end)});
                partial_.erase(0, end + 1);
            }
        }
    }
    if (fds[1].revents) {
        const ssize_t got = read(err_fd_, buffer, sizeof buffer);
        if (got > 0)
            errors_.append(buffer, static_cast<size_t>(got));
    }
}

void child_process::reap(bool block)
{
    int status = 0;
    pid_t done;
    // A wait interrupted by a signal is retried rather than taken as no exit.
    do
        done = waitpid(pid_, &status, block ? 0 : WNOHANG);
    while (done < 0 && errno == EINTR);
    // Without WNOHANG success, done is 0 and the child still counts as running.
    if (done == pid_) {
        exited_ = true;
        status_ = status;
    }
}

bool child_process::wait_exit(std::chrono::milliseconds timeout)
{
    const auto deadline = clock::now() + timeout;
    while (!exited_) {
        pump(std::chrono::milliseconds(10));
        reap(false);
        if (!exited_ && clock::now() > deadline)
            return false;
    }
    // Collect what is still in the pipes after the exit.
    for (int i = 0; i < 100; ++i)
        pump(std::chrono::milliseconds(0));
    return true;
}
