#include "gconf_sides.h"

#include "without_gconf.h"
#include "zeb/fact.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

constexpr const char *fact_name = "com.harvo.policy.gconf";
constexpr int change_timeout_s = 120;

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

// Iterates the main context until `done`; a slow tick lets the time cap be
// checked when nothing arrives.
void wait_for(const bool &done, const std::string &phase)
{
    guint tick = g_timeout_add(100, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
    gint64 deadline = g_get_monotonic_time() + gint64(change_timeout_s) * 1000000;
    while (!done) {
        if (g_get_monotonic_time() > deadline)
            fail(phase + ": the changes did not all arrive within " + std::to_string(change_timeout_s) + " s");
        check_time_cap(phase);
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
}

// The writing process, started and connected, waiting for the word.
class Writer {
public:
    Writer(const char *self, int round, int step, int keys)
    {
        std::string round_text = std::to_string(round), step_text = std::to_string(step),
                    keys_text = std::to_string(keys);
        char *argv[] = {const_cast<char *>(self), const_cast<char *>("--write"), round_text.data(),
                        step_text.data(), keys_text.data(), nullptr};
        GError *error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                      &input_, &output_, nullptr, &error))
            fail(std::string("cannot start the writer: ") + error->message);
        char ready[6] = {};
        if (read(output_, ready, sizeof ready) != sizeof ready || std::memcmp(ready, "ready\n", 6) != 0)
            fail("the writer did not start");
    }
    ~Writer() { wait(); }
    void go()
    {
        if (write(input_, "go\n", 3) != 3)
            fail("the writer went away");
        close(input_);
        input_ = -1;
    }
    void wait()
    {
        if (pid_ <= 0)
            return;
        int status = 0;
        waitpid(pid_, &status, 0);
        g_spawn_close_pid(pid_);
        pid_ = 0;
        if (input_ >= 0)
            close(input_);
        close(output_);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            fail("the writer failed");
    }

private:
    GPid pid_ = 0;
    int input_ = -1, output_ = -1;
};

} // namespace

int write_keys(int round, int step, int keys, bool wait_for_word)
{
    GConfClient *client = gconf_client_get_default();
    if (wait_for_word) {
        gconf_client_get_int(client, key_name(0).c_str(), nullptr);   // connects
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
        char word[8];
        if (!std::fgets(word, sizeof word, stdin))
            return 1;
    }
    for (int i = 0; i < keys; i += step)
        gconf_client_set_int(client, key_name(i).c_str(), round, nullptr);
    gconf_client_suggest_sync(client, nullptr);
    g_object_unref(client);
    return 0;
}

int changed_keys(int keys, int changes)
{
    int step = std::max(1, keys / changes);
    return (keys + step - 1) / step;
}

Cost change_phase(Side &side, const char *self, int keys, int changes, bool backlog)
{
    static int round = 1000;
    ++round;
    int count = changed_keys(keys, changes);
    bool done = false;
    side.expect(round, &done, count);
    Writer writer(self, round, std::max(1, keys / changes), keys);
    Stopwatch clock;
    writer.go();
    if (backlog) {
        writer.wait();
        clock.restart();
    }
    wait_for(done, std::string(backlog ? "a drained backlog" : "live changes") + " at " + std::to_string(keys) +
                       " keys");
    Cost cost = clock.elapsed();
    side.stop_expecting();
    return cost;
}

