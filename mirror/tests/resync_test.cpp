// What the mirror does when its configuration daemon comes back: keys whose
// read failed because the daemon was gone are read then, and only facts that
// differ from GConf are written.
#include "daemon_fault.h"

#include <algorithm>
#include <iterator>

namespace {

// Every fact change the host sees, as "inserted KEY", "changed KEY value"
// or "removed KEY".
class FactEvents {
public:
    FactEvents() { zeb_fact_store_set_watch(zeb_get_fact_store(), record, this); }
    ~FactEvents() { zeb_fact_store_set_watch(zeb_get_fact_store(), nullptr, nullptr); }
    FactEvents(const FactEvents &) = delete;
    FactEvents &operator=(const FactEvents &) = delete;

    std::vector<std::string> seen;
    std::function<void(ZebFactEvent)> also;   // called after each recorded event

private:
    static void record(ZebFactEvent event, ZebFact *fact, const char *field, void *self)
    {
        auto *events = static_cast<FactEvents *>(self);
        GValue *key = zeb_fact_get(fact, "key");
        std::string text = key && G_VALUE_HOLDS_STRING(key) ? g_value_get_string(key) : "(no key)";
        switch (event) {
        case ZEB_FACT_INSERTED: text = "inserted " + text; break;
        case ZEB_FACT_CHANGED: text = "changed " + text + " " + (field ? field : "(null)"); break;
        case ZEB_FACT_REMOVED: text = "removed " + text; break;
        }
        events->seen.push_back(text);
        if (events->also)
            events->also(event);
    }
};

class ResyncTest : public FaultTest {};

struct RebuildKey {
    std::string dir, name;
    const char *type;   // null: no value
    std::string value;
};

TEST_F(ResyncTest, DaemonKilledDuringRebuildLosesNoKey)
{
    // Thousands of keys over a few directories, of each mirrored type, some
    // without a value.
    constexpr int key_count = 3000;
    std::vector<RebuildKey> keys;
    std::string parameter;
    size_t with_value = 0;
    for (int i = 0; i < key_count; ++i) {
        RebuildKey k{key("d" + std::to_string(i / 100)), "k" + std::to_string(i), nullptr, ""};
        std::string path = k.dir + "/" + k.name;
        GError *error = nullptr;
        if (i % 7 == 6) {
            gconf_client_unset(client_, path.c_str(), &error);
        } else if (i % 3 == 0) {
            k.type = "int", k.value = std::to_string(i);
            gconf_client_set_int(client_, path.c_str(), i, &error);
        } else if (i % 3 == 1) {
            k.type = "string", k.value = "s" + std::to_string(i);
            gconf_client_set_string(client_, path.c_str(), k.value.c_str(), &error);
        } else {
            k.type = "bool", k.value = i % 2 ? "true" : "false";
            gconf_client_set_bool(client_, path.c_str(), i % 2, &error);
        }
        ASSERT_EQ(error, nullptr) << error->message;
        with_value += k.type != nullptr;
        parameter += path + ";";
        keys.push_back(k);
    }
    // On disk before the daemon is killed.
    gconf_client_suggest_sync(client_, nullptr);
    unsetenv("TALLYLOG_FLAGS");   // traces off: thousands of keys
    load(parameter.c_str());
    announce();
    ASSERT_EQ(mirror_fact_count(), with_value);

    auto full = [](const RebuildKey &k) { return k.dir + "/" + k.name; };
    auto mismatches = [&] {
        std::string text;
        std::map<std::string, std::map<std::string, std::string>> held;
        for (const RebuildKey &k : keys) {
            if (!held.count(k.dir))
                held[k.dir] = held_in(k.dir);
            auto value = held[k.dir].find(k.name);
            std::string expected =
                value == held[k.dir].end() ? "(no fact)" : as_fact_text(value->second, k.type);
            if (value_of(full(k)) != expected)
                text += full(k) + ": fact " + value_of(full(k)) + ", GConf " + expected + "\n";
        }
        return text;
    };

    // The rebuild is under way once it has made its hundredth fact: then the
    // daemon dies under the next read.
    guint32 pid = daemon_pid();
    ASSERT_NE(pid, 0u);
    size_t resyncs_before = resyncs();
    {
        FactEvents events;
        int inserted = 0;
        std::thread killer;
        events.also = [&](ZebFactEvent event) {
            if (event == ZEB_FACT_INSERTED && ++inserted == 100)
                killer = kill_under_next_read(pid);
        };
        announce();
        ASSERT_TRUE(killer.joinable());
        killer.join();
    }
    // Keys whose value the rebuild could not read.
    std::vector<RebuildKey *> late;
    for (RebuildKey &k : keys)
        if (k.type && !fact_of(full(k)))
            late.push_back(&k);
    ASSERT_FALSE(late.empty()) << "the kill missed the rebuild's reads";

    // Another client brings a daemon up again, as a session would.
    settle(key("elsewhere/k"));
    ASSERT_TRUE(wait_until([&] { return resyncs() > resyncs_before; }, 60000))
        << "no resynchronization after the restart";
    EXPECT_EQ(mismatches(), "");
    EXPECT_EQ(mirror_fact_count(), with_value);

    // Later changes reach every key, those read late included.
    std::vector<RebuildKey *> changed = late;
    for (size_t i = 0; i < keys.size(); i += 97)
        changed.push_back(&keys[i]);
    for (RebuildKey *k : changed) {
        if (!k->type)
            k->type = "int", k->value = "-1";
        else if (std::string(k->type) == "int")
            k->value = std::to_string(std::stoi(k->value) + key_count);
        else if (std::string(k->type) == "bool")
            k->value = k->value == "true" ? "false" : "true";
        else
            k->value += "-later";
        set_key(full(*k), k->type, k->value);
    }
    EXPECT_TRUE(wait_until([&] {
        for (const RebuildKey *k : changed)
            if (value_of(full(*k)) != as_fact_text(k->value, k->type))
                return false;
        return true;
    }));
    EXPECT_EQ(mismatches(), "");
}

// A key given to set_gconf_observer while the daemon dies under its read.
struct PendingCase {
    const char *name;
    int observes;           // set_gconf_observer calls, the first one under the dying daemon
    int early_unobserves;   // unset_gconf_observer calls before the daemon is back
    bool rebuilt;           // a "NewSession" before the daemon is back
    bool observed;          // still observed afterwards: its fact once the daemon is back
};

const PendingCase pending_cases[] = {
    {"read when the daemon is back", 1, 0, false, true},
    {"observed twice, unobserved once", 2, 1, false, true},
    {"unobserved before the daemon is back", 1, 1, false, false},
    {"mirror rebuilt before the daemon is back", 1, 0, true, false},
};

TEST_F(ResyncTest, KeyUnreadWhileTheDaemonDiesIsReadWhenItIsBack)
{
    load(nullptr);
    announce();
    int index = 0;
    for (const PendingCase &c : pending_cases) {
        SCOPED_TRACE(c.name);
        std::string k = key("k" + std::to_string(index++));
        set_key(k, "int", "1");
        guint32 pid = daemon_pid();
        ASSERT_NE(pid, 0u);
        size_t resyncs_before = resyncs();

        std::thread killer = kill_under_next_read(pid);
        EXPECT_EQ(set_observer(k.c_str()), TRUE);
        killer.join();
        EXPECT_EQ(value_of(k), "(no fact)");
        for (int i = 1; i < c.observes; ++i)
            EXPECT_EQ(set_observer(k.c_str()), TRUE);
        for (int i = 0; i < c.early_unobserves; ++i)
            EXPECT_EQ(unset_observer(k.c_str()), TRUE);
        if (c.rebuilt)
            announce();

        // Another client brings a daemon up, if the mirror's own calls did not.
        settle(key("elsewhere/k"));
        if (!c.rebuilt) {
            ASSERT_TRUE(wait_until([&] { return resyncs() > resyncs_before; }))
                << "no resynchronization after the restart";
            EXPECT_EQ(logs.back().text, std::string(resync_prefix) + (c.observed ? "1" : "0") + " keys.");
        }
        EXPECT_EQ(value_of(k), c.observed ? "1" : "(no fact)");

        // Later changes are mirrored while it is observed, and only then.
        set_key(k, "int", "2");
        if (c.observed) {
            EXPECT_TRUE(wait_until([&] { return value_of(k) == "2"; })) << value_of(k);
        }
        settle(key("elsewhere/k"));
        EXPECT_EQ(value_of(k), c.observed ? "2" : "(no fact)");
        EXPECT_EQ(unset_observer(k.c_str()), c.observed ? TRUE : FALSE);
        EXPECT_EQ(value_of(k), "(no fact)");
    }
}

// A key observed across daemon restarts: its value at first, and what is
// done to it while the daemon is down.
struct RestartKey {
    const char *name;
    const char *type, *value;             // null type: no value
    const char *down_type, *down_value;   // null type: left alone; "unset": unset
};

const RestartKey restart_keys[] = {
    {"int", "int", "1", nullptr, nullptr},
    {"string", "string", "s", nullptr, nullptr},
    {"bool", "bool", "true", nullptr, nullptr},
    {"float", "float", "0.5", nullptr, nullptr},
    {"list", "list:int", "[1,2]", nullptr, nullptr},   // a fact with the key only
    {"unset", nullptr, nullptr, nullptr, nullptr},
    {"same", "int", "4", "int", "4"},
    {"changed", "int", "1", "int", "2"},
    {"removed", "int", "1", "unset", nullptr},
    {"added", nullptr, nullptr, "string", "new"},
};

TEST_F(ResyncTest, RestartWritesOnlyFactsThatDiffer)
{
    int index = 0;
    for (const FaultCase &fault : fault_cases) {
        SCOPED_TRACE(fault.name);
        std::string dir = "case" + std::to_string(index++) + "/";
        auto path = [&](const RestartKey &k) { return key(dir + k.name); };
        load(nullptr);
        announce();
        for (const RestartKey &k : restart_keys) {
            if (k.type)
                set_key(path(k), k.type, k.value);
            ASSERT_EQ(set_observer(path(k).c_str()), TRUE);
        }
        const std::string resynced = std::string(resync_prefix) + std::to_string(std::size(restart_keys)) +
                                     " keys.";

        // Nothing changed: nothing is written.
        {
            FactEvents events;
            size_t resyncs_before = resyncs();
            inject(fault.fault);
            settle(key("elsewhere/k"));   // a client brings a daemon up
            ASSERT_TRUE(wait_until([&] { return resyncs() > resyncs_before; }));
            EXPECT_EQ(events.seen, std::vector<std::string>{});
            EXPECT_EQ(logs.back().text, resynced);
        }

        // Changed while the daemon was down: those facts only, once each.
        {
            FactEvents events;
            size_t resyncs_before = resyncs();
            inject(fault.fault);
            std::vector<std::string> expected;
            for (const RestartKey &k : restart_keys) {
                if (!k.down_type)
                    continue;
                if (std::string(k.down_type) == "unset") {
                    unset_key(path(k));
                    expected.push_back("removed " + path(k));
                } else {
                    set_key(path(k), k.down_type, k.down_value);
                    if (!k.type)
                        expected.push_back("inserted " + path(k));
                    if (!k.value || std::string(k.value) != k.down_value)
                        expected.push_back("changed " + path(k) + " value");
                }
            }
            ASSERT_TRUE(wait_until([&] { return resyncs() > resyncs_before; }));
            std::sort(expected.begin(), expected.end());
            std::vector<std::string> seen = events.seen;
            std::sort(seen.begin(), seen.end());
            EXPECT_EQ(seen, expected);
            EXPECT_EQ(logs.back().text, resynced);
        }
        EXPECT_EQ(value_of(key(dir + "same")), "4");
        EXPECT_EQ(value_of(key(dir + "changed")), "2");
        EXPECT_EQ(value_of(key(dir + "removed")), "(no fact)");
        EXPECT_EQ(value_of(key(dir + "added")), "\"new\"");
        EXPECT_EQ(value_of(key(dir + "float")), "0.500000");
        EXPECT_EQ(value_of(key(dir + "list")), "(none)");

        // Still mirroring.
        set_key(key(dir + "int"), "int", "5");
        EXPECT_TRUE(wait_until([&] { return value_of(key(dir + "int")) == "5"; }));
        unload();
    }
}

} // namespace
