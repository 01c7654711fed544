// Benchmark of the mirror against a bare GConf client on the same GConf
// daemon, in one process. For 100, 1,000 and 10,000 keys, each side with keys
// of its own spread over directories of ten, both sides go through cycles of:
//   observe every key (the bare client makes the same get-entry, add-dir and
//   notify calls);
//   changes written by another process, received live: the time until every
//   changed key's fact (or the bare client) has the new value;
//   the same changes as a drained backlog: written while this process waits,
//   then received;
//   unobserve every key, in observe order, in reverse order or in a random
//   order (one order per cycle).
// The sides take turns every ten keys or every hundred changes, the one going
// first alternating, so that both meet the same load on a shared machine;
// medians are taken over the cycles. Every phase is timed in wall and process
// CPU time (getrusage); the ratios that count are those of CPU time.
// Start-up (loading the plug-in, connecting to the daemon, starting the
// writer) is kept out of every timed phase.
// Without GConf, it also times the lookup of a key's fact against a bare walk
// of the same list (up to 100,000 facts: observing that many keys through the
// daemon would take far too long here) and the host stand-in's own costs.
// Nothing with a ratio is printed before every phase is done: a run that
// reaches the time cap ends with status 1.
//
// Runs inside scripts/sandbox --gconf (see scripts/bench-mirror).
// Usage: mirror_bench PLUGIN [--runs R] [--changes C] [--cap SECONDS]
//        mirror_bench --write   (the writing process)
#include "gconf_sides.h"
#include "measure.h"
#include "without_gconf.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int gconf_sizes[] = {100, 1000, 10000};
constexpr int walk_sizes[] = {100, 1000, 10000, 100000};
constexpr int goal_keys = 1000, large_keys = 10000;
constexpr int changes_per_turn = 100;

enum Phase { observe_phase, live_phase, backlog_phase, unobserve_forward, unobserve_reverse, unobserve_random,
             phase_count };
const char *const phase_names[phase_count] = {
    "observe", "change, live", "change, drained backlog", "unobserve, observe order",
    "unobserve, reverse order", "unobserve, random order",
};

// Costs of one side at one size, per phase, one entry per cycle or run.
using SideCosts = std::vector<Cost>[phase_count];

struct SizeResult {
    int keys = 0, changes = 0;
    SideCosts plugin, bare;
    std::vector<double> walk_floor_us;   // a bare walk of the mirror's own list to a key's fact
};

// How many keys a round of `changes` changes among `keys` touches: every
// keys/changes-th one.
int changed_keys(int keys, int changes)
{
    int step = std::max(1, keys / changes);
    return (keys + step - 1) / step;
}

// Per key, or per change for the change phases.
double per_item(const SizeResult &result, Phase phase)
{
    return phase == live_phase || phase == backlog_phase ? result.changes : result.keys;
}

std::vector<int> unobserve_order(Phase phase, int keys)
{
    std::vector<int> order(keys);
    for (int i = 0; i < keys; ++i)
        order[i] = phase == unobserve_reverse ? keys - 1 - i : i;
    if (phase == unobserve_random)
        std::shuffle(order.begin(), order.end(), std::mt19937(keys));
    return order;
}

// One step for each side, the first to go alternating from turn to turn; the
// cost each step reports is added to its side's.
void in_turns(Side &plugin, Side &bare, int turn, Cost sums[2], const std::function<Cost(Side &)> &step)
{
    Side *order[2] = {&plugin, &bare};
    if (turn % 2)
        std::swap(order[0], order[1]);
    for (Side *side : order) {
        Cost cost = step(*side);
        Cost &sum = sums[side == &plugin ? 0 : 1];
        sum.wall += cost.wall;
        sum.cpu += cost.cpu;
    }
}

Cost timed(const std::function<void()> &work)
{
    Stopwatch clock;
    work();
    return clock.elapsed();
}

// The side's keys first, first+step, ... below end, written by the writer and
// received live or, once all are written, as a drained backlog.
Cost change_round(Side &side, Writer &writer, int first, int step, int end, bool backlog, const std::string &phase)
{
    static int round = 1000;
    ++round;
    bool done = false;
    side.expect(round, &done, (end - first + step - 1) / step);
    Stopwatch clock;
    writer.write(side, round, first, step, end);
    if (backlog) {
        writer.wait_written();
        clock.restart();
    }
    wait_for(done, phase);
    Cost cost = clock.elapsed();
    side.stop_expecting();
    if (!backlog)
        writer.wait_written();
    return cost;
}

