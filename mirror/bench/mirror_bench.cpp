// Benchmark of the mirror against a bare GConf client on the same GConf
// daemon, in one run, alternating the two and taking medians:
//   (a) observing N keys spread over N/10 directories, against a bare client
//       making the same get-entry, add-dir and notify calls;
//   (b) unobserving them all, against the bare client removing its
//       notifications and directories;
//   (c) changes of observed keys written by another process: the time until
//       every changed key's fact holds its final value, against a bare client
//       that only receives the changes; also the receiving side's CPU time.
// Runs inside scripts/sandbox --gconf (see scripts/bench-mirror).
//
// Usage: mirror_bench PLUGIN [--runs R] [--changes C]
//        mirror_bench --write ROUND STEP KEYS   (the writing process)
#include "listened-dirs.h"
#include "plugin-host.h"
#include "zeb/fact.h"

#include <gconf/gconf-client.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int keys_per_dir = 10;
constexpr int max_keys = 10000;

std::string key_name(int index)
{
    char name[64];
    std::snprintf(name, sizeof name, "/bench/d%04d/k%02d", index / keys_per_dir, index % keys_per_dir);
    return name;
}

std::string dir_name(int index)
{
    char name[64];
    std::snprintf(name, sizeof name, "/bench/d%04d", index / keys_per_dir);
    return name;
}

double now()
{
    return g_get_monotonic_time() / 1e6;
}

double cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Sets every STEP-th key of the first KEYS to ROUND, from its own process.
int write_keys(int round, int step, int keys)
{
    GConfClient *client = gconf_client_get_default();
    for (int i = 0; i < keys; i += step)
        gconf_client_set_int(client, key_name(i).c_str(), round, nullptr);
    gconf_client_suggest_sync(client, nullptr);
    g_object_unref(client);
    return 0;
}

