// kvlaunch: starts a program through the launch server, so that it starts in
// a process prepared ahead, and stands in for it: the program gets this
// process's standard streams, environment, working directory, umask and
// signal state, the signals this process receives, and this process ends as
// the program does (with its status, or by the same signal).
//   kvlaunch [--verbose] PROGRAM [ARG...]
// When a prepared process cannot run the program as a direct start would
// (another display, an option that acts when the application is made, a
// program that cannot be loaded), kvlaunch starts it directly itself;
// --verbose (or KVLAUNCH_VERBOSE=1) says which way it went and why.
// Its own failures end it with status 125 (no server, no answer, refused),
// 126 (cannot start the program) or 127 (program not found).
#include "protocol.h"
#include "request.h"
#include "signal_pipe.h"
#include "socket_path.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace kvlaunch;

namespace {

constexpr int status_failed = 125, status_cannot_run = 126, status_not_found = 127;

// Signals that go on to the program.
constexpr int forwarded[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGWINCH,
                             SIGCONT, SIGALRM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};

std::string program_name;  // as given on the command line

[[noreturn]] void fail(int status, const std::string &message)
{
    std::fprintf(stderr, "kvlaunch: %s\n", message.c_str());
    std::exit(status);
}

bool executable_file(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string current_directory()
{
    std::vector<char> buffer(PATH_MAX);
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            fail(status_failed, std::string("cannot tell the working directory: ") + std::strerror(errno));
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

// The program's absolute path, found as a shell finds a command.
std::string resolve(const std::string &program, const std::string &cwd)
{
    if (program.find('/') != std::string::npos) {
        const std::string path = program[0] == '/' ? program : cwd + "/" + program;
        if (!executable_file(path))
            fail(access(path.c_str(), F_OK) == 0 ? status_cannot_run : status_not_found,
                 program + ": " + std::strerror(access(path.c_str(), F_OK) == 0 ? EACCES : ENOENT));
        return path;
    }
    const char *search = std::getenv("PATH");
    std::string dirs = search ? search : "/usr/local/bin:/usr/bin:/bin";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        if (dir.empty())
            dir = ".";
        std::string path = dir + "/" + program;
        if (executable_file(path))
            return path[0] == '/' ? path : cwd + "/" + path;
        at = end + 1;
    }
    fail(status_not_found, program + ": command not found");
}

Request make_request(const std::string &path, const std::string &cwd, char **args, const sigset_t &mask)
{
    Request request;
    request.program = path;
    request.cwd = cwd;
    for (char **arg = args; *arg; ++arg)
        request.argv.emplace_back(*arg);
    for (char **entry = environ; *entry; ++entry)
        if (std::strchr(*entry, '='))
            request.env.emplace_back(*entry);
    const mode_t mask_now = umask(0);
    umask(mask_now);
    request.umask = mask_now;
    for (int signal = 1; signal <= max_signal; ++signal) {
        struct sigaction action;
        if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            request.ignored |= signal_bit(signal);
        if (sigismember(&mask, signal) == 1)
            request.blocked |= signal_bit(signal);
    }
    for (int stream = 0; stream < 3; ++stream)
        if (fcntl(stream, F_GETFD) >= 0)
            request.streams |= 1u << stream;
    return request;
}

int connect_to_server(const std::string &path)
{
    std::string error;
    if (!check_socket_directory(path, false, error))
        fail(status_failed, error);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        fail(status_failed, "socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        fail(status_failed, "no launch server on " + path + ": " + std::strerror(errno));
    // Only a server of our own user gets our environment.
    uid_t uid;
    pid_t pid;
    if (!peer_user(fd, uid, pid) || uid != getuid())
        fail(status_failed, "the launch server on " + path + " is not this user's");
    return fd;
}

int timeout_ms()
{
    const char *value = std::getenv("KVLAUNCH_TIMEOUT");
    const long seconds = value ? std::strtol(value, nullptr, 10) : 0;
    return int(seconds > 0 && seconds < 86400 ? seconds : 60) * 1000;
}

[[noreturn]] void start_directly(const std::string &path, char **args, const sigset_t &mask)
{
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execv(path.c_str(), args);
    const int error = errno;
    fail(error == ENOENT ? status_not_found : status_cannot_run,
         "cannot start " + program_name + ": " + std::strerror(error));
}

// Ends this process the way the program ended.
[[noreturn]] void end_like(const Message &message)
{
    long value = 0;
    if (!payload_number(message.payload, value) || value < 0 || value > 255)
        fail(status_failed, "the launch server sent a malformed status");
    if (message.type == MessageType::exited)
        std::exit(int(value));
    const int signal = int(value);
    // Killed by the same signal, without a core file of our own: a shell
    // then tells it as usual (status 128 + signal).
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    std::exit(128 + signal);
}

// Passes signals on until the program ends.
[[noreturn]] void follow(int server, const sigset_t &mask)
{
    const int signals = open_signal_pipe(std::vector<int>(std::begin(forwarded), std::end(forwarded)));
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    for (;;) {
        pollfd fds[] = {{server, POLLIN, 0}, {signals, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;
        while (const int signal = next_signal()) {
            send_message(server, MessageType::signal, number_payload(signal));
            // A stop asked of us stops the program and then us, as one job.
            if (signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU)
                raise(SIGSTOP);
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            Message message;
            if (!receive_message(server, message))
                fail(status_failed, "lost the launch server while " + program_name + " ran");
            close_all(message.fds);
            if (message.type == MessageType::exited || message.type == MessageType::killed)
                end_like(message);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *verbose_env = std::getenv("KVLAUNCH_VERBOSE");
    bool verbose = verbose_env && std::strcmp(verbose_env, "1") == 0;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        const std::string option = argv[first];
        if (option == "--") {
            ++first;
            break;
        }
        if (option == "--verbose" || option == "-v")
            verbose = true;
        else
            fail(status_failed, "unknown option " + option + "\nusage: kvlaunch [--verbose] PROGRAM [ARG...]");
    }
    if (first >= argc)
        fail(status_failed, "usage: kvlaunch [--verbose] PROGRAM [ARG...]");
    program_name = argv[first];
    char **args = argv + first;

    // Signals wait until the program runs and can take them.
    sigset_t mask, forward;
    sigemptyset(&forward);
    for (int signal : forwarded)
        sigaddset(&forward, signal);
    sigprocmask(SIG_BLOCK, &forward, &mask);

    const std::string cwd = current_directory();
    const std::string path = resolve(program_name, cwd);
    const Request request = make_request(path, cwd, args, mask);
    std::vector<int> streams;
    for (int stream = 0; stream < 3; ++stream)
        if (request.streams & (1u << stream))
            streams.push_back(stream);

    const std::string socket = socket_path();
    const int server = connect_to_server(socket);
    // A server may answer (and close) before reading the request: the
    // answer then still tells what to do.
    const bool sent = send_message(server, MessageType::request, encode(request), streams);
    const int send_error = errno;
    Message answer;
    if (!receive_message(server, answer, timeout_ms())) {
        if (!sent)
            fail(status_failed, "cannot send the request to the launch server: " + std::string(std::strerror(send_error)));
        if (errno == ETIMEDOUT)
            fail(status_failed, "the launch server on " + socket + " did not answer within "
                                    + std::to_string(timeout_ms() / 1000) + " s");
        fail(status_failed, "the launch server closed the connection before " + program_name + " started");
    }
    close_all(answer.fds);
    switch (answer.type) {
    case MessageType::started:
        if (verbose)
            std::fprintf(stderr, "kvlaunch: %s runs in prepared process %s\n", program_name.c_str(),
                         answer.payload.c_str());
        follow(server, mask);
    case MessageType::direct:
        if (verbose)
            std::fprintf(stderr, "kvlaunch: starting %s directly: %s\n", program_name.c_str(),
                         answer.payload.c_str());
        close(server);
        start_directly(path, args, mask);
    case MessageType::exited:
    case MessageType::killed:
        end_like(answer);
    case MessageType::refused:
        fail(status_failed, "the launch server refused: " + answer.payload);
    default:
        fail(status_failed, "the launch server sent an unexpected answer");
    }
}
