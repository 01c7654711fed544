/*
 * Times phases by sampling the monotonic clock and this process's rusage at restart and at
 * elapsed. It also takes medians and enforces one run-wide wall-clock deadline, ending the process
 * through fail.
 */
#include "measure.h"

#include <glib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

double wall_now()
{
    return g_get_monotonic_time() / 1e6;
}

double cpu_now()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User plus system time, so kernel work done for this process counts too.
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// Zero until set_time_cap runs, which leaves check_time_cap inactive.
double cap_seconds;
double deadline;

} // namespace

void Stopwatch::restart()
{
    start_ = {wall_now(), cpu_now()};
}

Cost Stopwatch::elapsed() const
{
    return {wall_now() - start_.wall, cpu_now() - start_.cpu};
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    // Even counts average the two middle values: {4, 1, 3, 2} sorts to {1, 2, 3, 4}, giving 2.5.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

Cost median(const std::vector<Cost> &costs)
{
    std::vector<double> wall, cpu;
    for (const Cost &cost : costs) {
        wall.push_back(cost.wall);
        cpu.push_back(cost.cpu);
    }
    return {median(wall), median(cpu)};
}

void set_time_cap(double seconds)
{
    cap_seconds = seconds;
    deadline = wall_now() + seconds;
}

void check_time_cap(const std::string &phase)
{
    if (cap_seconds > 0 && wall_now() > deadline) {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f", cap_seconds);
        fail("time cap of " + std::string(text) + " s reached during " + phase);
    }
}

void fail(const std::string &message)
{
    // Buffered stdout is written before the message, so earlier output appears ahead of it.
    std::fflush(stdout);
    std::fprintf(stderr, "mirror_bench: %s; no ratio printed\n", message.c_str());
    std::exit(1);
}
