/*
 * Drives the plug-in through the symbols it exports: the descriptor's init, the first entry of its
 * D-Bus signal table, and its method table looked up by name. start() must come first, because the
 * other calls use the handle it sets. Fact queries read the store's list under the mirror's fact
 * name directly.
 */
#include "harness.h"

#include "tests/main-loop-wait.h"
#include "zeb/fact.h"
#include "zeb/plugin.h"

#include <dbus/dbus.h>

#include <cstdlib>

extern "C" {
extern zeb_plugin_descriptor zeb_plugin_desc;
extern zeb_dbus_signal zeb_plugin_dbus_signals[];
extern zeb_method_export gconf_plugin_exports[];
}

namespace harness {

namespace {

zeb_plugin_t *handle;

using KeyMethod = gboolean (*)(gchar *key);

KeyMethod method(const char *name)
{
    // The table ends at an entry with a null name; an unknown name aborts the run instead of
    // returning null.
    for (const zeb_method_export *entry = gconf_plugin_exports; entry->name; ++entry)
        if (std::string(entry->name) == name)
            return reinterpret_cast<KeyMethod>(entry->function);
    std::abort();
}

} // namespace

void start(const char *keys)
{
    // Any critical GLib message now aborts the process.
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FATAL_MASK));
    // Discards every host log line.
    zeb_set_log_handler([](int, const char *, void *) {}, nullptr);
    handle = zeb_plugin_new("gconf");
    // The parameter is put on the handle before init runs.
    set_keys_parameter(keys);
    zeb_plugin_desc.init(handle);
}

void set_keys_parameter(const char *keys)
{
    zeb_plugin_set_param(handle, "keys", keys);
}

void announce()
{
    const char *address = "unix:path=/tmp/session-bus";
    DBusMessage *message = dbus_message_new_signal("/com/harvo/policy", "com.harvo.policy", "NewSession");
    // dbus_message_append_args takes a string argument by the address of its pointer.
    dbus_message_append_args(message, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
    // The handler is called directly with a null connection and a null user pointer.
    zeb_plugin_dbus_signals[0].handler(nullptr, message, nullptr);
    dbus_message_unref(message);
}

gboolean set_observer(const std::string &key)
{
    // The exported methods take a non-const gchar pointer.
    return method("set_gconf_observer")(const_cast<gchar *>(key.c_str()));
}

gboolean unset_observer(const std::string &key)
{
    return method("unset_gconf_observer")(const_cast<gchar *>(key.c_str()));
}

unsigned mirror_fact_count()
{
    return g_slist_length(zeb_fact_store_get_facts_by_name(zeb_get_fact_store(), "com.harvo.policy.gconf"));
}

ZebFact *fact_of(const std::string &key)
{
    for (GSList *link = zeb_fact_store_get_facts_by_name(zeb_get_fact_store(), "com.harvo.policy.gconf");
         link; link = link->next) {
        auto *fact = static_cast<ZebFact *>(link->data);
        GValue *field = zeb_fact_get(fact, "key");
        // Only a string "key" field equal to the key matches, and the first such fact in list
        // order is returned.
        if (field && G_VALUE_HOLDS_STRING(field) && key == g_value_get_string(field))
            return fact;
    }
    return nullptr;
}

bool wait_until(const std::function<bool()> &done, int timeout_ms)
{
    return run_main_loop_until(done, timeout_ms);
}

} // namespace harness
