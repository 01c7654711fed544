#include "slot.h"

#include "prepared_process.h"
#include "protocol.h"
#include "request.h"
#include "signal_pipe.h"

#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvlaunch {

namespace {

class Slot
{
public:
    Slot(int control, int channel, pid_t prepared, int signals)
        : control_(control), channel_(channel), prepared_(prepared), signals_(signals)
    {
    }

    [[noreturn]] void run();

private:
    bool prepared_ended();
    void await_client();
    [[noreturn]] void relay();
    [[noreturn]] void report_end();
    [[noreturn]] void give_up(int status);

    int control_;
    int channel_;
    pid_t prepared_;
    int signals_;
    int client_ = -1;
    int wait_status_ = 0;
};

bool Slot::prepared_ended()
{
    while (next_signal()) {
    }
    return waitpid(prepared_, &wait_status_, WNOHANG) == prepared_;
}

// Until the prepared process has taken a client; ends the slot when the
// server or the prepared process goes first.
void Slot::await_client()
{
    pollfd fds[] = {{control_, POLLIN, 0}, {channel_, POLLIN, 0}, {signals_, POLLIN, 0}};
    while (client_ < 0) {
        if (poll(fds, 3, -1) < 0)
            continue;
        // The channel first: a prepared process may take a client and end
        // at once, and its end is then the client's to hear.
        if (fds[1].revents) {
            Message message;
            if (!receive_message(channel_, message) || message.type != MessageType::taken || message.fds.size() != 1)
                give_up(1);
            client_ = message.fds[0];
            break;
        }
        if (fds[0].revents)
            give_up(0);
        if (fds[2].revents && prepared_ended())
            _exit(1);
    }
    send_message(control_, MessageType::taken);
    close(control_);
    close(channel_);
}

// While the program runs: the client's signals go to it, its end to the
// client. A client that goes away takes the program with it, as a killed
// process would have.
void Slot::relay()
{
    for (;;) {
        pollfd fds[] = {{client_, POLLIN, 0}, {signals_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents && prepared_ended())
            report_end();
        if (fds[0].revents) {
            Message message;
            long signal = 0;
            if (receive_message(client_, message) && message.type == MessageType::signal
                && payload_number(message.payload, signal) && signal > 0 && signal <= max_signal) {
                kill(prepared_, int(signal));
            } else {
                close_all(message.fds);
                kill(prepared_, SIGKILL);
                close(client_);
                client_ = -1;
            }
        }
    }
}

void Slot::report_end()
{
    if (client_ >= 0) {
        if (WIFSIGNALED(wait_status_))
            send_message(client_, MessageType::killed, number_payload(WTERMSIG(wait_status_)));
        else
            send_message(client_, MessageType::exited, number_payload(WEXITSTATUS(wait_status_)));
    }
    _exit(0);
}

void Slot::give_up(int status)
{
    kill(prepared_, SIGKILL);
    waitpid(prepared_, nullptr, 0);
    _exit(status);
}

void Slot::run()
{
    await_client();
    relay();
}

} // namespace

void run_slot(int control, int listening, const PreparedOptions &options)
{
    const int signals = open_signal_pipe({SIGCHLD});
    const pid_t slot = getpid();
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        _exit(1);
    const pid_t prepared = fork();
    if (prepared < 0)
        _exit(1);
    if (prepared == 0) {
        close(control);
        close(channel[0]);
        close_signal_pipe();
        // An idle prepared process goes with its slot.
        prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
        if (getppid() != slot)
            _exit(0);
        run_prepared(listening, channel[1], options);
    }
    close(listening);
    close(channel[1]);
    Slot(control, channel[0], prepared, signals).run();
}

} // namespace kvlaunch
