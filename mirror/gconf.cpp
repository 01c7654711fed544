// The plug-in frame: the tables the policy framework host reads, init and
// exit, the session-bus announcement that (re)builds the mirror, and the two
// methods other plug-ins call.
#include "daemon-watch.h"
#include "gconf-internal.h"

#include <cstring>

#define EXPORT __attribute__((visibility("default")))

namespace {

zeb_plugin_t *plugin;
mirror_context *context;
int trace_flag;

trace_flag_entry trace_flags[] = {
    {"gconf", "GConf", &trace_flag},
    {nullptr, nullptr, nullptr},
};
trace_module_record trace_module = {"gconf", trace_flags, 2};

#define TRACE(...) __trace_printf(trace_flag, "gconf", __LINE__, __func__, __VA_ARGS__)

void plugin_init(zeb_plugin_t *handle)
{
    int failed = trace_init();
    if (failed == 0)
        failed = trace_add_module(nullptr, &trace_module);
    if (failed != 0)
        g_log(nullptr, G_LOG_LEVEL_WARNING, "Failed to initialize GConf plugin debugging.");
    plugin = handle;
}

void plugin_exit(zeb_plugin_t *)
{
    if (context) {
        deinit_gconf(context);
        context = nullptr;
    }
    release_daemon_bus();
    plugin = nullptr;
}

void observe_configured_keys()
{
    if (!plugin) {
        zeb_log(LOG_FAILURE, "GConf: Zeb plugin was NULL!");
        return;
    }
    const char *keys = zeb_plugin_get_param(plugin, "keys");
    if (!keys || !context)
        return;
    gchar **pieces = g_strsplit(keys, ";", 0);
    for (gchar **piece = pieces; *piece; ++piece)
        observe(context, *piece);
    g_strfreev(pieces);
}

DBusHandlerResult session_bus_notification(DBusConnection *, DBusMessage *message, void *)
{
    DBusError error;
    dbus_error_init(&error);
    const char *address = nullptr;
    if (!dbus_message_get_args(message, &error, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID)) {
        if (dbus_error_is_set(&error)) {
            zeb_log(LOG_FAILURE, "Failed to parse session bus notification: %s.", error.message);
            dbus_error_free(&error);
        } else {
            zeb_log(LOG_FAILURE, "Failed to parse session bus notification.");
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    if (std::strcmp(address, "<failure>") == 0) {
        zeb_log(LOG_STATUS, "GConf: got session bus failure notification, requesting a restart");
        zeb_restart(0);
    }

    bool rebuilding = context != nullptr;
    if (rebuilding)
        deinit_gconf(context);
    context = init_gconf(trace_flag);
    observe_configured_keys();
    if (!context)
        zeb_log(LOG_FAILURE, "GConf: failed to initialize with session bus.");
    else if (rebuilding)
        zeb_log(LOG_STATUS, "GConf: reinitialized with new session bus.");
    else
        zeb_log(LOG_STATUS, "GConf: initialized with session bus.");
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// TRUE also for a key GConf could not be reached for: it is observed all the
// same (mirrored once the daemon is back) and, like any observed key, stays
// so until a matching unset_gconf_observer, so the caller's count holds.
gboolean set_gconf_observer(gchar *key)
{
    TRACE("> set_gconf_observer\n");
    if (!context || !key)
        return FALSE;
    return observe(context, key);
}

gboolean unset_gconf_observer(gchar *key)
{
    if (!context || !key)
        return FALSE;
    return unobserve(context, key);
}

} // namespace

extern "C" {

EXPORT zeb_plugin_descriptor zeb_plugin_desc = {
    "gconf", "0.0.1", "Device session team <session@harvo.example>", 0,
    plugin_init, plugin_exit, {},
};

EXPORT zeb_dbus_signal zeb_plugin_dbus_signals[] = {
    {nullptr, "com.harvo.policy", "NewSession", nullptr, session_bus_notification, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Filled at load time, before the host can look the table up.
EXPORT zeb_method_export gconf_plugin_exports[3];

} // extern "C"

namespace {

__attribute__((constructor)) void fill_exports()
{
    gconf_plugin_exports[0] = {"unset_gconf_observer", "gboolean(gchar *key)",
                               reinterpret_cast<void *>(unset_gconf_observer), nullptr};
    gconf_plugin_exports[1] = {"set_gconf_observer", "gboolean(gchar *key)",
                               reinterpret_cast<void *>(set_gconf_observer), nullptr};
}

} // namespace
