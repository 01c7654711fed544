// The tables the host reads from a plug-in by symbol name: the descriptor
// "zeb_plugin_desc", the signal table "zeb_plugin_dbus_signals" and the method
// table "<name>_plugin_exports". Every field is pointer-sized.
#pragma once

#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>

#include "zeb/plugin.h"

extern "C" {

typedef void (*zeb_plugin_entry)(zeb_plugin_t *plugin);
typedef DBusHandlerResult (*zeb_signal_handler)(DBusConnection *connection, DBusMessage *message,
                                                void *user_data);

struct zeb_plugin_descriptor {
    const char *name;
    const char *version;
    const char *author;
    alignas(void *) int32_t reserved_value;
    zeb_plugin_entry init;
    zeb_plugin_entry exit;
    void *reserved[9];
};
static_assert(sizeof(zeb_plugin_descriptor) == 15 * sizeof(void *));
static_assert(offsetof(zeb_plugin_descriptor, init) == 4 * sizeof(void *));

// Entries end with an all-zero one.
struct zeb_dbus_signal {
    const char *sender;
    const char *interface;
    const char *member;
    const char *path;
    zeb_signal_handler handler;
    void *user_data;
};
static_assert(sizeof(zeb_dbus_signal) == 6 * sizeof(void *));

// Entries end with an all-zero one.
struct zeb_method_export {
    const char *name;
    const char *signature;
    void *function;
    void *reserved;
};
static_assert(sizeof(zeb_method_export) == 4 * sizeof(void *));

} // extern "C"
