// kvlaunchd: the launch server. Keeps one process ready ahead of time, with
// the application made and connected to the display, the view made and the
// Qt Quick modules imported, and hands it to the next `kvlaunch` client of
// the same user; then at once prepares the next one.
//   kvlaunchd [--compile QML-FILE]...
// --compile also compiles the given QML files ahead (a program's own entry
// file, say); they are compiled again when anything in their directory has
// changed since. The socket is the one named in socket_path.h.
#include "protocol.h"
#include "signal_pipe.h"
#include "slot.h"
#include "socket_path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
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
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

SlotProcess start_slot(const std::vector<std::string> &qml_files)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(listening);
        close(pair[0]);
        close_signal_pipe();
        run_slot(pair[1], qml_files);
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return {};
    }
    return {pid, pair[0], Clock::now()};
}

void stop_slot(SlotProcess &slot)
{
    // Its idle prepared process goes with it.
    if (slot.control >= 0)
        close(slot.control);
    slot = SlotProcess{};
}

void serve(int client, SlotProcess &slot)
{
    uid_t uid;
    pid_t pid;
    if (!peer_user(client, uid, pid) || uid != getuid()) {
        std::fprintf(stderr, "kvlaunchd: refused process %d of user %u\n", int(pid), unsigned(uid));
        send_message(client, MessageType::refused, "the launch server serves only user " + std::to_string(getuid()));
        return;
    }
    if (slot.pid < 0 || !send_message(slot.control, MessageType::handoff, {}, {client}))
        send_message(client, MessageType::direct, "the launch server has no prepared process");
    // Handed over or not, this slot is done with: make the next one.
    stop_slot(slot);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> qml_files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--compile" && i + 1 < argc) {
            qml_files.push_back(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: kvlaunchd [--compile QML-FILE]...\n");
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

    SlotProcess slot = start_slot(qml_files);
    // A slot whose prepared process keeps failing (no display, say) is made
    // again less and less often.
    milliseconds backoff{0};
    Clock::time_point retry_at = Clock::now();
    for (;;) {
        int wait_ms = -1;
        if (slot.pid < 0)
            wait_ms = int(std::max<long>(0, std::chrono::duration_cast<milliseconds>(retry_at - Clock::now()).count()));
        pollfd fds[] = {{listening, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 2, wait_ms) < 0 && errno != EINTR)
            die(std::string("poll: ") + std::strerror(errno));

        if (fds[1].revents & POLLIN) {
            while (const int signal = next_signal()) {
                if (signal == SIGCHLD)
                    continue;
                struct stat now;
                if (stat(path.c_str(), &now) == 0 && now.st_ino == ours.st_ino && now.st_dev == ours.st_dev)
                    unlink(path.c_str());
                stop_slot(slot);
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
                stop_slot(slot);
                retry_at = Clock::now() + backoff;
            }
        }
        if (fds[0].revents & POLLIN) {
            const int client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                serve(client, slot);
                close(client);
            }
        }
        if (slot.pid < 0 && Clock::now() >= retry_at)
            slot = start_slot(qml_files);
    }
}
