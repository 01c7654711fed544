#include "slot.h"

#include "prepared_process.h"
#include "protocol.h"
#include "request.h"
#include "request_check.h"
#include "signal_pipe.h"

#include "../prepared.h"

#include <csignal>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace kvlaunch {

namespace {

// How long a client may take to send its request once connected.
constexpr int request_timeout_ms = 10000;

class Slot
{
public:
    Slot(int control, int channel, pid_t prepared, int signals)
        : control_(control), channel_(channel), prepared_(prepared), signals_(signals)
    {
    }

    [[noreturn]] void run();

private:
    enum Ready : short { none = 0, on_control = 1, on_channel = 2, on_client = 4, on_signal = 8 };
    int wait(bool control, bool channel, bool client);
    bool prepared_ended();
    void await_client();
    bool await_prepared();
    [[noreturn]] void relay();
    [[noreturn]] void report_end();
    [[noreturn]] void give_up(int status);

    int control_;
    int channel_;
    pid_t prepared_;
    int signals_;
    int client_ = -1;
    bool ready_ = false;
    int wait_status_ = 0;
};

int Slot::wait(bool control, bool channel, bool client)
{
    pollfd fds[] = {{control ? control_ : -1, POLLIN, 0},
                    {channel ? channel_ : -1, POLLIN, 0},
                    {client ? client_ : -1, POLLIN, 0},
                    {signals_, POLLIN, 0}};
    while (poll(fds, 4, -1) < 0) {
    }
    int ready = none;
    const short in = POLLIN | POLLHUP | POLLERR;
    ready |= (fds[0].revents & in) ? on_control : 0;
    ready |= (fds[1].revents & in) ? on_channel : 0;
    ready |= (fds[2].revents & in) ? on_client : 0;
    ready |= (fds[3].revents & in) ? on_signal : 0;
    return ready;
}

bool Slot::prepared_ended()
{
    while (next_signal()) {
    }
    return waitpid(prepared_, &wait_status_, WNOHANG) == prepared_;
}

// Until the server hands over a client; ends the slot when the server or
// the prepared process goes.
void Slot::await_client()
{
    while (client_ < 0) {
        const int ready = wait(true, !ready_, false);
        if (ready & on_channel) {
            Message message;
            if (!receive_message(channel_, message) || message.type != MessageType::ready)
                give_up(1);
            ready_ = true;
        }
        if ((ready & on_signal) && prepared_ended())
            give_up(1);
        if (ready & on_control) {
            Message message;
            if (!receive_message(control_, message) || message.type != MessageType::handoff
                || message.fds.size() != 1)
                give_up(0);
            client_ = message.fds[0];
        }
    }
    close(control_);
    control_ = -1;
}

// Until the prepared process is ready; false when it ends first or the
// client leaves.
bool Slot::await_prepared()
{
    while (!ready_) {
        const int ready = wait(false, true, true);
        if ((ready & on_client) || ((ready & on_signal) && prepared_ended()))
            return false;
        if (ready & on_channel) {
            Message message;
            if (!receive_message(channel_, message) || message.type != MessageType::ready)
                return false;
            ready_ = true;
        }
    }
    return true;
}

// While the program runs: the client's signals go to it, its end to the
// client. A client that goes away takes the program with it, as a killed
// process would have.
void Slot::relay()
{
    for (;;) {
        const int ready = wait(false, false, client_ >= 0);
        if ((ready & on_signal) && prepared_ended())
            report_end();
        if (ready & on_client) {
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

    Message message;
    if (!receive_message(client_, message, request_timeout_ms) || message.type != MessageType::request)
        give_up(0);
    Request request;
    if (!decode(message.payload, request)
        || message.fds.size() != size_t(__builtin_popcount(request.streams))) {
        send_message(client_, MessageType::refused, "the request is malformed");
        give_up(0);
    }
    std::string why_not = cannot_honour(request, environ);
    if (why_not.empty() && request.argv.size() > size_t(kvcache::max_prepared_arguments))
        why_not = "it has more arguments than a prepared application takes";
    if (why_not.empty() && !await_prepared())
        why_not = "the prepared process ended before it was ready";
    if (!why_not.empty()) {
        send_message(client_, MessageType::direct, why_not);
        give_up(0);
    }

    const bool passed = send_message(channel_, MessageType::request, message.payload, message.fds);
    close_all(message.fds);
    Message answer;
    if (passed && receive_message(channel_, answer)) {
        if (answer.type == MessageType::failed) {
            send_message(client_, MessageType::direct, answer.payload);
            give_up(0);
        }
        send_message(client_, MessageType::started, answer.payload);
    }
    // Without an answer the program ended while it was being set up: its
    // end is reported like any other.
    close(channel_);
    relay();
}

} // namespace

void run_slot(int control, const std::vector<std::string> &qml_files)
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
        run_prepared(channel[1], qml_files);
    }
    close(channel[1]);
    Slot(control, channel[0], prepared, signals).run();
}

} // namespace kvlaunch