bool iterate_until(const bool &done, double timeout)
{
    double deadline = now() + timeout;
    while (!done) {
        if (now() > deadline)
            return false;
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// The mirror, loaded as the host loads it.
class PluginSide {
public:
    explicit PluginSide(const char *path)
    {
        std::string error;
        plugin_ = LoadedPlugin::load(path, zeb_plugin_new("gconf"), error);
        if (!plugin_) {
            std::fprintf(stderr, "mirror_bench: %s\n", error.c_str());
            std::exit(1);
        }
        set_ = plugin_->key_method("set_gconf_observer");
        unset_ = plugin_->key_method("unset_gconf_observer");
        DBusMessage *message = dbus_message_new_signal("/com/harvo/policy", "com.harvo.policy", "NewSession");
        const char *address = "unix:path=/tmp/session-bus";
        dbus_message_append_args(message, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
        plugin_->deliver(nullptr, message);
        dbus_message_unref(message);
    }
    void observe(int keys)
    {
        for (int i = 0; i < keys; ++i)
            set_(const_cast<char *>(key_name(i).c_str()));
    }
    void unobserve(int keys)
    {
        for (int i = 0; i < keys; ++i)
            unset_(const_cast<char *>(key_name(i).c_str()));
    }
    // Counts facts reaching the round's value.
    void expect(int round, bool *done, int changes)
    {
        watch_ = {round, 0, changes, done};
        zeb_fact_store_set_watch(zeb_get_fact_store(), [](ZebFactEvent event, ZebFact *fact,
                                                          const char *field, void *data) {
            auto *w = static_cast<Watch *>(data);
            if (event != ZEB_FACT_CHANGED || std::strcmp(field, "value") != 0)
                return;
            GValue *value = zeb_fact_get(fact, "value");
            if (G_VALUE_HOLDS_INT(value) && g_value_get_int(value) == w->round && ++w->seen == w->wanted)
                *w->done = true;
        }, &watch_);
    }
    void stop_expecting() { zeb_fact_store_set_watch(zeb_get_fact_store(), nullptr, nullptr); }

private:
    struct Watch {
        int round, seen, wanted;
        bool *done;
    };
    std::unique_ptr<LoadedPlugin> plugin_;
    LoadedPlugin::KeyMethod set_ = nullptr, unset_ = nullptr;
    Watch watch_{};
};

// A bare client doing what the mirror asks GConf to do, and nothing else.
class BareSide {
public:
    BareSide() : client_(gconf_client_get_default()) {}
    ~BareSide() { g_object_unref(client_); }
    void observe(int keys)
    {
        ids_.resize(keys);
        for (int i = 0; i < keys; ++i) {
            std::string key = key_name(i);
            if (GConfEntry *entry = gconf_client_get_entry(client_, key.c_str(), nullptr, TRUE, nullptr))
                gconf_entry_unref(entry);
            if (i % keys_per_dir == 0)
                gconf_client_add_dir(client_, dir_name(i).c_str(), GCONF_CLIENT_PRELOAD_NONE, nullptr);
            ids_[i] = gconf_client_notify_add(client_, key.c_str(), changed, this, nullptr, nullptr);
        }
    }
    void unobserve(int keys)
    {
        for (int i = 0; i < keys; ++i) {
            gconf_client_notify_remove(client_, ids_[i]);
            if (i % keys_per_dir == keys_per_dir - 1 || i == keys - 1)
                gconf_client_remove_dir(client_, dir_name(i).c_str(), nullptr);
        }
    }
    void expect(int round, bool *done, int changes)
    {
        round_ = round;
        seen_ = 0;
        wanted_ = changes;
        done_ = done;
    }

private:
    static void changed(GConfClient *, guint, GConfEntry *entry, gpointer data)
    {
        auto *self = static_cast<BareSide *>(data);
        GConfValue *value = gconf_entry_get_value(entry);
        if (self->done_ && value && value->type == GCONF_VALUE_INT &&
            gconf_value_get_int(value) == self->round_ && ++self->seen_ == self->wanted_)
            *self->done_ = true;
    }
    GConfClient *client_;
    std::vector<guint> ids_;
    int round_ = 0, seen_ = 0, wanted_ = 0;
    bool *done_ = nullptr;
};

struct Timing {
    double observe, unobserve;
};

template <typename Side> Timing observe_round(Side &side, int keys)
{
    double start = now();
    side.observe(keys);
    double observed = now();
    side.unobserve(keys);
    return {observed - start, now() - observed};
}

struct ChangeTiming {
    double seconds, cpu;
};

int next_round = 1000;

template <typename Side>
ChangeTiming change_round(Side &side, const char *self, int keys, int changes)
{
    side.observe(keys);
    int round = ++next_round;
    bool done = false;
    side.expect(round, &done, changes);
    std::string round_text = std::to_string(round), step_text = std::to_string(keys / changes),
                keys_text = std::to_string(keys);
    char *argv[] = {const_cast<char *>(self), const_cast<char *>("--write"), round_text.data(),
                    step_text.data(), keys_text.data(), nullptr};
    double start = now(), cpu_start = cpu_seconds();
    GPid pid;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr)) {
        std::fprintf(stderr, "mirror_bench: cannot start the writer\n");
        std::exit(1);
    }
    if (!iterate_until(done, 120)) {
        std::fprintf(stderr, "mirror_bench: changes did not all arrive\n");
        std::exit(1);
    }
    ChangeTiming timing{now() - start, cpu_seconds() - cpu_start};
    g_spawn_close_pid(pid);
    side.unobserve(keys);
    return timing;
}

// The directory bookkeeping alone, without GConf: its cost per observer record
// must stay flat as the number of observed keys grows.
void directory_bookkeeping_table()
{
    std::printf("\ndirectory bookkeeping per observer record (create, then release all)\n");
    std::printf("%8s %16s %16s\n", "keys", "create us/key", "release us/key");
    for (int keys : {1000, 10000, 100000}) {
        ListenedDirs dirs;
        std::vector<std::string> names;
        for (int i = 0; i < keys; ++i) {
            char name[64];
            // Every seventh key sits one level up, covering its neighbours' directories.
            if (i % 7 == 0)
                std::snprintf(name, sizeof name, "/bench/a%04d/k", i / 100);
            else
                std::snprintf(name, sizeof name, "/bench/a%04d/b%02d/k", i / 100, i / 10 % 10);
            names.push_back(name);
        }
        double start = now();
        for (int i = 0; i < keys; ++i) {
            dirs.add_observer(names[i] + std::to_string(i), i);
            dirs.take_changes();
        }
        double created = now();
        for (int i = 0; i < keys; ++i) {
            dirs.remove_observer(names[i] + std::to_string(i), i);
            dirs.take_changes();
        }
        double released = now();
        std::printf("%8d %16.2f %16.2f\n", keys, (created - start) / keys * 1e6,
                    (released - created) / keys * 1e6);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--write") == 0)
        return write_keys(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    if (argc < 2) {
        std::fprintf(stderr, "usage: mirror_bench PLUGIN [--runs R] [--changes C]\n");
        return 2;
    }
    int runs = 5, changes = 2000;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--changes") == 0)
            changes = std::clamp(std::atoi(argv[i + 1]), 1, max_keys);
    }
    directory_bookkeeping_table();
    std::printf("\nseeding %d keys in %d directories...\n", max_keys, max_keys / keys_per_dir);
    std::fflush(stdout);
    write_keys(0, 1, max_keys);

    PluginSide plugin(argv[1]);
    BareSide bare;

    std::printf("\nobserve time per key, median of %d alternating runs\n", runs);
    std::printf("%8s %16s %16s %8s\n", "keys", "plug-in us/key", "bare us/key", "ratio");
    Timing at_max{};
    Timing bare_at_max{};
    for (int keys : {100, 1000, 10000}) {
        std::vector<double> p_obs, p_unobs, b_obs, b_unobs;
        for (int run = 0; run < runs; ++run) {
            Timing p = observe_round(plugin, keys);
            Timing b = observe_round(bare, keys);
            p_obs.push_back(p.observe);
            p_unobs.push_back(p.unobserve);
            b_obs.push_back(b.observe);
            b_unobs.push_back(b.unobserve);
        }
        double po = median(p_obs), bo = median(b_obs);
        std::printf("%8d %16.1f %16.1f %8.2f\n", keys, po / keys * 1e6, bo / keys * 1e6, po / bo);
        std::fflush(stdout);
        if (keys == max_keys) {
            at_max = {po, median(p_unobs)};
            bare_at_max = {bo, median(b_unobs)};
        }
    }

    std::vector<double> p_change, b_change, p_cpu, b_cpu;
    for (int run = 0; run < runs; ++run) {
        ChangeTiming p = change_round(plugin, argv[0], max_keys, changes);
        plugin.stop_expecting();
        ChangeTiming b = change_round(bare, argv[0], max_keys, changes);
        p_change.push_back(p.seconds);
        p_cpu.push_back(p.cpu);
        b_change.push_back(b.seconds);
        b_cpu.push_back(b.cpu);
    }
    double pc = median(p_change), bc = median(b_change);

    std::printf("\n(a) observe %d keys:    plug-in %.3f s, bare client %.3f s, ratio %.2f (goal <= 1.2)\n",
                max_keys, at_max.observe, bare_at_max.observe, at_max.observe / bare_at_max.observe);
    std::printf("(b) unobserve %d keys:  plug-in %.3f s, bare client %.3f s, ratio %.2f (goal <= 1.2)\n",
                max_keys, at_max.unobserve, bare_at_max.unobserve, at_max.unobserve / bare_at_max.unobserve);
    std::printf("(c) %d changes of %d observed keys: plug-in %.3f s, bare client %.3f s, ratio %.2f "
                "(goal <= 1.10)\n", changes, max_keys, pc, bc, pc / bc);
    std::printf("    receiving CPU per change: plug-in %.1f us, bare client %.1f us\n",
                median(p_cpu) / changes * 1e6, median(b_cpu) / changes * 1e6);
    return 0;
}
