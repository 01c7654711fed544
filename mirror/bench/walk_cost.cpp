#include "key-facts.h"
#include "measure.h"
#include "without_gconf.h"
#include "zeb/fact.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

namespace {

constexpr const char *name = "bench.lookup";

// What any exact lookup must do at least: fetch the list and pass every cell
// up to the fact, reading only the cell.
__attribute__((noinline)) GSList *walk_to(const char *list_name, gconstpointer fact)
{
    for (GSList *link = zeb_fact_store_get_facts_by_name(zeb_get_fact_store(), list_name); link;
         link = link->next)
        if (link->data == fact)
            return link;
    return nullptr;
}

// Leaves freed memory of every size a fact takes in a random order, so that
// the facts made next, and their cells, land all over the place.
void scatter_free_memory(int facts)
{
    constexpr const char *filler_name = "bench.filler";
    std::vector<ZebFact *> fillers;
    for (int i = 0; i < facts; ++i) {
        ZebFact *fact = zeb_fact_new(filler_name);
        zeb_fact_set(fact, "key", zeb_value_from_string(("/bench/filler/k" + std::to_string(i)).c_str()));
        zeb_fact_store_insert(zeb_get_fact_store(), fact);
        fillers.push_back(fact);
    }
    std::shuffle(fillers.begin(), fillers.end(), std::mt19937(facts + 1));
    for (ZebFact *fact : fillers) {
        zeb_fact_store_remove(zeb_get_fact_store(), fact);
        g_object_unref(fact);
    }
}

} // namespace

double bare_walk_us(const char *list_name, const std::vector<void *> &facts)
{
    uintptr_t sink = 0;
    Stopwatch clock;
    for (void *fact : facts)
        sink ^= reinterpret_cast<uintptr_t>(walk_to(list_name, fact));
    double cpu = clock.elapsed().cpu;
    if (sink == 1)   // keeps the walks
        fail("impossible");
    return facts.empty() ? 0 : cpu / facts.size() * 1e6;
}

WalkCost measure_walk(int facts, int runs, bool scattered)
{
    if (scattered)
        scatter_free_memory(facts);
    KeyFacts own(zeb_get_fact_store(), name);
    std::vector<std::string> keys;
    std::vector<ZebFact *> made;
    for (int i = 0; i < facts; ++i) {
        keys.push_back("/bench/lookup/d" + std::to_string(i / 10) + "/k" + std::to_string(i % 10));
        made.push_back(own.create(keys.back().c_str()));
    }
    std::vector<int> order(facts);
    for (int i = 0; i < facts; ++i)
        order[i] = i;
    std::mt19937 random(facts);
    std::shuffle(order.begin(), order.end(), random);

    // About ten million cells per measurement, whatever the length.
    const long lookups = std::max(64L, 20000000L / facts);
    std::vector<const char *> wanted;
    std::vector<void *> targets;
    double cells = 0;
    for (long j = 0; j < lookups; ++j) {
        int index = order[j % facts];
        wanted.push_back(keys[index].c_str());
        targets.push_back(made[index]);
        cells += index + 1;
        // Untimed: every answer is the right one, and the first walk copies the list.
        if (j < facts && own.find(wanted.back()) != made[index])
            fail("the lookup found the wrong fact");
    }

    // The two take turns every batch of lookups, so that both meet the same load.
    const size_t batch = std::max<size_t>(1, 200000 / facts);
    std::vector<double> lookup_cpu, bare_cpu;
    WalkCost cost;
    cost.facts = facts;
    cost.scattered = scattered;
    uintptr_t sink = 0;
    for (int run = 0; run < runs; ++run) {
        double lookup = 0, bare = 0;
        for (size_t first = 0; first < wanted.size(); first += batch) {
            size_t end = std::min(wanted.size(), first + batch);
            for (int side = 0; side < 2; ++side) {
                if ((first / batch + side) % 2 == 0) {
                    Stopwatch clock;
                    for (size_t j = first; j < end; ++j)
                        sink ^= reinterpret_cast<uintptr_t>(own.find(wanted[j]));
                    lookup += clock.elapsed().cpu;
                } else {
                    std::vector<void *> some(targets.begin() + first, targets.begin() + end);
                    bare += bare_walk_us(name, some) * some.size() / 1e6;
                }
            }
        }
        lookup_cpu.push_back(lookup);
        bare_cpu.push_back(bare);
        cost.ratios.push_back(lookup / bare);
        check_time_cap("the lookup against the bare walk");
    }
    if (sink == 1)   // keeps the lookups
        fail("impossible");
    cost.lookup_ns = median(lookup_cpu) / cells * 1e9;
    cost.bare_ns = median(bare_cpu) / cells * 1e9;
    cost.lookup_us = median(lookup_cpu) / lookups * 1e6;
    cost.bare_us = median(bare_cpu) / lookups * 1e6;
    own.remove_all();
    return cost;
}
