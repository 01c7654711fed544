/*
 * Measures the per-fact CPU cost of the fact store's basic operations. Each run makes facts with a
 * "key" field and inserts them, sets a "value" field on each, reads "key" back, then removes and
 * releases them in shuffled order, timing each phase on its own. The medians over the runs,
 * divided by the fact count, give microseconds per fact.
 */
#include "measure.h"
#include "without_gconf.h"
#include "zeb/fact.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

StoreCost measure_store(int facts, int runs)
{
    constexpr const char *name = "bench.store";
    ZebFactStore *store = zeb_get_fact_store();
    std::vector<std::string> keys;
    for (int i = 0; i < facts; ++i)
        keys.push_back("/bench/store/d" + std::to_string(i / 10) + "/k" + std::to_string(i % 10));
    std::vector<int> order(facts);
    for (int i = 0; i < facts; ++i)
        order[i] = i;
    // Seeded with the fact count, so the same count gives the same removal order on every call.
    std::mt19937 random(facts);
    std::shuffle(order.begin(), order.end(), random);

    std::vector<double> make, set, get, remove;
    std::vector<ZebFact *> made(facts);
    // The XOR of the pointers read gives the reads a use, and the test on it after the runs keeps
    // them.
    uintptr_t sink = 0;
    for (int run = 0; run < runs; ++run) {
        Stopwatch clock;
        for (int i = 0; i < facts; ++i) {
            made[i] = zeb_fact_new(name);
            zeb_fact_set(made[i], "key", zeb_value_from_string(keys[i].c_str()));
            zeb_fact_store_insert(store, made[i]);
        }
        make.push_back(clock.elapsed().cpu);
        clock.restart();
        for (int i = 0; i < facts; ++i)
            zeb_fact_set(made[i], "value", zeb_value_from_int(i));
        set.push_back(clock.elapsed().cpu);
        clock.restart();
        for (int i = 0; i < facts; ++i)
            sink ^= reinterpret_cast<uintptr_t>(zeb_fact_get(made[i], "key"));
        get.push_back(clock.elapsed().cpu);
        clock.restart();
        for (int i : order) {
            zeb_fact_store_remove(store, made[i]);
            // The removal time includes dropping the reference from zeb_fact_new.
            g_object_unref(made[i]);
        }
        remove.push_back(clock.elapsed().cpu);
        check_time_cap("the fact store's own costs");
    }
    if (sink == 1)
        fail("impossible");
    StoreCost cost;
    cost.facts = facts;
    // For example, a median of 0.002 s over 1000 facts gives 2 microseconds per fact.
    cost.make_us = median(make) / facts * 1e6;
    cost.set_us = median(set) / facts * 1e6;
    cost.get_us = median(get) / facts * 1e6;
    cost.remove_us = median(remove) / facts * 1e6;
    return cost;
}
