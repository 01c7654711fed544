#include "gconf-internal.h"

#include "daemon-watch.h"
#include "key-facts.h"
#include "listened-dirs.h"

#include <string>
#include <vector>

int internal_trace_flag;

namespace {

void free_observer(key_observer *observer)
{
    g_free(observer->key);
    g_free(observer);
}

// A name for a mirrored field type or a GConf value type, as a log line shows it.
const char *type_phrase(GType type)
{
    if (type == G_TYPE_STRING)
        return "a string";
    if (type == G_TYPE_INT)
        return "an integer";
    return type == G_TYPE_DOUBLE ? "a number" : "another type";
}

const char *type_phrase(GConfValueType type)
{
    switch (type) {
    case GCONF_VALUE_STRING: return "a string";
    case GCONF_VALUE_INT: return "an integer";
    case GCONF_VALUE_FLOAT: return "a number";
    case GCONF_VALUE_BOOL: return "a boolean";
    case GCONF_VALUE_LIST: return "a list";
    case GCONF_VALUE_PAIR: return "a pair";
    case GCONF_VALUE_SCHEMA: return "a schema";
    default: return "not a valid value";
    }
}

key_observer *observer_of(mirror_context *context, const gchar *key)
{
    return static_cast<key_observer *>(g_hash_table_lookup(context->observer_by_key, key));
}

// The key's entry, or null when GConf gives none. `unreachable` tells a
// daemon GConf could not reach (killed, going away, a bus error) from a key
// GConf simply has nothing for.
GConfEntry *read_entry(mirror_context *context, const gchar *key, bool &unreachable)
{
    GError *error = nullptr;
    GConfEntry *entry = gconf_client_get_entry(context->client, key, nullptr, TRUE, &error);
    unreachable = !entry && error && error->domain == GCONF_ERROR &&
                  (error->code == GCONF_ERROR_NO_SERVER || error->code == GCONF_ERROR_IN_SHUTDOWN);
    if (error)
        g_error_free(error);
    return entry;
}

bool holds_string(const GValue *current, const gchar *text)
{
    return current && G_VALUE_HOLDS_STRING(current) && g_strcmp0(g_value_get_string(current), text) == 0;
}

// Whether the key's fact (null: none) already shows what update_fact would
// make of `value` (null: unset), so that writing it would change nothing.
bool fact_shows(ZebFact *fact, const GConfValue *value)
{
    if (!fact || !value)
        return !fact && !value;
    const GValue *current = zeb_fact_get(fact, "value");
    switch (value->type) {
    case GCONF_VALUE_STRING:
        return holds_string(current, gconf_value_get_string(value));
    case GCONF_VALUE_INT:
        return current && G_VALUE_HOLDS_INT(current) && g_value_get_int(current) == gconf_value_get_int(value);
    case GCONF_VALUE_FLOAT:
        return current && G_VALUE_HOLDS_DOUBLE(current) &&
               g_value_get_double(current) == gconf_value_get_float(value);
    case GCONF_VALUE_BOOL:
        return holds_string(current, gconf_value_get_bool(value) ? "on" : "off");
    default:
        return !current;   // not mirrored: a fact with the key only
    }
}

} // namespace

mirror_context *init_gconf(int trace_flag)
{
    auto *context = static_cast<mirror_context *>(g_malloc0(sizeof(mirror_context)));
    internal_trace_flag = trace_flag;
    if (!context)
        return nullptr;

    context->client = gconf_client_get_default();
    context->fact_store = zeb_get_fact_store();
    if (!context->client || !context->fact_store) {
        if (context->client)
            g_object_unref(context->client);
        g_free(context);
        INTERNAL_TRACE("Error initializing the GConf plugin\n\n");
        return nullptr;
    }
    context->directories = new ListenedDirs;
    context->observer_by_key = g_hash_table_new(g_str_hash, g_str_equal);
    context->facts = new KeyFacts(context->fact_store, mirror_fact_name);
    context->watch = start_daemon_watch(context);
    return context;
}

void deinit_gconf(mirror_context *context)
{
    if (!context)
        return;
    stop_daemon_watch(context->watch);
    context->watch = nullptr;
    for (GList *link = context->observers; link; link = link->next) {
        auto *observer = static_cast<key_observer *>(link->data);
        gconf_client_notify_remove(context->client, observer->notify_id);
        free_observer(observer);
    }
    g_hash_table_remove_all(context->observer_by_key);

    // Every fact of the mirror's name goes, whoever made it.
    context->facts->remove_all();
    g_list_free(context->observers);
    context->observers = nullptr;

    for (const std::string &dir : context->directories->listed())
        gconf_client_remove_dir(context->client, dir.c_str(), nullptr);
    delete context->directories;

    g_hash_table_unref(context->observer_by_key);
    delete context->facts;
    g_object_unref(context->client);
    g_free(context);
}

