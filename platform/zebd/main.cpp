// zebd: the policy daemon stand-in. Loads the plug-ins named in its
// configuration, hands them the session-bus signals they ask for, lets a
// caller run their methods over D-Bus, and prints every fact change.
//
// Usage: zebd CONFIG
//
// CONFIG is a key file with one group per plug-in: "path" names the shared
// object, every other key is a plug-in parameter:
//   [gconf]
//   path=/usr/lib/zeb/libzeb_gconf.so
//   keys=/apps/x/a;/apps/x/b
//
// D-Bus (session bus): name "com.harvo.zebd", object "/com/harvo/zebd",
// interface "com.harvo.zebd.Host":
//   Call(s plugin, s method, s key) -> b      runs a "gboolean(gchar *key)" method
//   Facts(s name) -> as                       the facts of that name, one string each
#include "cli-args.h"
#include "dbus-glib-loop.h"
#include "fact-text.h"
#include "plugin-host.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr const char *bus_name = "com.harvo.zebd";
constexpr const char *object_path = "/com/harvo/zebd";
constexpr const char *host_interface = "com.harvo.zebd.Host";

constexpr const char *program = "zebd";

// Kept in load order. main pops from the back, so plug-ins are destroyed last loaded first. filter
// and call_method walk this list.
std::vector<std::unique_ptr<LoadedPlugin>> plugins;

void print_help()
{
    std::fputs("Usage: zebd CONFIG\n"
               "Stand-in of the policy daemon: load the plug-ins that CONFIG names, deliver\n"
               "the session-bus signals they ask for, run their methods for callers on the\n"
               "session bus, and print every change of the fact store.\n"
               "\n"
               "  -h, --help  show this help and exit\n"
               "\n"
               "CONFIG is a key file with one group per plug-in: \"path\" names the shared\n"
               "object, every other key is a parameter of the plug-in:\n"
               "  [gconf]\n"
               "  path=/usr/lib/<triplet>/zeb/plugins/libzeb_gconf.so\n"
               "  keys=/apps/x/a;/apps/x/b\n"
               "\n"
               "zebd needs a session bus: run it inside one, e.g. dbus-run-session -- zebd CONFIG.\n"
               "There it owns \"com.harvo.zebd\", object \"/com/harvo/zebd\", interface\n"
               "\"com.harvo.zebd.Host\":\n"
               "  Call(s plugin, s method, s key) -> b  runs a \"gboolean(gchar *key)\" method\n"
               "  Facts(s name) -> as                   the facts of that name, one string each\n"
               "TALLYLOG_FLAGS=all (or a \",\"-separated list of flag names) switches traces on.\n"
               "SIGINT or SIGTERM stops it: the plug-ins' exit functions run, last loaded first.\n",
               stdout);
    // Exits with status 0 right after printing, before any configuration is read.
    std::exit(0);
}

void print_line(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Flushes each line so output appears at once even when stdout is a pipe.
    std::fflush(stdout);
}

void log_line(int level, const char *line, void *)
{
    // Index 0 catches levels outside 1 to 4, so level 7 prints as "log debug: ...".
    static const char *const names[] = {"debug", "error", "warning", "info", "debug"};
    print_line(std::string("log ") + names[level >= 1 && level <= 4 ? level : 0] + ": " + line);
}

void fact_event(ZebFactEvent event, ZebFact *fact, const char *, void *)
{
    // Indexed by the ZebFactEvent value: inserted 0, changed 1, removed 2.
    static const char *const names[] = {"inserted", "changed", "removed"};
    // The fact is described after the change. On removal it is still alive, because the store
    // notifies before dropping its reference.
    print_line(std::string("fact ") + names[event] + ": " + describe_fact(fact));
}