// Both sides observe the keys, receive the changes live and as a backlog and
// unobserve the keys in the given order, taking turns every directory's worth
// of keys or every round of changes.
void cycle(PluginSide &plugin, BareSide &bare, Writer &writer, int keys, int changes, Phase unobserve,
           SizeResult &result)
{
    const std::string at = " at " + std::to_string(keys) + " keys";
    Cost sums[phase_count][2] = {};
    int turn = 0;
    for (int first = 0; first < keys; first += keys_per_dir) {
        int end = std::min(keys, first + keys_per_dir);
        in_turns(plugin, bare, turn++, sums[observe_phase],
                 [&](Side &side) { return timed([&] { side.observe(first, end); }); });
    }
    plugin.check_observed(keys);
    result.walk_floor_us.push_back(plugin.walk_floor_us());
    check_time_cap(phase_names[observe_phase] + at);

    const int step = std::max(1, keys / changes), span = step * changes_per_turn;
    for (Phase phase : {live_phase, backlog_phase})
        for (int first = 0; first < keys; first += span) {
            int end = std::min(keys, first + span);
            in_turns(plugin, bare, turn++, sums[phase], [&](Side &side) {
                return change_round(side, writer, first, step, end, phase == backlog_phase, phase_names[phase] + at);
            });
        }

    std::vector<int> order = unobserve_order(unobserve, keys);
    for (size_t from = 0; from < order.size(); from += keys_per_dir) {
        size_t to = std::min(order.size(), from + keys_per_dir);
        in_turns(plugin, bare, turn++, sums[unobserve],
                 [&](Side &side) { return timed([&] { side.unobserve(order, from, to); }); });
    }
    plugin.check_observed(0);
    check_time_cap(phase_names[unobserve] + at);

    for (Phase phase : {observe_phase, live_phase, backlog_phase, unobserve}) {
        result.plugin[phase].push_back(sums[phase][0]);
        result.bare[phase].push_back(sums[phase][1]);
    }
}

SizeResult measure_size(PluginSide &plugin, BareSide &bare, Writer &writer, int keys, int changes, int runs)
{
    SizeResult result;
    result.keys = keys;
    result.changes = changed_keys(keys, changes);
    std::fprintf(stderr, "mirror_bench: %d keys, %d runs...\n", keys, runs);
    for (int run = 0; run < runs; ++run)
        for (Phase order : {unobserve_forward, unobserve_reverse, unobserve_random})
            cycle(plugin, bare, writer, keys, changes, order, result);
    return result;
}

double cpu_ratio(const SizeResult &result, Phase phase)
{
    return median(result.plugin[phase]).cpu / median(result.bare[phase]).cpu;
}

void print_size(const SizeResult &result)
{
    std::printf("\n%d keys, %d changes: median per key (per change for the change phases), microseconds\n",
                result.keys, result.changes);
    std::printf("%-26s %10s %10s %10s %10s %8s %8s %13s\n", "phase", "plug-in", "plug-in", "bare", "bare",
                "ratio", "ratio", "CPU ratio");
    std::printf("%-26s %10s %10s %10s %10s %8s %8s %13s\n", "", "wall", "CPU", "wall", "CPU", "wall", "CPU",
                "runs min-max");
    for (int p = 0; p < phase_count; ++p) {
        auto phase = static_cast<Phase>(p);
        Cost plugin = median(result.plugin[phase]), bare = median(result.bare[phase]);
        double items = per_item(result, phase);
        std::vector<double> ratios;
        for (size_t i = 0; i < result.plugin[phase].size() && i < result.bare[phase].size(); ++i)
            ratios.push_back(result.plugin[phase][i].cpu / result.bare[phase][i].cpu);
        std::sort(ratios.begin(), ratios.end());
        std::printf("%-26s %10.2f %10.2f %10.2f %10.2f %8.2f %8.2f %6.2f-%-6.2f\n", phase_names[phase],
                    plugin.wall / items * 1e6, plugin.cpu / items * 1e6, bare.wall / items * 1e6,
                    bare.cpu / items * 1e6, plugin.wall / bare.wall, plugin.cpu / bare.cpu, ratios.front(),
                    ratios.back());
    }
}