gboolean observe(mirror_context *context, const gchar *key)
{
    if (!context || !key)
        return FALSE;
    // GConf asserts (and so aborts the host) on some malformed keys before it
    // checks them, so every key is vetted here first. A refused key is a failed
    // observe like any key GConf gives no entry for: nothing is logged, but the
    // trace names it (escaped: it may hold any bytes) and says why.
    gchar *why = nullptr;
    if (!gconf_valid_key(key, &why)) {
        gchar *shown = g_strescape(key, nullptr);
        INTERNAL_TRACE("Refused key '%s': %s\n\n", shown, why ? why : "not a valid key");
        g_free(shown);
        g_free(why);
        return FALSE;
    }

    key_observer *known = observer_of(context, key);
    if (known) {
        ++known->refcount;
        return TRUE;
    }

    bool unreachable = false;
    GConfEntry *entry = read_entry(context, key, unreachable);
    if (!entry && !unreachable)
        return FALSE;
    if (entry) {
        update_fact(context, entry);
        gconf_entry_unref(entry);
    } else {
        // Not forgotten: observed like any other key, without a fact until
        // the resync with the daemon that comes next reads it.
        INTERNAL_TRACE("GConf not reachable, reading '%s' when it is back\n\n", key);
    }

    auto *observer = g_new0(key_observer, 1);
    observer->key = g_strdup(key);
    observer->refcount = 1;
    observer->pending = !entry;
    observer->sequence = context->next_sequence++;
    context->observers = g_list_prepend(context->observers, observer);
    observer->link = context->observers;
    g_hash_table_insert(context->observer_by_key, observer->key, observer);

    context->directories->add_observer(observer->key, observer->sequence);
    recalculate_directories(context);

    observer->notify_id = gconf_client_notify_add(context->client, key, gconf_key_changed, context,
                                                  nullptr, nullptr);
    INTERNAL_TRACE("Requested notify for key '%s (id %u)'\n\n", key, observer->notify_id);
    return TRUE;
}

gboolean unobserve(mirror_context *context, const gchar *key)
{
    if (!context || !key)
        return FALSE;
    key_observer *observer = observer_of(context, key);
    if (!observer)
        return FALSE;
    if (--observer->refcount > 0)
        return TRUE;

    gconf_client_notify_remove(context->client, observer->notify_id);
    context->observers = g_list_delete_link(context->observers, observer->link);
    g_hash_table_remove(context->observer_by_key, observer->key);

    if (ZebFact *fact = find_key_fact(context, observer->key))
        remove_mirror_fact(context, fact);

    context->directories->remove_observer(observer->key, observer->sequence);
    recalculate_directories(context);
    free_observer(observer);
    return TRUE;
}

void gconf_key_changed(GConfClient *, guint, GConfEntry *entry, gpointer user_data)
{
    auto *context = static_cast<mirror_context *>(user_data);
    const gchar *key = entry ? gconf_entry_get_key(entry) : nullptr;
    key_observer *observer = key ? observer_of(context, key) : nullptr;
    if (observer) {
        observer->pending = false;   // the entry brings the value
        update_fact(context, entry);
    }
}

void recalculate_directories(mirror_context *context)
{
    ListenedDirs::Changes changes = context->directories->take_changes();
    for (const std::string &dir : changes.added) {
        gconf_client_add_dir(context->client, dir.c_str(), GCONF_CLIENT_PRELOAD_NONE, nullptr);
        INTERNAL_TRACE("Add dir '%s' to be listened\n", dir.c_str());
    }
    for (const std::string &dir : changes.removed) {
        gconf_client_remove_dir(context->client, dir.c_str(), nullptr);
        INTERNAL_TRACE("Remove dir '%s' from being listened\n", dir.c_str());
    }
}

ZebFact *find_key_fact(mirror_context *context, const gchar *key)
{
    return context->facts->find(key);
}

void remove_mirror_fact(mirror_context *context, ZebFact *fact)
{
    context->facts->remove(fact);
}

