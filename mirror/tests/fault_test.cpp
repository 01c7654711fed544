// The configuration daemon going away under a live mirror: killed outright,
// stopped cleanly, or shut down through gconftool-2, while keys change before,
// during and after the restart. Once the daemon is back every observed key's
// fact must hold what GConf holds, and later changes must keep arriving.
// Also a burst of sets of one key, whose last value must win.
//
// Rounds per kind of fault: MIRROR_FAULT_ROUNDS (default 10).
#include "daemon_fault.h"

namespace {

struct ObservedKey {
    std::string key;
    const char *type;
};

TEST_F(FaultTest, DaemonRestartsKeepFactsTrue)
{
    const std::vector<ObservedKey> keys = {
        {key("count"), "int"}, {key("name"), "string"}, {key("sub/flag"), "bool"},
        {key("sub/deep/level"), "int"}, {key("other/unstable"), "int"},
    };
    set_key(keys[0].key, "int", "0");
    set_key(keys[1].key, "string", "start");
    set_key(keys[2].key, "bool", "false");
    set_key(keys[3].key, "int", "0");
    load(nullptr);
    announce();
    for (const ObservedKey &k : keys)
        ASSERT_EQ(set_observer(k.key.c_str()), TRUE);

    auto all_true = [&] {
        for (const ObservedKey &k : keys)
            if (value_of(k.key) != held(k.key, k.type))
                return false;
        return true;
    };
    auto mismatches = [&] {
        std::string text;
        for (const ObservedKey &k : keys)
            text += k.key + ": fact " + value_of(k.key) + ", GConf " + held(k.key, k.type) + "\n";
        return text;
    };

    int value = 0;
    for (const FaultCase &c : fault_cases) {
        for (int round = 0; round < rounds_; ++round) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            // Before: changes the live daemon delivers (a killed daemon may
            // lose them again; the facts must follow GConf either way).
            std::string before = std::to_string(++value);
            set_key(keys[0].key, "int", before);
            set_key(keys[1].key, "string", "before-" + before);
            ASSERT_TRUE(wait_until([&] { return value_of(keys[0].key) == before; }));

            size_t resyncs_before = resyncs();
            inject(c.fault);
            if (HasFatalFailure())
                return;

            // During: the first change brings a new daemon up.
            std::string during = std::to_string(++value);
            set_key(keys[3].key, "int", during);
            if (round % 2)
                unset_key(keys[4].key);
            else
                set_key(keys[4].key, "int", during);
            set_key(keys[2].key, "bool", round % 2 ? "true" : "false");
            set_key(keys[1].key, "string", "during-" + during);
            ASSERT_TRUE(wait_until([&] { return resyncs() > resyncs_before; }))
                << "no resynchronization after the restart";
            ASSERT_TRUE(wait_until(all_true)) << mismatches();

            // After: changes must still be notified.
            std::string after = std::to_string(++value);
            set_key(keys[0].key, "int", after);
            set_key(keys[3].key, "int", after);
            ASSERT_TRUE(wait_until([&] {
                return value_of(keys[0].key) == after && value_of(keys[3].key) == after;
            })) << "changes after the restart were not notified\n"
                << mismatches();
            ASSERT_TRUE(all_true()) << mismatches();
            EXPECT_EQ(resyncs(), resyncs_before + 1);
        }
    }
    // The status line is the only log line besides the initial one.
    for (const LogLine &line : logs) {
        if (line.text != "GConf: initialized with session bus.") {
            EXPECT_EQ(line.text, std::string(resync_prefix) + std::to_string(keys.size()) + " keys.");
        }
    }
}

// A restart while nothing is observed, and one with the mirror rebuilt in
// between: the watch goes and comes with the context.
TEST_F(FaultTest, WatchFollowsTheContext)
{
    std::string k = key("k");
    set_key(k, "int", "1");
    load(k.c_str());
    announce();
    ASSERT_EQ(unset_observer(k.c_str()), TRUE);
    inject(Fault::terminate);
    set_key(k, "int", "2");
    ASSERT_TRUE(wait_until([&] { return resyncs() == 1; }));
    EXPECT_EQ(logs.back(), (LogLine{3, std::string(resync_prefix) + "0 keys."}));

    // A rebuilt mirror watches afresh: its first owner is no restart.
    announce();
    EXPECT_EQ(value_of(k), "2");
    settle(key("other"));
    EXPECT_EQ(resyncs(), 1u);
    inject(Fault::kill);
    set_key(k, "int", "3");
    ASSERT_TRUE(wait_until([&] { return resyncs() == 2; }));
    ASSERT_TRUE(wait_until([&] { return value_of(k) == "3"; }));

    // Without a context nothing watches.
    unload();
    inject(Fault::terminate);
    set_key(k, "int", "4");
    settle(key("other"));
    EXPECT_EQ(resyncs(), 2u);
}

TEST_F(FaultTest, BurstOfSetsEndsWithTheLastValue)
{
    std::string k = key("burst");
    set_key(k, "int", "0");
    load(k.c_str());
    announce();
    // One writing process, as fast as GConf takes the sets.
    std::vector<std::string> argv = {MIRROR_BURST_PATH, k, "1000"};
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    gint status = -1;
    ASSERT_TRUE(g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, nullptr,
                             &status, nullptr));
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
    ASSERT_TRUE(wait_until([&] { return value_of(k) == "1000"; })) << value_of(k);
    EXPECT_EQ(mirror_fact_count(), 1u);
}

} // namespace