DBusMessage *call_method(DBusMessage *message)
{
    const char *plugin_name = nullptr, *method = nullptr, *key = nullptr;
    DBusError error;
    dbus_error_init(&error);
    // Bad arguments get an InvalidArgs error that carries libdbus's message.
    if (!dbus_message_get_args(message, &error, DBUS_TYPE_STRING, &plugin_name, DBUS_TYPE_STRING,
                               &method, DBUS_TYPE_STRING, &key, DBUS_TYPE_INVALID)) {
        DBusMessage *reply = dbus_message_new_error(message, DBUS_ERROR_INVALID_ARGS, error.message);
        dbus_error_free(&error);
        return reply;
    }
    // The first plug-in whose name matches answers the call. If none matches, the error lists the
    // loaded names.
    for (const auto &plugin : plugins) {
        if (std::strcmp(plugin->name(), plugin_name) != 0)
            continue;
        LoadedPlugin::KeyMethod function = plugin->key_method(method);
        if (!function)
            return dbus_message_new_error_printf(message, DBUS_ERROR_UNKNOWN_METHOD,
                                                 "no method %s of signature gboolean(gchar *key) in plug-in %s",
                                                 method, plugin_name);
        // The key is cast to non-const for the gchar * parameter, and any nonzero gboolean becomes
        // TRUE.
        dbus_bool_t result = function(const_cast<char *>(key)) ? TRUE : FALSE;
        print_line(std::string("call ") + plugin_name + "." + method + "(\"" + key + "\") = " +
                   (result ? "TRUE" : "FALSE"));
        DBusMessage *reply = dbus_message_new_method_return(message);
        dbus_message_append_args(reply, DBUS_TYPE_BOOLEAN, &result, DBUS_TYPE_INVALID);
        return reply;
    }
    std::string loaded;
    for (const auto &plugin : plugins)
        loaded += std::string(loaded.empty() ? "" : ", ") + plugin->name();
    return dbus_message_new_error_printf(message, DBUS_ERROR_UNKNOWN_OBJECT, "no such plug-in %s (loaded: %s)",
                                         plugin_name, loaded.empty() ? "none" : loaded.c_str());
}

DBusMessage *list_facts(DBusMessage *message)
{
    const char *name = nullptr;
    // A null error is passed, so the reply carries a fixed message instead of libdbus's.
    if (!dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID))
        return dbus_message_new_error(message, DBUS_ERROR_INVALID_ARGS, "Facts takes a fact name");
    std::vector<std::string> facts = describe_facts(zeb_get_fact_store(), name);
    DBusMessage *reply = dbus_message_new_method_return(message);
    DBusMessageIter args, array;
    dbus_message_iter_init_append(reply, &args);
    // Each c_str stays valid while it is appended because facts outlives the loop. A name with no
    // facts yields an empty array.
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &array);
    for (const std::string &fact : facts) {
        const char *data = fact.c_str();
        dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &data);
    }
    dbus_message_iter_close_container(&args, &array);
    return reply;
}

DBusHandlerResult filter(DBusConnection *connection, DBusMessage *message, void *)
{
    // Every signal goes to every plug-in, and not-yet-handled leaves it for any other filter.
    if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_SIGNAL) {
        for (const auto &plugin : plugins)
            plugin->deliver(connection, message);
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    // Method calls to other objects or interfaces are left to libdbus.
    if (!dbus_message_has_path(message, object_path) ||
        !dbus_message_has_interface(message, host_interface))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    DBusMessage *reply = nullptr;
    if (dbus_message_is_method_call(message, host_interface, "Call"))
        reply = call_method(message);
    else if (dbus_message_is_method_call(message, host_interface, "Facts"))
        reply = list_facts(message);
    else
        reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, "no such method");
    // When no reply message was made, nothing is sent, but the call still counts as handled.
    if (reply) {
        dbus_connection_send(connection, reply, nullptr);
        dbus_message_unref(reply);
    }
    return DBUS_HANDLER_RESULT_HANDLED;
}

std::string match_rule(const zeb_dbus_signal &entry)
{
    // Null fields add no condition. Example: interface "org.example.I" and member "Changed" give
    // "type='signal',interface='org.example.I',member='Changed'".
    std::string rule = "type='signal'";
    if (entry.sender)
        rule += std::string(",sender='") + entry.sender + "'";
    if (entry.interface)
        rule += std::string(",interface='") + entry.interface + "'";
    if (entry.member)
        rule += std::string(",member='") + entry.member + "'";
    if (entry.path)
        rule += std::string(",path='") + entry.path + "'";
    return rule;
}

