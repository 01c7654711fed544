#include "prepared_process.h"

#include "protocol.h"
#include "request.h"
#include "request_check.h"
#include "socket_path.h"

#include "../prepared.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern char **environ;

namespace kvlaunch {

namespace {

using Main = int (*)(int, char **, char **);

// What the request brought, kept for the whole life of the program.
Request request;
std::vector<char *> arguments;
std::vector<char *> environment;

// The client's open standard streams on 0, 1 and 2; the closed ones closed.
void take_streams(std::vector<int> &fds)
{
    // Out of the way of 0 to 2 first, whatever numbers they came with.
    for (int &fd : fds) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        close(fd);
        fd = moved;
    }
    size_t next = 0;
    for (int stream = 0; stream < 3; ++stream) {
        if (request.streams & (1u << stream))
            dup2(fds[next++], stream);
        else
            close(stream);
    }
    close_all(fds);
}

void take_environment()
{
    for (auto &entry : request.env)
        environment.push_back(entry.data());
    environment.push_back(nullptr);
    environ = environment.data();
}

void take_signals()
{
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal = 1; signal <= max_signal; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP)
            continue;
        struct sigaction current;
        if (sigaction(signal, nullptr, &current) != 0)
            continue;  // reserved by the C library
        if (request.ignored & signal_bit(signal))
            std::signal(signal, SIG_IGN);
        else if (current.sa_handler == SIG_IGN)
            std::signal(signal, SIG_DFL);
        if (request.blocked & signal_bit(signal))
            sigaddset(&blocked, signal);
    }
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
}

// The names by which the program and its messages know it.
void take_name()
{
    char *name = arguments[0];
    char *slash = std::strrchr(name, '/');
    program_invocation_name = name;
    program_invocation_short_name = slash ? slash + 1 : name;
    prctl(PR_SET_NAME, program_invocation_short_name, 0, 0, 0);
}

// Loads the program; empty when it is ready to run, else why not.
std::string load(Main &main_function)
{
    void *program = dlopen(request.program.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!program)
        return std::string("it cannot be loaded into a prepared process (") + dlerror() + ")";
    main_function = reinterpret_cast<Main>(dlsym(program, "main"));
    if (!main_function)
        return "it exports no main";
    return {};
}

// An exception that leaves main ends the process, as it would in a program
// started directly.
int run_main(Main main_function) noexcept
{
    return main_function(int(arguments.size() - 1), arguments.data(), environ);
}

// How long a client may take to send its request once connected.
constexpr int request_timeout_ms = 10000;

// Until the listening socket has a client; ends the process when its slot
// goes (the channel then reads as ended).
void await_client(int listening, int channel, int timeout_ms = -1)
{
    pollfd fds[] = {{listening, POLLIN, 0}, {channel, POLLIN, 0}};
    while (poll(fds, 2, timeout_ms) < 0) {
    }
    if (fds[1].revents)
        _exit(0);
}

// Takes the client's request when this process can run it as a direct
// start would; otherwise answers the client and stays as it was.
bool take_request(int client, std::vector<int> &streams)
{
    uid_t uid;
    pid_t pid;
    if (!peer_user(client, uid, pid) || uid != getuid()) {
        std::fprintf(stderr, "kvlaunchd: refused process %d of user %u\n", int(pid), unsigned(uid));
        send_message(client, MessageType::refused, "the launch server serves only user " + std::to_string(getuid()));
        return false;
    }
    Message message;
    if (!receive_message(client, message, request_timeout_ms) || message.type != MessageType::request) {
        close_all(message.fds);
        return false;
    }
    Request candidate;
    if (!decode(message.payload, candidate)
        || message.fds.size() != size_t(__builtin_popcount(candidate.streams))) {
        close_all(message.fds);
        send_message(client, MessageType::refused, "the request is malformed");
        return false;
    }
    std::string why_not = cannot_honour(candidate, environ);
    if (why_not.empty() && candidate.argv.size() > size_t(kvcache::max_prepared_arguments))
        why_not = "it has more arguments than a prepared application takes";
    if (!why_not.empty()) {
        close_all(message.fds);
        send_message(client, MessageType::direct, why_not);
        return false;
    }
    request = std::move(candidate);
    streams = std::move(message.fds);
    return true;
}

// Past the point of no return: the client learns to start the program
// itself, and this process goes.
[[noreturn]] void give_back(int client, const std::string &why)
{
    send_message(client, MessageType::direct, why);
    _exit(0);
}

} // namespace

void run_prepared(int listening, int channel, const PreparedOptions &options)
{
    // Preparing competes for the processor with the program launched just
    // before, which is drawing its first frame.
    if (options.settle_ms > 0)
        await_client(listening, channel, options.settle_ms);
    kvcache::prepare("kvlaunchd");
    if (options.verbose)
        std::fprintf(stderr, "kvlaunchd: process %d is prepared\n", int(getpid()));

    int client = -1;
    std::vector<int> streams;
    for (;;) {
        await_client(listening, channel);
        client = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        if (take_request(client, streams))
            break;
        close(client);
    }
    // From here on this process is the client's: the slot relays the
    // program's end, and the server makes the next prepared process.
    if (!send_message(channel, MessageType::taken, {}, {client}))
        _exit(0);
    close(listening);
    for (auto &arg : request.argv)
        arguments.push_back(arg.data());
    arguments.push_back(nullptr);

    take_streams(streams);
    umask(request.umask);
    if (chdir(request.cwd.c_str()) != 0)
        give_back(client, "cannot enter " + request.cwd + ": " + std::strerror(errno));
    take_environment();
    Main main_function = nullptr;
    const std::string why_not = load(main_function);
    if (!why_not.empty())
        give_back(client, why_not);
    take_name();

    // The program does not go with its slot.
    prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0);
    send_message(client, MessageType::started, number_payload(getpid()));
    close(client);
    close(channel);
    take_signals();

    const int status = run_main(main_function);
    if (kvcache::prepared_left_over()) {
        // Qt cannot be torn down around objects still alive.
        std::fflush(nullptr);
        _exit(status);
    }
    std::exit(status);
}

} // namespace kvlaunch
