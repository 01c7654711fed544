// Wall and process CPU time of the benchmark's phases, medians, and the run's
// time cap: a run that reaches the cap ends with status 1 before any ratio is
// printed, since a ratio of cut phases would mean nothing.
#pragma once

#include <string>
#include <vector>

struct Cost {
    double wall = 0;   // seconds
    double cpu = 0;    // seconds of this process, user and system (getrusage)
};

class Stopwatch {
public:
    Stopwatch() { restart(); }
    void restart();
    Cost elapsed() const;

private:
    Cost start_;
};

double median(std::vector<double> values);
Cost median(const std::vector<Cost> &costs);

// From now on, the run may last `seconds`.
void set_time_cap(double seconds);
// Ends the run, saying where it was, when the cap has been reached.
void check_time_cap(const std::string &phase);
// Ends the run with status 1 and a message, printing no ratio.
[[noreturn]] void fail(const std::string &message);
