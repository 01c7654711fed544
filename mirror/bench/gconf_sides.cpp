/*
 * Drives both benchmark sides and the writer against the GConf daemon. A Writer runs this same
 * program with --write and talks to it over pipes: one line per batch of writes, answered by
 * "done" once all of them are set. Through expect, a side is given the awaited value and a done
 * flag, and wait_for spins the main context until that side's change handler sets the flag.
 * stop_expecting must follow while the flag still exists, since the handlers write through its
 * pointer. PluginSide counts changes through the fact store's watch, and BareSide through its own
 * GConf notifications, adding each directory with its first observed key.
 */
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

} // namespace

std::string key_name(char side, int index)
{
    char name[64];
    // Ten keys share a directory: side 'p', index 1234 gives "/bench/p/d0123/k04".
    std::snprintf(name, sizeof name, "/bench/%c/d%04d/k%02d", side, index / keys_per_dir, index % keys_per_dir);
    return name;
}

std::string dir_name(char side, int index)
{
    char name[64];
    std::snprintf(name, sizeof name, "/bench/%c/d%04d", side, index / keys_per_dir);
    return name;
}

void seed_keys(int value)
{
    GConfClient *client = gconf_client_get_default();
    for (char side : {'p', 'b'})
        for (int i = 0; i < max_keys; ++i)
            gconf_client_set_int(client, key_name(side, i).c_str(), value, nullptr);
    gconf_client_suggest_sync(client, nullptr);
    g_object_unref(client);
}

int run_writer()
{
    GConfClient *client = gconf_client_get_default();
    gconf_client_get_int(client, key_name('p', 0).c_str(), nullptr);   // connects
    // Writer's constructor waits for this line, and the flush pushes it through the pipe at once.
    std::puts("ready");
    std::fflush(stdout);
    char side;
    int round, first, step, end;
    // The loop ends at end of input, which comes when the Writer closes the pipe, or at a
    // malformed line.
    while (std::scanf(" %c %d %d %d %d", &side, &round, &first, &step, &end) == 5) {
        for (int i = first; i < end; i += step)
            gconf_client_set_int(client, key_name(side, i).c_str(), round, nullptr);
        std::puts("done");
        std::fflush(stdout);
    }
    g_object_unref(client);
    return 0;
}

Writer::Writer(const char *self)
{
    char *argv[] = {const_cast<char *>(self), const_cast<char *>("--write"), nullptr};
    int input = -1, output = -1;
    GError *error = nullptr;
    // The child is left unreaped so that the destructor's waitpid can collect it; the child's
    // stdin and stdout become the two pipes.
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                  &input, &output, nullptr, &error))
        fail(std::string("cannot start the writer: ") + error->message);
    input_ = fdopen(input, "w");
    output_ = fdopen(output, "r");
    char line[16];
    // Blocks until the writer has connected to the daemon, so the connection cost stays out of
    // every timed phase.
    if (!std::fgets(line, sizeof line, output_) || std::strcmp(line, "ready\n") != 0)
        fail("the writer did not start");
}

Writer::~Writer()
{
    // Closing the writer's input ends its scanf loop, so the writer exits and waitpid below
    // returns.
    std::fclose(input_);
    std::fclose(output_);
    int status = 0;
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
}

void Writer::write(const Side &side, int round, int first, int step, int end)
{
    std::fprintf(input_, "%c %d %d %d %d\n", side.name(), round, first, step, end);
    std::fflush(input_);
}

void Writer::wait_written()
{
    char line[16];
    if (!std::fgets(line, sizeof line, output_) || std::strcmp(line, "done\n") != 0)
        fail("the writer failed");
}

// A slow tick lets the time cap be checked when nothing arrives.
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

