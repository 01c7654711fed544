// Runs a libdbus connection on the default GLib main context: its sockets and
// timeouts become GLib sources and queued messages are dispatched from an idle.
#pragma once

#include <dbus/dbus.h>

void attach_to_main_loop(DBusConnection *connection);
