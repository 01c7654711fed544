// Start-up time to the first frame on the screen: orbita, started directly
// and through the launch server, against Qt's own QML viewer, loading the
// same file, alternating runs in one session.
//   orbita-first-frame-bench RUNS ORBITA QMLSCENE [KVLAUNCH KVLAUNCHD]
// The file at orbita's entry path reports its first frame on its output.
// With the launch server, each run starts only once the server has prepared
// its next process and its process tree has gone quiet, so that no run pays
// for that preparation.
#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <thread>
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
using Clock = std::chrono::steady_clock;

// Lines that mark the way to the first frame, in the order they come: the
// client's note that the program runs in a prepared process (kvlaunch
// only), the QML root object made, the first frame on the screen.
constexpr const char *marks[] = {" runs in prepared process ", "created", "first frame"};
constexpr int mark_count = 3;

// Milliseconds from the start of the command to each mark (negative for a
// mark never seen); the last one is the first frame.
struct Times {
    double at[mark_count] = {-1, -1, -1};
    double frame() const { return at[mark_count - 1]; }
};

Times time_to_first_frame(const std::vector<std::string> &command)
{
    Times times;
    int out[2];
    if (pipe(out) != 0)
        return times;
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
        return times;
    }

    std::string seen;
    const auto deadline = start + std::chrono::seconds(30);
    while (times.frame() < 0 && Clock::now() < deadline) {
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        seen.append(buffer, size_t(got));
        const double now = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        for (int i = 0; i < mark_count; ++i)
            if (times.at[i] < 0 && seen.find(marks[i]) != std::string::npos)
                times.at[i] = now;
    }
    if (times.frame() < 0) {
        kill(pid, SIGKILL);
        std::fprintf(stderr, "%s: no first frame; it wrote:\n%s\n", argv[0], seen.c_str());
    }
    // Drain so the child never blocks on a full pipe while it quits.
    char sink[4096];
    while (read(out[0], sink, sizeof sink) > 0) {
    }
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return times;
}

// CPU time, in clock ticks, of the process tree under root.
long tree_cpu_ticks(pid_t root)
{
    struct Entry {
        pid_t pid, parent;
        long ticks;
    };
    std::vector<Entry> entries;
    DIR *proc = opendir("/proc");
    while (dirent *entry = proc ? readdir(proc) : nullptr) {
        const pid_t pid = std::atoi(entry->d_name);
        if (pid <= 0)
            continue;
        std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        long parent = 0, skip, user = 0, system = 0;
        fields >> state >> parent;
        for (int i = 0; i < 9; ++i)
            fields >> skip;
        fields >> user >> system;
        entries.push_back({pid, pid_t(parent), user + system});
    }
    if (proc)
        closedir(proc);
    long total = 0;
    std::vector<pid_t> tree{root};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const auto &entry : entries)
            if (entry.pid == tree[i])
                total += entry.ticks;
            else if (entry.parent == tree[i])
                tree.push_back(entry.pid);
    return total;
}

// The server's next process waits this long before it prepares.
constexpr int settle_ms = 500;

// Until the server's next process has begun preparing and its tree has then
// used no CPU for a while: it is prepared.
void wait_until_quiet(pid_t server)
{
    using namespace std::chrono_literals;
    std::this_thread::sleep_for(std::chrono::milliseconds(settle_ms) + 100ms);
    long before = tree_cpu_ticks(server);
    for (int quiet = 0; quiet < 3;) {
        std::this_thread::sleep_for(50ms);
        const long now = tree_cpu_ticks(server);
        quiet = now == before ? quiet + 1 : 0;
        before = now;
    }
}

struct Series {
    const char *name;
    std::vector<std::string> command;
    std::vector<double> times;             // to the first frame
    std::vector<double> phases[mark_count];  // to each mark seen
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    if ((argc != 4 && argc != 6) || std::atoi(argv[1]) < 1) {
        std::fprintf(stderr, "usage: %s RUNS ORBITA QMLSCENE [KVLAUNCH KVLAUNCHD]\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<Series> series;
    pid_t server = -1;
    if (argc == 6) {
        const std::string settle = std::to_string(settle_ms);
        char *server_argv[] = {argv[5], const_cast<char *>("--settle"), const_cast<char *>(settle.c_str()), nullptr};
        if (posix_spawn(&server, argv[5], nullptr, nullptr, server_argv, environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", argv[5]);
            return 1;
        }
        series.push_back({"kvlaunch orbita", {argv[4], "--verbose", argv[2]}, {}, {}});
    }
    series.push_back({"orbita", {argv[2]}, {}, {}});
    series.push_back({"qmlscene", {argv[3], "--fullscreen", "--apptype", "gui", entry_file}, {}, {}});

    // The first runs fill the QML, shader and font caches for all.
    int status = 0;
    for (int i = 0; i < runs + 2 && status == 0; ++i) {
        for (auto &one : series) {
            if (server > 0)
                wait_until_quiet(server);
            const Times times = time_to_first_frame(one.command);
            if (times.frame() < 0) {
                status = 1;
                break;
            }
            if (i < 2)
                continue;
            one.times.push_back(times.frame());
            for (int m = 0; m < mark_count; ++m)
                if (times.at[m] >= 0)
                    one.phases[m].push_back(times.at[m]);
        }
    }
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    if (status != 0)
        return status;

    std::printf("runs: %d each, alternating\n", runs);
    for (const auto &one : series)
        std::printf("%-16s first frame: median %6.1f ms (min %.1f, max %.1f)\n", one.name, median(one.times),
                    *std::min_element(one.times.begin(), one.times.end()),
                    *std::max_element(one.times.begin(), one.times.end()));
    // Where the time goes: the median time to each mark.
    std::printf("to each mark, medians in ms: %16s %12s %12s\n", "prepared main", "QML made", "first frame");
    for (const auto &one : series) {
        std::printf("  %-26s", one.name);
        for (const auto &phase : one.phases)
            phase.empty() ? std::printf(" %12s", "-") : std::printf(" %12.1f", median(phase));
        std::printf("\n");
    }
    // Each ratio also as a RESULT line for ./dev bench: figure, baseline,
    // unit, ratio, better way, goal, name.
    const double baseline = median(series.back().times);
    auto judge = [&](const Series &one, const char *goal) {
        const double figure = median(one.times);
        std::printf("ratio %s/qmlscene: %.3f (goal <= %s)\n", one.name, figure / baseline, goal);
        std::printf("RESULT %.1f %.1f ms %.3f lower %s launcher: %s vs qmlscene, start to first frame\n", figure,
                    baseline, figure / baseline, goal, one.name);
    };
    if (server > 0)
        judge(series[0], "0.4");
    judge(series[series.size() - 2], "1.0");
    return 0;
}
