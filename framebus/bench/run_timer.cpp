// Times whole runs of two commands, interleaved so that both see the same
// machine, and prints the median and mean of each and the ratio of the first
// to the second.
//
// Usage: run_timer RUNS -- COMMAND... -- BASELINE...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <numeric>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace {

// One run with its output discarded; answers the wall time in µs, or -1.
double time_run(char **argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    int wait_status = 0;
    const bool ran = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0 &&
                     waitpid(pid, &wait_status, 0) == pid;
    const auto end = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!ran || !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0)
        return -1;
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double mean(const std::vector<double> &values)
{
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 6 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: run_timer RUNS -- COMMAND... -- BASELINE...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    char **command = argv + 3;
    char **baseline = nullptr;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            argv[i] = nullptr;
            baseline = argv + i + 1;
            break;
        }
    }
    if (runs <= 0 || baseline == nullptr || *baseline == nullptr) {
        std::fprintf(stderr, "usage: run_timer RUNS -- COMMAND... -- BASELINE...\n");
        return 2;
    }

    // A few untimed runs first: page cache, dynamic loader, server warm.
    for (int i = 0; i < 20; ++i) {
        time_run(command);
        time_run(baseline);
    }
    std::vector<double> command_us, baseline_us;
    for (int i = 0; i < runs; ++i) {
        const double a = time_run(command);
        const double b = time_run(baseline);
        if (a < 0 || b < 0) {
            std::fprintf(stderr, "run_timer: a run failed\n");
            return 1;
        }
        command_us.push_back(a);
        baseline_us.push_back(b);
    }
    std::printf("%-12s median %8.1f us   mean %8.1f us   (%d runs)\n", "command", median(command_us),
                mean(command_us), runs);
    std::printf("%-12s median %8.1f us   mean %8.1f us   (%d runs)\n", "baseline", median(baseline_us),
                mean(baseline_us), runs);
    std::printf("ratio (median command / median baseline): %.3f\n",
                median(command_us) / median(baseline_us));
    return 0;
}
