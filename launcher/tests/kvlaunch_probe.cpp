// kvlaunch-probe: a small program for the launch server's tests. It runs
// directly and in a prepared process alike and tells what it finds there.
//   kvlaunch-probe show [ARG...]   its arguments, PROBE_VALUE, working
//                                  directory, umask, ignored and blocked
//                                  signals and one line of standard input
//                                  (to standard output), a line to standard
//                                  error; then exits with 0
//   kvlaunch-probe exit STATUS     exits with STATUS
//   kvlaunch-probe abort           aborts
//   kvlaunch-probe raise SIGNAL    raises SIGNAL
//   kvlaunch-probe wait            says "waiting" and waits for signals;
//                                  SIGUSR1 and SIGUSR2 end it with status
//                                  100 + their number, others as they do
// Every mode first prints "process PID, main run N" (N counts the runs of
// main in this process).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int main_runs = 0;

void end_with_signal_number(int signal)
{
    _exit(100 + signal);
}

void show(int argc, char **argv)
{
    for (int i = 0; i < argc; ++i)
        std::printf("argument %d: [%s]\n", i, argv[i]);
    const char *value = std::getenv("PROBE_VALUE");
    std::printf("PROBE_VALUE: %s\n", value ? value : "(unset)");
    char cwd[4096];
    std::printf("cwd: %s\n", getcwd(cwd, sizeof cwd) ? cwd : "(unknown)");
    const mode_t mask = umask(0);
    std::printf("umask: %03o\n", unsigned(mask));
    sigset_t blocked;
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    for (int signal = 1; signal < 32; ++signal) {
        struct sigaction action;
        sigaction(signal, nullptr, &action);
        if (action.sa_handler == SIG_IGN)
            std::printf("ignored: %d\n", signal);
        if (sigismember(&blocked, signal))
            std::printf("blocked: %d\n", signal);
    }
    char line[256] = "";
    if (!std::fgets(line, sizeof line, stdin))
        std::strcpy(line, "(none)\n");
    std::printf("input: %s", line);
    std::fprintf(stderr, "to standard error\n");
}

} // namespace

int main(int argc, char **argv)
{
    ++main_runs;
    std::printf("process %d, main run %d\n", int(getpid()), main_runs);
    std::fflush(stdout);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "show") {
        show(argc, argv);
        return 0;
    }
    if (mode == "exit" && argc > 2)
        return std::atoi(argv[2]);
    if (mode == "abort")
        std::abort();
    if (mode == "raise" && argc > 2) {
        raise(std::atoi(argv[2]));
        return 0;
    }
    if (mode == "wait") {
        std::signal(SIGUSR1, end_with_signal_number);
        std::signal(SIGUSR2, end_with_signal_number);
        std::printf("waiting\n");
        std::fflush(stdout);
        for (;;)
            pause();
    }
    std::fprintf(stderr, "usage: kvlaunch-probe show|exit STATUS|abort|raise SIGNAL|wait\n");
    return 2;
}