PluginSide::PluginSide(const char *path)
{
    unsetenv("TALLYLOG_FLAGS");   // traces off, as on a device
    std::string error;
    plugin_ = LoadedPlugin::load(path, zeb_plugin_new("gconf"), error);
    if (!plugin_)
        fail(error);
    set_ = plugin_->key_method("set_gconf_observer");
    unset_ = plugin_->key_method("unset_gconf_observer");
    DBusMessage *message = dbus_message_new_signal("/com/harvo/policy", "com.harvo.policy", "NewSession");
    const char *address = "unix:path=/tmp/session-bus";
    dbus_message_append_args(message, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
    plugin_->deliver(nullptr, message);
    dbus_message_unref(message);
    for (int i = 0; i < max_keys; ++i)
        keys_.push_back(key_name(i));
}

void PluginSide::observe(int keys)
{
    for (int i = 0; i < keys; ++i)
        set_(keys_[i].data());
}

void PluginSide::unobserve(const std::vector<int> &order)
{
    for (int i : order)
        unset_(keys_[i].data());
}

void PluginSide::expect(int round, bool *done, int changes)
{
    watch_ = {round, 0, changes, done};
    zeb_fact_store_set_watch(zeb_get_fact_store(), [](ZebFactEvent event, ZebFact *fact, const char *field,
                                                      void *data) {
        auto *w = static_cast<Watch *>(data);
        if (event != ZEB_FACT_CHANGED || std::strcmp(field, "value") != 0)
            return;
        GValue *value = zeb_fact_get(fact, "value");
        if (G_VALUE_HOLDS_INT(value) && g_value_get_int(value) == w->round && ++w->seen == w->wanted)
            *w->done = true;
    }, &watch_);
}

void PluginSide::stop_expecting()
{
    zeb_fact_store_set_watch(zeb_get_fact_store(), nullptr, nullptr);
}

void PluginSide::check_observed(int keys)
{
    guint facts = g_slist_length(zeb_fact_store_get_facts_by_name(zeb_get_fact_store(), fact_name));
    if (int(facts) != keys)
        fail("the mirror holds " + std::to_string(facts) + " facts for " + std::to_string(keys) + " keys");
}

double PluginSide::walk_floor_us()
{
    std::vector<void *> facts;
    for (GSList *link = zeb_fact_store_get_facts_by_name(zeb_get_fact_store(), fact_name); link; link = link->next)
        facts.push_back(link->data);
    std::shuffle(facts.begin(), facts.end(), std::mt19937(facts.size()));
    return bare_walk_us(fact_name, facts);
}

void PluginSide::check_unobserved()
{
    check_observed(0);
}

BareSide::BareSide() : client_(gconf_client_get_default()), observed_in_dir_(max_keys / keys_per_dir)
{
    for (int i = 0; i < max_keys; ++i) {
        keys_.push_back(key_name(i));
        dirs_.push_back(dir_name(i));
    }
    ids_.resize(max_keys);
}

BareSide::~BareSide()
{
    g_object_unref(client_);
}

void BareSide::observe(int keys)
{
    for (int i = 0; i < keys; ++i) {
        if (GConfEntry *entry = gconf_client_get_entry(client_, keys_[i].c_str(), nullptr, TRUE, nullptr))
            gconf_entry_unref(entry);
        if (observed_in_dir_[i / keys_per_dir]++ == 0)
            gconf_client_add_dir(client_, dirs_[i].c_str(), GCONF_CLIENT_PRELOAD_NONE, nullptr);
        ids_[i] = gconf_client_notify_add(client_, keys_[i].c_str(), changed, this, nullptr, nullptr);
    }
}

void BareSide::unobserve(const std::vector<int> &order)
{
    for (int i : order) {
        gconf_client_notify_remove(client_, ids_[i]);
        if (--observed_in_dir_[i / keys_per_dir] == 0)
            gconf_client_remove_dir(client_, dirs_[i].c_str(), nullptr);
    }
}

void BareSide::expect(int round, bool *done, int changes)
{
    round_ = round;
    seen_ = 0;
    wanted_ = changes;
    done_ = done;
}

void BareSide::stop_expecting()
{
    done_ = nullptr;
}

void BareSide::changed(GConfClient *, guint, GConfEntry *entry, gpointer data)
{
    auto *self = static_cast<BareSide *>(data);
    GConfValue *value = gconf_entry_get_value(entry);
    if (self->done_ && value && value->type == GCONF_VALUE_INT && gconf_value_get_int(value) == self->round_ &&
        ++self->seen_ == self->wanted_)
        *self->done_ = true;
}
