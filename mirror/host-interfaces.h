// What the plug-in hands the policy framework host and the trace library, and
// what it relies on from them. The host reads the three tables by symbol name;
// every field is pointer-sized so that the layout is the same on the device's
// 32-bit ARM and on a 64-bit build machine.
#pragma once

#include <dbus/dbus.h>
#include <glib-object.h>

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct zeb_plugin zeb_plugin_t;
typedef struct _ZebFact ZebFact;
typedef struct _ZebFactStore ZebFactStore;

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
static_assert(offsetof(zeb_plugin_descriptor, reserved) == 6 * sizeof(void *));

struct zeb_dbus_signal {
    const char *sender;
    const char *interface;
    const char *member;
    const char *path;
    zeb_signal_handler handler;
    void *user_data;
};
static_assert(sizeof(zeb_dbus_signal) == 6 * sizeof(void *));
static_assert(offsetof(zeb_dbus_signal, handler) == 4 * sizeof(void *));

struct zeb_method_export {
    const char *name;
    const char *signature;
    void *function;
    void *reserved;
};
static_assert(sizeof(zeb_method_export) == 4 * sizeof(void *));

// Host operations (libzebplugin, libzebfact).
const char *zeb_plugin_get_param(zeb_plugin_t *plugin, const char *name);
void zeb_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void zeb_restart(int how);
ZebFactStore *zeb_get_fact_store(void);
GSList *zeb_fact_store_get_facts_by_name(ZebFactStore *store, const char *name);
int zeb_fact_store_insert(ZebFactStore *store, ZebFact *fact);
int zeb_fact_store_remove(ZebFactStore *store, ZebFact *fact);
ZebFact *zeb_fact_new(const char *name);
GValue *zeb_fact_get(ZebFact *fact, const char *field);
int zeb_fact_set(ZebFact *fact, const char *field, GValue *value);
GValue *zeb_value_from_string(const char *text);
GValue *zeb_value_from_int(int number);

// Trace library (libtallylog).
struct trace_flag_entry {
    const char *name;
    const char *description;
    int *flag;
};

struct trace_module_record {
    const char *name;
    trace_flag_entry *flags;
    long count;   // flag-table entries, the ending all-null one included
};

int trace_init(void);
int trace_add_module(void *reserved, trace_module_record *module);
int __trace_printf(int flag, const char *file, int line, const char *function,
                   const char *format, ...) __attribute__((format(printf, 5, 6)));

} // extern "C"

enum { LOG_FAILURE = 1, LOG_STATUS = 3 };
