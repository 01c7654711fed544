// kvlaunchd: the launch server. Keeps one process ready ahead of time, with
// the application made and connected to the display, the view made and the
// Qt Quick modules imported; that process takes the next `kvlaunch` client
// of the same user from the server's socket itself, and the server at once
// makes the next one.
//   kvlaunchd [--settle MS] [--verbose]
// A process made after a launch waits --settle milliseconds
// (default 500) before it prepares, so as not to slow the launched
// program's first frame, unless a client comes sooner. --verbose logs each
// process once it is prepared. The socket is the one named in
// socket_path.h.
#include "protocol.h"
#include "signal_pipe.h"
#include "slot.h"
#include "socket_path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace kvlaunch;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

int listening = -1;
int signals = -1;

[[noreturn]] void die(const std::string &message)
{
    std::fprintf(stderr, "kvlaunchd: %s\n", message.c_str());
    std::exit(1);
}

sockaddr_un address_of(const std::string &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        die("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Listens on path, owner-only. A socket left there by a server that died
// is replaced; a live server is left alone.
int listen_on(const std::string &path)
{
    const sockaddr_un address = address_of(path);
    // Non-blocking: a client may be gone by the time it is accepted.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        die(std::string("cannot make a socket: ") + std::strerror(errno));
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode))
            die(path + " exists and is no socket");
        if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0)
            die("another launch server is listening on " + path);
        unlink(path.c_str());
    }
    const mode_t old_mask = umask(0177);
    const int bound = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    umask(old_mask);
    if (bound != 0 || chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0)
        die("cannot listen on " + path + ": " + std::strerror(errno));
    return fd;
}

struct SlotProcess {
    pid_t pid = -1;
    int control = -1;
    Clock::time_point started;
};

struct Options {
    int settle_ms = 500;
    bool verbose = false;
};

SlotProcess start_slot(const Options &options, int settle_ms)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        close_signal_pipe();
        run_slot(pair[1], listening, {settle_ms, options.verbose});
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return {};
    }
    return {pid, pair[0], Clock::now()};
}

// While no prepared process is there to take clients (its predecessors
// keep failing), the server answers them itself.
void answer_without_slot(int client)
{
    uid_t uid;
    pid_t pid;
    if (!peer_user(client, uid, pid) || uid != getuid()) {
        std::fprintf(stderr, "kvlaunchd: refused process %d of user %u\n", int(pid), unsigned(uid));
        send_message(client, MessageType::refused, "the launch server serves only user " + std::to_string(getuid()));
        return;
    }
    send_message(client, MessageType::direct, "the launch server has no prepared process");
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        char *end = nullptr;
        if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--settle" && i + 1 < argc && (options.settle_ms = int(std::strtol(argv[++i], &end, 10))) >= 0
                   && *end == '\0') {
        } else {
            std::fprintf(stderr, "usage: kvlaunchd [--settle MS] [--verbose]\n");
            return 2;
        }
    }

    const std::string path = socket_path();
    std::string error;
    if (!check_socket_directory(path, true, error))
        die(error);
    std::signal(SIGPIPE, SIG_IGN);
    signals = open_signal_pipe({SIGCHLD, SIGTERM, SIGINT, SIGHUP});
    listening = listen_on(path);
    struct stat ours;
    stat(path.c_str(), &ours);
    std::fprintf(stderr, "kvlaunchd: listening on %s\n", path.c_str());

    SlotProcess slot = start_slot(options, 0);
    // A slot whose prepared process keeps failing (no display, say) is made
    // again less and less often.
    milliseconds backoff{0};
    Clock::time_point retry_at = Clock::now();
    int next_settle_ms = 0;
    for (;;) {
        const bool have_slot = slot.pid >= 0;
        int wait_ms = -1;
        if (!have_slot)
            wait_ms = int(std::max<long>(0, std::chrono::duration_cast<milliseconds>(retry_at - Clock::now()).count()));
        pollfd fds[] = {{signals, POLLIN, 0}, {have_slot ? slot.control : -1, POLLIN, 0},
                        {have_slot ? -1 : listening, POLLIN, 0}};
        if (poll(fds, 3, wait_ms) < 0 && errno != EINTR)
            die(std::string("poll: ") + std::strerror(errno));

        if (fds[0].revents & POLLIN) {
            while (const int signal = next_signal()) {
                if (signal == SIGCHLD)
                    continue;
                struct stat now;
                if (stat(path.c_str(), &now) == 0 && now.st_ino == ours.st_ino && now.st_dev == ours.st_dev)
                    unlink(path.c_str());
                // The idle slot sees the end of its control socket and goes.
                return 0;
            }
            int status;
            while (const pid_t ended = waitpid(-1, &status, WNOHANG)) {
                if (ended < 0)
                    break;
                if (ended != slot.pid)
                    continue;  // a slot done with its program
                const bool early = Clock::now() - slot.started < std::chrono::seconds(2);
                backoff = early ? std::min(std::max(backoff * 2, milliseconds(250)), milliseconds(30000))
                                : milliseconds(0);
                std::fprintf(stderr, "kvlaunchd: the prepared process ended; preparing another in %ld ms\n",
                             long(backoff.count()));
                if (slot.control >= 0)
                    close(slot.control);
                slot = SlotProcess{};
                retry_at = Clock::now() + backoff;
                next_settle_ms = 0;
            }
        }
        if (fds[1].revents) {
            Message message;
            if (receive_message(slot.control, message) && message.type == MessageType::taken) {
                // That slot now belongs to its client: make the next one.
                close(slot.control);
                slot = SlotProcess{};
                retry_at = Clock::now();
                next_settle_ms = options.settle_ms;
            } else {
                // The slot is going; its end is reaped above.
                close_all(message.fds);
                close(slot.control);
                slot.control = -1;
            }
        }
        if (fds[2].revents & POLLIN) {
            const int client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                answer_without_slot(client);
                close(client);
            }
        }
        if (slot.pid < 0 && Clock::now() >= retry_at)
            slot = start_slot(options, next_settle_ms);
    }
}
