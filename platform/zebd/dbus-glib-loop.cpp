/*
 * Runs a libdbus connection on the default GLib main context. Each DBusWatch gets a WatchSource
 * and each DBusTimeout a TimeoutSource. libdbus owns these through the watch or timeout data and
 * frees them with the free function registered there. The add, remove and toggle callbacks install
 * or remove the matching GLib fd or timeout source. Queued messages are drained whenever a watch
 * fires, and also from a one-shot idle scheduled when libdbus reports that data remains.
 */
#include "dbus-glib-loop.h"

#include <glib-unix.h>
#include <glib.h>

namespace {

gboolean dispatch_queued(gpointer data)
{
    auto *connection = static_cast<DBusConnection *>(data);
    // Drains every queued message, then removes the idle, so each scheduling runs it once.
    while (dbus_connection_dispatch(connection) == DBUS_DISPATCH_DATA_REMAINS) {
    }
    return G_SOURCE_REMOVE;
}

void schedule_dispatch(DBusConnection *connection)
{
    // The idle holds its own connection reference, which the destroy notify drops once the idle is
    // gone.
    g_idle_add_full(G_PRIORITY_DEFAULT, dispatch_queued, dbus_connection_ref(connection),
                    [](gpointer data) { dbus_connection_unref(static_cast<DBusConnection *>(data)); });
}

struct WatchSource {
    DBusConnection *connection;
    DBusWatch *watch;
    // Zero means no GLib source is installed.
    guint source = 0;
};

gboolean watch_ready(gint, GIOCondition condition, gpointer data)
{
    auto *ws = static_cast<WatchSource *>(data);
    unsigned flags = 0;
    if (condition & G_IO_IN)
        flags |= DBUS_WATCH_READABLE;
    if (condition & G_IO_OUT)
        flags |= DBUS_WATCH_WRITABLE;
    if (condition & G_IO_HUP)
        flags |= DBUS_WATCH_HANGUP;
    if (condition & G_IO_ERR)
        flags |= DBUS_WATCH_ERROR;
    // The extra reference keeps the connection valid through handling and the dispatch that
    // follows. Messages read here are dispatched at once rather than waiting for an idle.
    DBusConnection *connection = dbus_connection_ref(ws->connection);
    dbus_watch_handle(ws->watch, flags);
    dispatch_queued(connection);
    dbus_connection_unref(connection);
    return G_SOURCE_CONTINUE;
}

void start_watch(WatchSource *ws)
{
    // Does nothing when a source already exists or the watch is disabled, so it can be called
    // again safely.
    if (ws->source || !dbus_watch_get_enabled(ws->watch))
        return;
    unsigned flags = dbus_watch_get_flags(ws->watch);
    // Hang-up and error are watched whatever flags the watch asks for.
    int condition = G_IO_HUP | G_IO_ERR;
    if (flags & DBUS_WATCH_READABLE)
        condition |= G_IO_IN;
    if (flags & DBUS_WATCH_WRITABLE)
        condition |= G_IO_OUT;
    ws->source = g_unix_fd_add(dbus_watch_get_unix_fd(ws->watch), GIOCondition(condition),
                               watch_ready, ws);
}

void stop_watch(WatchSource *ws)
{
    if (ws->source)
        g_source_remove(ws->source);
    ws->source = 0;
}

dbus_bool_t add_watch(DBusWatch *watch, void *data)
{
    auto *ws = new WatchSource{static_cast<DBusConnection *>(data), watch};
    // From here libdbus owns the WatchSource; the free function removes its GLib source before
    // deleting it.
    dbus_watch_set_data(watch, ws, [](void *p) {
        auto *owned = static_cast<WatchSource *>(p);
        stop_watch(owned);
        delete owned;
    });
    start_watch(ws);
    return TRUE;
}

void remove_watch(DBusWatch *watch, void *)
{
    // Removes only the GLib source; the WatchSource lives on until libdbus frees the watch's data.
    if (auto *ws = static_cast<WatchSource *>(dbus_watch_get_data(watch)))
        stop_watch(ws);
}

void toggle_watch(DBusWatch *watch, void *)
{
    auto *ws = static_cast<WatchSource *>(dbus_watch_get_data(watch));
    if (!ws)
        return;
    // Stopping then starting re-reads the enabled state and flags, so a disabled watch is left
    // with no source.
    stop_watch(ws);
    start_watch(ws);
}

struct TimeoutSource {
    DBusTimeout *timeout;
    guint source = 0;
};

void start_timeout(TimeoutSource *ts)
{
    if (ts->source || !dbus_timeout_get_enabled(ts->timeout))
        return;
    // The interval is in milliseconds, as g_timeout_add expects. Returning continue fires the
    // source again each interval until it is stopped.
    ts->source = g_timeout_add(dbus_timeout_get_interval(ts->timeout), [](gpointer data) {
        dbus_timeout_handle(static_cast<TimeoutSource *>(data)->timeout);
        return gboolean(G_SOURCE_CONTINUE);
    }, ts);
}

void stop_timeout(TimeoutSource *ts)
{
    if (ts->source)
        g_source_remove(ts->source);
    ts->source = 0;
}

dbus_bool_t add_timeout(DBusTimeout *timeout, void *)
{
    auto *ts = new TimeoutSource{timeout};
    dbus_timeout_set_data(timeout, ts, [](void *p) {
        auto *owned = static_cast<TimeoutSource *>(p);
        stop_timeout(owned);
        delete owned;
    });
    start_timeout(ts);
    return TRUE;
}

void remove_timeout(DBusTimeout *timeout, void *)
{
    if (auto *ts = static_cast<TimeoutSource *>(dbus_timeout_get_data(timeout)))
        stop_timeout(ts);
}

void toggle_timeout(DBusTimeout *timeout, void *)
{
    auto *ts = static_cast<TimeoutSource *>(dbus_timeout_get_data(timeout));
    if (!ts)
        return;
    stop_timeout(ts);
    start_timeout(ts);
}

} // namespace

void attach_to_main_loop(DBusConnection *connection)
{
    // The connection is passed as the watch callbacks' user data so add_watch can store it; the
    // timeout callbacks need none.
    dbus_connection_set_watch_functions(connection, add_watch, remove_watch, toggle_watch,
                                        connection, nullptr);
    dbus_connection_set_timeout_functions(connection, add_timeout, remove_timeout, toggle_timeout,
                                          nullptr, nullptr);
    dbus_connection_set_dispatch_status_function(
        connection,
        [](DBusConnection *c, DBusDispatchStatus status, void *) {
            if (status == DBUS_DISPATCH_DATA_REMAINS)
                schedule_dispatch(c);
        },
        nullptr, nullptr);
    // Messages queued before the status function was set produce no callback, so the status is
    // checked once here.
    if (dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_DATA_REMAINS)
        schedule_dispatch(connection);
}