const WalkCost &walk_at(const std::vector<WalkCost> &walks, int facts, bool scattered)
{
    for (const WalkCost &walk : walks)
        if (walk.facts == facts && walk.scattered == scattered)
            return walk;
    fail("no walk measured at " + std::to_string(facts));
}

void print_walks(const std::vector<WalkCost> &walks)
{
    std::printf("\nlookup of a key's fact alone against a bare walk of the same list (process CPU)\n");
    std::printf("%8s %10s %11s %11s %7s %12s %11s %11s\n", "facts", "cells", "lookup ns", "bare ns", "ratio",
                "runs min-max", "lookup us", "bare us");
    std::printf("%8s %10s %11s %11s %7s %12s %11s %11s\n", "", "", "per fact", "per fact", "", "", "per lookup",
                "per lookup");
    for (const WalkCost &walk : walks) {
        std::vector<double> ratios = walk.ratios;
        std::sort(ratios.begin(), ratios.end());
        std::printf("%8d %10s %11.3f %11.3f %7.2f %5.2f-%-6.2f %11.3f %11.3f\n", walk.facts,
                    walk.scattered ? "scattered" : "in a row", walk.lookup_ns, walk.bare_ns,
                    walk.lookup_ns / walk.bare_ns, ratios.front(), ratios.back(), walk.lookup_us, walk.bare_us);
    }
}

void print_store(const std::vector<StoreCost> &stores)
{
    std::printf("\nthe host stand-in's fact store alone, not the plug-in's: microseconds per fact (CPU)\n");
    std::printf("%8s %22s %12s %12s %22s\n", "facts", "new, key and insert", "set value", "get key",
                "remove (random order)");
    for (const StoreCost &store : stores)
        std::printf("%8d %22.3f %12.3f %12.3f %22.3f\n", store.facts, store.make_us, store.set_us, store.get_us,
                    store.remove_us);
}

// CPU microseconds per key (per change), plug-in/bare.
void print_pair(double plugin, double bare)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f/%.2f", plugin, bare);
    std::printf(" %18s", text);
}

void print_growth(const std::vector<SizeResult> &sizes, const std::vector<WalkCost> &walks)
{
    std::printf("\ngrowth: CPU microseconds per key (per change), plug-in/bare; a lookup passes half the list "
                "on average\n");
    std::printf("%8s %18s %18s %18s %18s %18s %12s\n", "keys", "observe", "unobserve rev.", "change, live",
                "lookup/walk, row", "lookup/walk, scat.", "mirror walk");
    for (int keys : walk_sizes) {
        std::printf("%8d", keys);
        auto found = std::find_if(sizes.begin(), sizes.end(),
                                  [&](const SizeResult &size) { return size.keys == keys; });
        for (Phase phase : {observe_phase, unobserve_reverse, live_phase}) {
            if (found == sizes.end()) {
                std::printf(" %18s", "(lookup only)");
                continue;
            }
            double items = per_item(*found, phase);
            print_pair(median(found->plugin[phase]).cpu / items * 1e6, median(found->bare[phase]).cpu / items * 1e6);
        }
        for (bool scattered : {false, true}) {
            const WalkCost &walk = walk_at(walks, keys, scattered);
            print_pair(walk.lookup_us, walk.bare_us);
        }
        if (found != sizes.end())
            std::printf(" %12.2f\n", median(found->walk_floor_us));
        else
            std::printf(" %12s\n", "-");
    }
    std::printf("(mirror walk: a bare walk of the mirror's own list to a key's fact, all keys observed)\n");
}

