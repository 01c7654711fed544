#include "prepared_process.h"

#include "protocol.h"
#include "request.h"

#include "../prepared.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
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

[[noreturn]] void fail(int channel, const std::string &why)
{
    send_message(channel, MessageType::failed, why);
    _exit(0);
}

} // namespace

void run_prepared(int channel, const std::vector<std::string> &qml_files)
{
    kvcache::prepare("kvlaunchd", qml_files);
    if (!send_message(channel, MessageType::ready))
        _exit(0);

    Message message;
    if (!receive_message(channel, message) || message.type != MessageType::request)
        _exit(0);
    if (!decode(message.payload, request)
        || message.fds.size() != size_t(__builtin_popcount(request.streams)))
        fail(channel, "the request is malformed");
    for (auto &arg : request.argv)
        arguments.push_back(arg.data());
    arguments.push_back(nullptr);

    take_streams(message.fds);
    umask(request.umask);
    if (chdir(request.cwd.c_str()) != 0)
        fail(channel, "cannot enter " + request.cwd + ": " + std::strerror(errno));
    take_environment();
    Main main_function = nullptr;
    const std::string why_not = load(main_function);
    if (!why_not.empty())
        fail(channel, why_not);
    take_name();

    // From here on the program is on its own: its slot may go.
    prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0);
    send_message(channel, MessageType::started, number_payload(getpid()));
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
