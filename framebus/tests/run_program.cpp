/*
 * Runs test programs as children in two ways. run_program forks, points standard output and error
 * at fixed files under /tmp, may switch to another user, execs, waits and then reads both files
 * into a program_result. running_program keeps the child's standard output on a pipe instead;
 * read_line reads it line by line, and wait closes the pipe and then reaps the child.
 */
#include "run_program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The pointers point into argv0 and arguments, so both must outlive the returned vector; the
// trailing null ends the list for execv.
std::vector<char *> make_argv(const std::string &argv0, const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(argv0.c_str()));
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::string slurp(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Same rule as a shell: a normal exit gives its code and death by a signal gives 128 plus its
// number, so SIGKILL (9) gives 137; anything else gives -1.
int exit_status(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

int wait_for(pid_t pid)
{
    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
    }
    return exit_status(wait_status);
}

} // namespace

program_result run_program(const std::string &path, const std::string &argv0,
                           const std::vector<std::string> &arguments, uid_t as_user)
{
    const char *out_path = "/tmp/run_program.out";
    const char *err_path = "/tmp/run_program.err";
    std::vector<char *> argv = make_argv(argv0, arguments);
    // Flushing stdio first keeps the child from writing a second copy of output still in the
    // buffers.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = open(err_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(126);
        umask(022);  // the usual session umask, so created objects show their requested mode
        // Groups go first, then the group ids, then the user id, because once the user id is
        // dropped the process may no longer change the others; an as_user of 0 keeps the caller's
        // identity.
        if (as_user != 0 && (setgroups(0, nullptr) != 0 || setresgid(as_user, as_user, as_user) != 0 ||
                             setresuid(as_user, as_user, as_user) != 0))
            _exit(126);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    program_result result;
    // The files are read only after the child is reaped, so they hold all of its output; the next
    // call truncates them.
    result.status = wait_for(pid);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    return result;
}

running_program running_program::start(const std::string &path,
                                       const std::vector<std::string> &arguments)
{
    running_program program;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return program;
    std::vector<char *> argv = make_argv(path, arguments);
    std::fflush(nullptr);
    program.pid = fork();
    if (program.pid == 0) {
        dup2(pipe_fds[1], 1);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes its write end so that read returns 0 once the child has exited, which
    // read_line reports as the end.
    close(pipe_fds[1]);
    program.out_fd = pipe_fds[0];
    return program;
}

std::string running_program::read_line(int timeout_ms, bool *ok)
{
    for (;;) {
        // Buffered lines are returned before any further read; a final line with no newline is
        // never returned.
        const std::size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            *ok = true;
            return line;
        }
        pollfd readable{out_fd, POLLIN, 0};
        char buffer[4096];
        ssize_t got = -1;
        if (poll(&readable, 1, timeout_ms) > 0)
            got = read(out_fd, buffer, sizeof buffer);
        if (got <= 0) {
            *ok = false;
            return {};
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

int running_program::wait()
{
    if (out_fd >= 0)
        close(out_fd);
    out_fd = -1;
    return pid > 0 ? wait_for(pid) : -1;
}
