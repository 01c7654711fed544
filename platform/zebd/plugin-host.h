// Loading policy plug-ins and reaching what they export: the host program and
// in-process tests share this.
#pragma once

#include "zeb/tables.h"

#include <memory>
#include <string>

class LoadedPlugin {
public:
    // Loads the shared object, reads its tables by symbol name and calls its
    // init function with `handle` (taken over). Null with `error` set on failure.
    static std::unique_ptr<LoadedPlugin> load(const std::string &path, zeb_plugin_t *handle,
                                              std::string &error);
    // Calls the exit function; the library stays mapped, since the GObject
    // types it registered cannot be unloaded.
    ~LoadedPlugin();

    const char *name() const { return descriptor_->name; }
    zeb_plugin_t *handle() const { return handle_; }
    const zeb_dbus_signal *signals() const { return signals_; }

    // Hands a signal message to every handler whose entry matches it.
    void deliver(DBusConnection *connection, DBusMessage *message) const;
    // A method of signature "gboolean(gchar *key)"; null when there is none.
    using KeyMethod = int (*)(char *key);
    KeyMethod key_method(const char *method) const;

private:
    LoadedPlugin() = default;
    zeb_plugin_t *handle_ = nullptr;
    const zeb_plugin_descriptor *descriptor_ = nullptr;
    const zeb_dbus_signal *signals_ = nullptr;
    const zeb_method_export *exports_ = nullptr;
};
