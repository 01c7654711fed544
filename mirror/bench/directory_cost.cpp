/*
 * Times the directory bookkeeping of ListenedDirs alone. Key names are built before any clock
 * starts; then every observer is added, and afterwards every one is removed, with take_changes
 * called after each call so that its cost is timed too.
 */
#include "listened-dirs.h"
#include "measure.h"
#include "without_gconf.h"

#include <cstdio>
#include <string>

// Every seventh key sits one level up, covering its neighbours' directories.
DirectoryCost measure_directories(int keys)
{
    ListenedDirs dirs;
    std::vector<std::string> names;
    for (int i = 0; i < keys; ++i) {
        char name[64];
        if (i % 7 == 0)
            std::snprintf(name, sizeof name, "/bench/a%04d/k%d", i / 100, i);
        else
            std::snprintf(name, sizeof name, "/bench/a%04d/b%02d/k%d", i / 100, i / 10 % 10, i);
        names.push_back(name);
    }
    Stopwatch clock;
    for (int i = 0; i < keys; ++i) {
        dirs.add_observer(names[i], i);
        dirs.take_changes();
    }
    Cost created = clock.elapsed();
    clock.restart();
    for (int i = 0; i < keys; ++i) {
        dirs.remove_observer(names[i], i);
        dirs.take_changes();
    }
    Cost released = clock.elapsed();
    // Gives CPU microseconds per key: 0.05 s over 1,000 keys gives 50.
    return {keys, created.cpu / keys * 1e6, released.cpu / keys * 1e6};
}