// How much of what the plug-in costs over the bare client is the walk that no
// exact lookup can skip: a bare walk of the mirror's own list to the fact,
// once per observe, unobserve and change.
void print_floor(const SizeResult &result)
{
    double floor = median(result.walk_floor_us);
    std::printf("\nat %d keys: the walk's floor is %.2f us per lookup (a bare walk of the mirror's list)\n",
                result.keys, floor);
    for (Phase phase : {observe_phase, unobserve_reverse, live_phase, backlog_phase}) {
        double items = per_item(result, phase);
        double plugin = median(result.plugin[phase]).cpu / items * 1e6;
        double bare = median(result.bare[phase]).cpu / items * 1e6;
        double excess = plugin - bare;
        std::printf("  %-24s CPU ratio %5.2f: plug-in %.2f us, bare %.2f us, excess %.2f us, floor %.2f us",
                    phase_names[phase], plugin / bare, plugin, bare, excess, floor);
        if (excess > floor)
            std::printf(" (%.0f%% of the excess)", floor / excess * 100);
        else if (excess > 0)
            std::printf(" (more than the excess: the lookup fetches cells ahead, a bare walk cannot)");
        std::printf("\n");
    }
}

bool print_goal(const std::string &what, double ratio, double goal)
{
    bool met = ratio <= goal;
    std::printf("  %-48s %6.2f  (goal <= %.2f) %s\n", what.c_str(), ratio, goal, met ? "met" : "MISSED");
    return met;
}

void print_goals(const SizeResult &at_goal, const std::vector<WalkCost> &walks)
{
    std::printf("\ngoals: process CPU time, plug-in over bare, %d keys\n", at_goal.keys);
    print_goal("observe", cpu_ratio(at_goal, observe_phase), 1.2);
    print_goal("unobserve, reverse order", cpu_ratio(at_goal, unobserve_reverse), 1.4);
    print_goal("receiver CPU per change, live", cpu_ratio(at_goal, live_phase), 1.15);
    print_goal("receiver CPU per change, drained backlog", cpu_ratio(at_goal, backlog_phase), 1.15);
    for (int facts : {goal_keys, large_keys})
        for (bool scattered : {false, true}) {
            const WalkCost &walk = walk_at(walks, facts, scattered);
            print_goal("lookup over bare walk per fact, " + std::to_string(facts) +
                           (scattered ? ", scattered" : ", in a row"),
                       walk.lookup_ns / walk.bare_ns, 1.5);
        }
}

int option(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--write") == 0)
        return run_writer();
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: mirror_bench PLUGIN [--runs R] [--changes C] [--cap SECONDS]\n");
        return 2;
    }
    const int runs = std::max(1, option(argc, argv, "--runs", 5));
    const int changes = std::clamp(option(argc, argv, "--changes", 2000), 1, max_keys);
    set_time_cap(std::max(1, option(argc, argv, "--cap", 1800)));

    // The lists in a row first, while little memory has been freed.
    std::vector<WalkCost> walks;
    for (bool scattered : {false, true})
        for (int facts : walk_sizes)
            walks.push_back(measure_walk(facts, runs, scattered));
    std::vector<StoreCost> stores;
    for (int facts : {1000, 10000, 100000})
        stores.push_back(measure_store(facts, runs));
    std::vector<DirectoryCost> directories;
    for (int keys : {1000, 10000, 100000})
        directories.push_back(measure_directories(keys));

    std::fprintf(stderr, "mirror_bench: seeding %d keys for each side...\n", max_keys);
    seed_keys(0);
    PluginSide plugin(argv[1]);
    BareSide bare;
    Writer writer(argv[0]);
    // Warm-up, untimed: first connections, first directory registrations.
    SizeResult warm_up;
    cycle(plugin, bare, writer, 100, 100, unobserve_forward, warm_up);

    std::vector<SizeResult> sizes;
    for (int keys : gconf_sizes)
        sizes.push_back(measure_size(plugin, bare, writer, keys, changes, runs));

    std::printf("directory bookkeeping alone, per observer record (CPU, create then release all)\n");
    std::printf("%8s %16s %16s\n", "keys", "create us/key", "release us/key");
    for (const DirectoryCost &dir : directories)
        std::printf("%8d %16.2f %16.2f\n", dir.keys, dir.create_us, dir.release_us);
    print_store(stores);
    print_walks(walks);
    for (const SizeResult &size : sizes)
        print_size(size);
    print_growth(sizes, walks);
    for (const SizeResult &size : sizes)
        if (size.keys == large_keys)
            print_floor(size);
    for (const SizeResult &size : sizes)
        if (size.keys == goal_keys)
            print_goals(size, walks);
    return 0;
}
