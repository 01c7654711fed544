// Start-up time to the first frame on the screen: orbita against Qt's own QML
// viewer, loading the same file, alternating runs in one session.
//   orbita-first-frame-bench RUNS ORBITA QMLSCENE
// The file at orbita's entry path reports its first frame on its output.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

constexpr const char *entry_file = "/opt/orbita/qml/orbita/main.qml";
constexpr const char *first_frame = "first frame";

using Clock = std::chrono::steady_clock;

// Milliseconds from the start of the command to its first-frame line; a
// negative value when the line never came.
double time_to_first_frame(const std::vector<std::string> &command)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char *> argv;
    for (const auto &arg : command)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    const auto start = Clock::now();
    pid_t pid;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (error != 0) {
        close(out[0]);
        return -1;
    }

    double elapsed = -1;
    std::string seen;
    const auto deadline = start + std::chrono::seconds(30);
    while (elapsed < 0 && Clock::now() < deadline) {
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        seen.append(buffer, size_t(got));
        if (seen.find(first_frame) != std::string::npos)
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    if (elapsed < 0) {
        kill(pid, SIGKILL);
        std::fprintf(stderr, "%s: no first frame; it wrote:\n%s\n", argv[0], seen.c_str());
    }
    // Drain so the child never blocks on a full pipe while it quits.
    char sink[4096];
    while (read(out[0], sink, sizeof sink) > 0) {
    }
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return elapsed;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: %s RUNS ORBITA QMLSCENE\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::vector<std::string> orbita{argv[2]};
    const std::vector<std::string> baseline{argv[3], "--fullscreen", "--apptype", "gui", entry_file};

    // The first runs fill the QML and font caches for both.
    for (int i = 0; i < 2; ++i)
        if (time_to_first_frame(orbita) < 0 || time_to_first_frame(baseline) < 0)
            return 1;

    std::vector<double> ours, theirs;
    for (int i = 0; i < runs; ++i) {
        const double a = time_to_first_frame(orbita);
        const double b = time_to_first_frame(baseline);
        if (a < 0 || b < 0)
            return 1;
        ours.push_back(a);
        theirs.push_back(b);
    }
    const double ours_median = median(ours), theirs_median = median(theirs);
    std::printf("runs: %d each, alternating\n", runs);
    std::printf("orbita   first frame: median %.1f ms (min %.1f, max %.1f)\n", ours_median,
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()));
    std::printf("qmlscene first frame: median %.1f ms (min %.1f, max %.1f)\n", theirs_median,
                *std::min_element(theirs.begin(), theirs.end()), *std::max_element(theirs.begin(), theirs.end()));
    std::printf("ratio orbita/qmlscene: %.3f (goal <= 1.0)\n", ours_median / theirs_median);
    // For ./dev bench: figure, baseline, unit, ratio, better way, goal, name.
    std::printf("RESULT %.1f %.1f ms %.3f lower 1.0 launcher: orbita vs qmlscene, start to first frame\n",
                ours_median, theirs_median, ours_median / theirs_median);
    return 0;
}
