// Costs measured in this process alone, without GConf: the lookup of a key's
// fact against a bare walk of the same list, the host stand-in's fact store,
// and the directory bookkeeping. Each is given per fact or per key, process
// CPU time, median of the runs.
#pragma once

#include <vector>

struct WalkCost {
    int facts = 0;
    bool scattered = false;
    double lookup_ns = 0, bare_ns = 0;   // per listed fact passed
    double lookup_us = 0, bare_us = 0;   // per lookup of a random key (half the list on average)
    std::vector<double> ratios;          // lookup over bare walk, one per run
};

// The mirror's lookup among `facts` facts of its own, against following
// `next` from the store's list and comparing each fact with the one wanted.
// The list's cells lie in a row as allocated one after another, or scattered
// as in a host that has made and dropped many facts.
WalkCost measure_walk(int facts, int runs, bool scattered);

// A bare walk of the store's list to each of `facts` (given in a random
// order): CPU microseconds per walk.
double bare_walk_us(const char *list_name, const std::vector<void *> &facts);

struct StoreCost {
    int facts = 0;
    double make_us = 0;     // zeb_fact_new, the "key" field, zeb_fact_store_insert
    double set_us = 0;      // zeb_fact_set of "value"
    double get_us = 0;      // zeb_fact_get of "key"
    double remove_us = 0;   // zeb_fact_store_remove and the last reference, in random order
};

StoreCost measure_store(int facts, int runs);

struct DirectoryCost {
    int keys = 0;
    double create_us = 0, release_us = 0;   // per observer record
};

DirectoryCost measure_directories(int keys);
