/*
 * Installs on_signal for each requested signal; the handler writes the signal number as one byte
 * to a non-blocking pipe whose read end the caller polls, and next_signal takes those bytes back
 * one at a time. caught remembers the signals so close_signal_pipe can restore their defaults.
 */
#include "signal_pipe.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace kvlaunch {

namespace {

int pipe_ends[2] = {-1, -1};
std::vector<int> caught;

void on_signal(int signal)
{
    // errno is kept because the write could change it under the interrupted code.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe loses nothing that matters: the reader is already woken.
    [[maybe_unused]] ssize_t ignored = write(pipe_ends[1], &byte, 1);
    errno = saved;
}

} // namespace

int open_signal_pipe(const std::vector<int> &signals)
{
    if (pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    struct sigaction action {};
    action.sa_handler = on_signal;
    // SA_RESTART resumes most interrupted system calls instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : signals) {
        sigaction(signal, &action, nullptr);
        caught.push_back(signal);
    }
    return pipe_ends[0];
}

int next_signal()
{
    unsigned char byte;
    // The read end is non-blocking, so an empty pipe makes read fail and gives 0 instead of
    // waiting.
    return read(pipe_ends[0], &byte, 1) == 1 ? byte : 0;
}

void close_signal_pipe()
{
    for (int signal : caught)
        std::signal(signal, SIG_DFL);
    caught.clear();
    for (int &end : pipe_ends) {
        if (end >= 0)
            close(end);
        end = -1;
    }
}

} // namespace kvlaunch