bool load_plugins(const char *config_path)
{
    GKeyFile *config = g_key_file_new();
    GError *error = nullptr;
    if (!g_key_file_load_from_file(config, config_path, G_KEY_FILE_NONE, &error)) {
        std::fprintf(stderr, "zebd: %s: %s\n", config_path, error->message);
        g_error_free(error);
        g_key_file_free(config);
        return false;
    }
    bool ok = true;
    gchar **groups = g_key_file_get_groups(config, nullptr);
    // Stops at the first group that fails. Plug-ins loaded before it stay in plugins and are
    // destroyed by main's cleanup.
    for (gchar **group = groups; ok && *group; ++group) {
        gchar *path = g_key_file_get_string(config, *group, "path", nullptr);
        if (!path) {
            std::fprintf(stderr, "zebd: plug-in [%s] has no path\n", *group);
            ok = false;
            break;
        }
        // The config group name becomes the handle's name.
        zeb_plugin_t *handle = zeb_plugin_new(*group);
        gchar **keys = g_key_file_get_keys(config, *group, nullptr, nullptr);
        // Every key except path becomes a parameter. The raw value is used without unescaping or
        // list splitting, so "a;b" stays one string.
        for (gchar **key = keys; *key; ++key) {
            if (std::strcmp(*key, "path") == 0)
                continue;
            gchar *value = g_key_file_get_value(config, *group, *key, nullptr);
            zeb_plugin_set_param(handle, *key, value);
            g_free(value);
        }
        g_strfreev(keys);
        std::string failure;
        auto plugin = LoadedPlugin::load(path, handle, failure);
        if (plugin) {
            print_line(std::string("loaded plug-in ") + plugin->name() + " from " + path);
            plugins.push_back(std::move(plugin));
        } else {
            std::fprintf(stderr, "zebd: cannot load %s: %s\n", path, failure.c_str());
            ok = false;
        }
        g_free(path);
    }
    g_strfreev(groups);
    g_key_file_free(config);
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    const char *config = nullptr;
    for (int i = 1; i < argc; ++i) {
        // Help is checked before the same argument is treated as an operand.
        if (cli::is_help(argv[i]))
            print_help();
        cli::single_operand(program, argv[i], config);
    }
    if (!config)
        cli::fail(program, "missing CONFIG");
    // Handlers and the fact watch are installed before any plug-in is loaded.
    zeb_set_log_handler(log_line, nullptr);
    zeb_set_restart_handler([](int how, void *) { print_line("restart requested (" + std::to_string(how) + ")"); },
                            nullptr);
    zeb_fact_store_set_watch(zeb_get_fact_store(), fact_event, nullptr);

    DBusError error;
    dbus_error_init(&error);
    // A private connection, which main closes and unrefs at the end.
    DBusConnection *bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!bus) {
        // Without an address libdbus tries to start a bus of its own and tells
        // about that instead, which says nothing about what is missing.
        const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (!address || !*address)
            std::fprintf(stderr, "zebd: no session bus (DBUS_SESSION_BUS_ADDRESS is not set); run it inside "
                                 "one, e.g. dbus-run-session -- zebd CONFIG\n");
        else
            std::fprintf(stderr, "zebd: cannot reach the session bus: %s\n", error.message);
        dbus_error_free(&error);
        return 1;
    }
    // With FALSE, losing the bus no longer makes libdbus exit the process.
    dbus_connection_set_exit_on_disconnect(bus, FALSE);

    int status = 0;
    if (!load_plugins(config)) {
        status = 1;
    } else {
        for (const auto &plugin : plugins) {
            // A table ends at the first entry with a null handler, and a null table adds nothing.
            // Match errors are not collected.
            for (const zeb_dbus_signal *entry = plugin->signals(); entry && entry->handler; ++entry)
                dbus_bus_add_match(bus, match_rule(*entry).c_str(), nullptr);
        }
        dbus_connection_add_filter(bus, filter, nullptr, nullptr);
        // DO_NOT_QUEUE makes the request fail at once when another connection owns the name. An
        // unset error is reported as "taken".
        if (dbus_bus_request_name(bus, bus_name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            std::fprintf(stderr, "zebd: cannot own %s: %s\n", bus_name,
                         dbus_error_is_set(&error) ? error.message : "taken");
            dbus_error_free(&error);
            status = 1;
        } else {
            // Messages received during setup stay queued until here, when the dispatch-status
            // check schedules them.
            attach_to_main_loop(bus);
            GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
            // SIGTERM and SIGINT both end the loop. Each source removes itself after its first
            // delivery.
            auto quit = [](gpointer data) {
                g_main_loop_quit(static_cast<GMainLoop *>(data));
                return gboolean(G_SOURCE_REMOVE);
            };
            g_unix_signal_add(SIGTERM, quit, loop);
            g_unix_signal_add(SIGINT, quit, loop);
            print_line("zebd: ready");
            g_main_loop_run(loop);
            g_main_loop_unref(loop);
            // The filter is removed before plug-ins are destroyed, so no signal reaches a plug-in
            // after its exit function.
            dbus_connection_remove_filter(bus, filter, nullptr);
        }
    }
    while (!plugins.empty())
        plugins.pop_back();   // exit functions, last loaded first
    // The watcher is cleared only after the plug-ins are gone, so facts changed or removed during
    // their exit functions are still printed.
    zeb_fact_store_set_watch(zeb_get_fact_store(), nullptr, nullptr);
    // A private connection must be closed before its last reference is dropped.
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    print_line("zebd: stopped");
    return status;
}
