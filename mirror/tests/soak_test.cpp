// Long runs against the real daemon: many observe/unobserve cycles and many
// rebuilt mirrors must leave memory where it was. LeakSanitizer checks what
// is left at exit; here the heap in use is compared after a warm-up and at
// the end, so that growth that is still reachable shows too.
//
// MIRROR_SOAK_CYCLES (default 10000) and MIRROR_SOAK_REBUILDS (default 1000).
#include "mirror_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the heap in use (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#else
#include <malloc.h>
#endif

namespace {

size_t heap_in_use()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

size_t resident_kib()
{
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int count_from(const char *variable, int fallback)
{
    const char *text = std::getenv(variable);
    return text ? std::atoi(text) : fallback;
}

// Allowed growth between the warm-up and the end: far below what one leaked
// record per cycle would add up to.
constexpr size_t allowed_growth = 256 * 1024;

class SoakTest : public MirrorTest {
protected:
    void SetUp() override
    {
        MirrorTest::SetUp();
        unsetenv("TALLYLOG_FLAGS");   // traces off: this is about memory
    }

    // Lets queued GConf and bus traffic through before memory is measured.
    static void drain() { wait_until([] { return false; }, 200); }

    void report(const char *what, int count, size_t heap_before, size_t heap_after, size_t rss_before,
                size_t rss_after)
    {
        std::printf("%s: %d; heap in use %zu -> %zu bytes; resident %zu -> %zu KiB\n", what, count,
                    heap_before, heap_after, rss_before, rss_after);
        RecordProperty("heap_before", std::to_string(heap_before));
        RecordProperty("heap_after", std::to_string(heap_after));
        RecordProperty("resident_kib_before", std::to_string(rss_before));
        RecordProperty("resident_kib_after", std::to_string(rss_after));
        EXPECT_LE(heap_after, heap_before + allowed_growth);
    }
};

TEST_F(SoakTest, ObserveUnobserveCycles)
{
    const int cycles = count_from("MIRROR_SOAK_CYCLES", 10000);
    const int warm_up = cycles / 10;
    // Keys set and unset, in one directory and in nested ones, so that facts,
    // notifications and listened directories all come and go; the first one
    // stays observed, its directory covered and uncovered in turn.
    const std::vector<std::string> keys = {key("stay/a"), key("b"), key("sub/c"), key("sub/deep/d"),
                                           key("unset")};
    for (size_t i = 0; i + 1 < keys.size(); ++i)
        set_key(keys[i], "int", std::to_string(i));
    load(nullptr);
    announce();
    ASSERT_EQ(set_observer(keys[0].c_str()), TRUE);   // one stays throughout

    size_t heap_before = 0, rss_before = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        if (cycle == warm_up) {
            drain();
            heap_before = heap_in_use();
            rss_before = resident_kib();
        }
        const std::string &k = keys[1 + cycle % (keys.size() - 1)];
        ASSERT_EQ(set_observer(k.c_str()), TRUE) << "cycle " << cycle;
        ASSERT_EQ(unset_observer(k.c_str()), TRUE) << "cycle " << cycle;
        if (cycle % 100 == 0)
            wait_until([] { return false; }, 0);   // let queued traffic through
    }
    EXPECT_EQ(mirror_fact_count(), 1u);
    drain();
    report("observe/unobserve cycles", cycles, heap_before, heap_in_use(), rss_before, resident_kib());

    // Still mirroring after all that.
    set_key(keys[0], "int", "42");
    EXPECT_TRUE(wait_until([&] { return value_of(keys[0]) == "42"; }));
}

TEST_F(SoakTest, ContextRebuilds)
{
    const int rebuilds = count_from("MIRROR_SOAK_REBUILDS", 1000);
    const int warm_up = rebuilds / 10;
    std::string keys;
    for (const char *name : {"int", "string", "unset", "sub/float"})
        keys += key(name) + ";";
    set_key(key("int"), "int", "1");
    set_key(key("string"), "string", "s");
    set_key(key("sub/float"), "float", "0.5");
    unsigned facts_before = zeb_fact_live_count();
    load(keys.c_str());

    size_t heap_before = 0, rss_before = 0;
    for (int round = 0; round < rebuilds; ++round) {
        if (round == warm_up) {
            drain();
            heap_before = heap_in_use();
            rss_before = resident_kib();
        }
        announce();
        logs.clear();
        ASSERT_EQ(set_observer(key("extra").c_str()), TRUE);
        ASSERT_EQ(mirror_fact_count(), 3u) << "round " << round;
        if (round % 10 == 0)
            wait_until([] { return false; }, 0);
    }
    drain();
    report("context rebuilds", rebuilds, heap_before, heap_in_use(), rss_before, resident_kib());
    unload();
    EXPECT_EQ(zeb_fact_live_count(), facts_before);
}

} // namespace
