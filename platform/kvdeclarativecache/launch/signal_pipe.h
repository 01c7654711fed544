// Signals turned into bytes on a pipe, so that a poll loop can take them in
// turn with its sockets. One pipe per process.
#pragma once

#include <vector>

namespace kvlaunch {

// Catches the given signals from now on; returns the descriptor to poll.
int open_signal_pipe(const std::vector<int> &signals);
// The next caught signal, or 0 when none is waiting.
int next_signal();
// In a new child: the signals caught go back to their default actions and
// the pipe is closed.
void close_signal_pipe();

} // namespace kvlaunch