gboolean update_fact(mirror_context *context, GConfEntry *entry)
{
    const gchar *key = gconf_entry_get_key(entry);
    GConfValue *value = gconf_entry_get_value(entry);

    ZebFact *fact = find_key_fact(context, key);
    if (!fact) {
        INTERNAL_TRACE("creating a new fact\n\n");
        fact = context->facts->create(key);
    }

    if (!value) {
        INTERNAL_TRACE("value was unset\n\n");
        remove_mirror_fact(context, fact);
        return TRUE;
    }

    // The field type is fixed by the first value mirrored into the fact.
    GValue *current = zeb_fact_get(fact, "value");
    auto accepts = [current](GType type) { return !current || G_VALUE_TYPE(current) == type; };
    GValue *mirrored = nullptr;
    switch (value->type) {
    case GCONF_VALUE_STRING:
        INTERNAL_TRACE("string value\n\n");
        if (accepts(G_TYPE_STRING))
            mirrored = zeb_value_from_string(gconf_value_get_string(value));
        break;
    case GCONF_VALUE_INT:
        INTERNAL_TRACE("int value\n\n");
        if (accepts(G_TYPE_INT))
            mirrored = zeb_value_from_int(gconf_value_get_int(value));
        break;
    case GCONF_VALUE_FLOAT:
        INTERNAL_TRACE("float value\n\n");
        if (accepts(G_TYPE_DOUBLE)) {
            mirrored = static_cast<GValue *>(g_malloc0(sizeof(GValue)));
            g_value_init(mirrored, G_TYPE_DOUBLE);
            g_value_set_double(mirrored, gconf_value_get_float(value));
        }
        break;
    case GCONF_VALUE_BOOL:
        INTERNAL_TRACE("boolean value\n\n");
        if (accepts(G_TYPE_STRING))
            mirrored = zeb_value_from_string(gconf_value_get_bool(value) ? "on" : "off");
        break;
    default:
        INTERNAL_TRACE("not a proper value: ''\n\n");
        break;
    }

    if (mirrored) {
        zeb_fact_set(fact, "value", mirrored);
    } else {
        INTERNAL_TRACE("Error setting GConf value at '%s' to FS\n\n", key);
        // The fact now shows a value the key no longer has: say so where the
        // host's log is read, not only in the trace.
        if (current)
            zeb_log(LOG_FAILURE, "GConf: '%s' is now %s, not mirrored into its fact, which holds %s: "
                    "the fact keeps its old value.",
                    key, type_phrase(value->type), type_phrase(G_VALUE_TYPE(current)));
    }

    INTERNAL_TRACE("Returning TRUE from update_fact\n\n");
    return TRUE;
}

guint resynchronize(mirror_context *context)
{
    // Removing and adding again is what makes the client register with the
    // new daemon; all go before any comes back, as on a fresh start.
    std::vector<std::string> dirs = context->directories->listed();
    for (const std::string &dir : dirs)
        gconf_client_remove_dir(context->client, dir.c_str(), nullptr);
    for (const std::string &dir : dirs)
        gconf_client_add_dir(context->client, dir.c_str(), GCONF_CLIENT_PRELOAD_NONE, nullptr);
    gconf_client_clear_cache(context->client);

    // The keys are copied first: the host may react to a fact change by
    // having keys unobserved while we walk them.
    std::vector<std::string> keys;
    for (GList *link = g_list_last(context->observers); link; link = link->prev)
        keys.emplace_back(static_cast<key_observer *>(link->data)->key);
    guint read = 0;
    for (const std::string &key : keys) {
        key_observer *observer = observer_of(context, key.c_str());
        if (!observer)
            continue;
        bool unreachable = false;
        GConfEntry *entry = read_entry(context, key.c_str(), unreachable);
        if (!entry) {
            if (unreachable)
                observer->pending = true;   // gone again: the next daemon reads it
            continue;
        }
        observer->pending = false;   // now: the host may drop the observer on a fact change
        // A restart changes no value by itself: rewriting equal facts would
        // make the host's rules run again for nothing.
        if (!fact_shows(find_key_fact(context, key.c_str()), gconf_entry_get_value(entry)))
            update_fact(context, entry);
        gconf_entry_unref(entry);
        ++read;
    }
    return read;
}

bool has_pending_keys(mirror_context *context)
{
    for (GList *link = context->observers; link; link = link->next)
        if (static_cast<key_observer *>(link->data)->pending)
            return true;
    return false;
}
