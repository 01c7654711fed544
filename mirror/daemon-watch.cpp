#include "daemon-watch.h"

#include "gconf-internal.h"

#include <gio/gio.h>

namespace {

constexpr const char *daemon_name = "org.gnome.GConf";

// Our own connection to the session bus, so that its settings touch nobody
// else in the host. It outlives rebuilt contexts: a fresh connection for each
// would cost a handshake with the bus every time.
GDBusConnection *bus;

void bus_closed(GDBusConnection *closed, gboolean, GError *, gpointer)
{
    if (closed != bus)
        return;
    g_clear_object(&bus);
    // GConf's own connection cannot follow the bus to a new daemon either:
    // only a new process can, so the host is asked for one.
    zeb_log(LOG_FAILURE, "GConf: session bus lost, requesting a restart.");
    zeb_restart(0);
}

GDBusConnection *session_bus()
{
    if (bus)
        return bus;
    GError *error = nullptr;
    gchar *address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
        bus = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    if (!bus) {
        INTERNAL_TRACE("Cannot watch the configuration daemon: %s\n", error->message);
        g_error_free(error);
        return nullptr;
    }
    // The bus going away must end neither the host nor this plug-in.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_signal_connect(bus, "closed", G_CALLBACK(bus_closed), nullptr);
    return bus;
}

} // namespace

struct daemon_watch {
    mirror_context *context;
    GDBusConnection *bus;   // the connection subscribed on, one reference
    guint subscription;
    bool owner_seen;   // the first owner is the one our reads went to
};

namespace {

void owner_changed(GDBusConnection *, const gchar *, const gchar *, const gchar *, const gchar *,
                   GVariant *parameters, gpointer data)
{
    auto *watch = static_cast<daemon_watch *>(data);
    const gchar *new_owner = nullptr;
    g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
    if (!*new_owner)
        return;   // gone; what matters is who comes next
    if (!watch->owner_seen) {
        watch->owner_seen = true;
        // Our reads went to this first owner, unless some found no daemon
        // at all: those keys were waiting for it.
        if (!has_pending_keys(watch->context))
            return;
    }
    guint keys = resynchronize(watch->context);
    zeb_log(LOG_STATUS, "GConf: configuration daemon restarted, resynchronized %u keys.", keys);
}

} // namespace

daemon_watch *start_daemon_watch(mirror_context *context)
{
    GDBusConnection *connection = session_bus();
    if (!connection)
        return nullptr;
    auto *watch = g_new0(daemon_watch, 1);
    watch->context = context;
    watch->bus = G_DBUS_CONNECTION(g_object_ref(connection));
    watch->subscription = g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", daemon_name, G_DBUS_SIGNAL_FLAGS_NONE, owner_changed, watch, nullptr);
    // Asked after subscribing, so that no change falls between the two.
    GVariant *reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", daemon_name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        watch->owner_seen = owned;
        g_variant_unref(reply);
    }
    return watch;
}

void stop_daemon_watch(daemon_watch *watch)
{
    if (!watch)
        return;
    g_dbus_connection_signal_unsubscribe(watch->bus, watch->subscription);
    g_object_unref(watch->bus);
    g_free(watch);
}

void release_daemon_bus()
{
    if (!bus)
        return;
    // Closing it ourselves is no lost bus.
    g_signal_handlers_disconnect_by_func(bus, reinterpret_cast<gpointer>(bus_closed), nullptr);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_clear_object(&bus);
}