PluginSide::PluginSide(const char *path)
{
    unsetenv("TALLYLOG_FLAGS");   // traces off, as on a device
    std::string error;
    plugin_ = LoadedPlugin::load(path, zeb_plugin_new("gconf"), error);
    if (!plugin_)
        fail(error);
    set_ = plugin_->key_method("set_gconf_observer");
    unset_ = plugin_->key_method("unset_gconf_observer");
    // Before any key is observed, the plug-in receives a NewSession signal that carries the
    // session bus address.
    DBusMessage *message = dbus_message_new_signal("/com/harvo/policy", "com.harvo.policy", "NewSession");
    const char *address = "unix:path=/tmp/session-bus";
    dbus_message_append_args(message, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
    plugin_->deliver(nullptr, message);
    dbus_message_unref(message);
    for (int i = 0; i < max_keys; ++i)
        keys_.push_back(key_name(name(), i));
}

void PluginSide::observe(int first, int end)
{
    for (int i = first; i < end; ++i)
        set_(keys_[i].data());
}

void PluginSide::unobserve(const std::vector<int> &order, size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i)
        unset_(keys_[order[i]].data());
}

void PluginSide::expect(int round, bool *done, int changes)
{
    // Resets the count for this round; the watch keeps a pointer to this member.
    watch_ = {round, 0, changes, done};
    zeb_fact_store_set_watch(zeb_get_fact_store(), [](ZebFactEvent event, ZebFact *fact, const char *field,
                                                      void *data) {
        auto *w = static_cast<Watch *>(data);
        if (event != ZEB_FACT_CHANGED || std::strcmp(field, "value") != 0)
            return;
        GValue *value = zeb_fact_get(fact, "value");
        // Only int values equal to the round are counted, and done is set exactly when the count
        // reaches wanted.
        if (G_VALUE_HOLDS_INT(value) && g_value_get_int(value) == w->round && ++w->seen == w->wanted)
            *w->done = true;
    }, &watch_);
}

void PluginSide::stop_expecting()
{
    // Clearing the watch stops later change events from writing through a done pointer that may no
    // longer exist.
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
    // A fixed seed gives the same permutation for the same size in every cycle.
    std::shuffle(facts.begin(), facts.end(), std::mt19937(facts.size()));
    return bare_walk_us(fact_name, facts);
}

BareSide::BareSide() : client_(gconf_client_get_default()), observed_in_dir_(max_keys / keys_per_dir)
{
    for (int i = 0; i < max_keys; ++i) {
        keys_.push_back(key_name(name(), i));
        dirs_.push_back(dir_name(name(), i));
    }
    ids_.resize(max_keys);
}

BareSide::~BareSide()
{
    g_object_unref(client_);
}

void BareSide::observe(int first, int end)
{
    for (int i = first; i < end; ++i) {
        // The entry is read and released at once; only the read itself is wanted, matching the
        // get-entry call the mirror makes.
        if (GConfEntry *entry = gconf_client_get_entry(client_, keys_[i].c_str(), nullptr, TRUE, nullptr))
            gconf_entry_unref(entry);
        // Only a directory's first observed key adds it; unobserve removes the directory when the
        // count returns to zero.
        if (observed_in_dir_[i / keys_per_dir]++ == 0)
            gconf_client_add_dir(client_, dirs_[i].c_str(), GCONF_CLIENT_PRELOAD_NONE, nullptr);
        ids_[i] = gconf_client_notify_add(client_, keys_[i].c_str(), changed, this, nullptr, nullptr);
    }
}

void BareSide::unobserve(const std::vector<int> &order, size_t from, size_t to)
{
    for (size_t n = from; n < to; ++n) {
        int i = order[n];
        gconf_client_notify_remove(client_, ids_[i]);
        // Keys may be removed in any order; the directory goes only with its last observed key.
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
    // A null done_ after stop_expecting drops notifications that arrive late or belong to no
    // expected round.
    if (self->done_ && value && value->type == GCONF_VALUE_INT && gconf_value_get_int(value) == self->round_ &&
        ++self->seen_ == self->wanted_)
        *self->done_ = true;
}
