/*
 * Loads a plug-in shared object, looks up its descriptor, D-Bus signal table and method export
 * table by symbol name, and keeps them with the plug-in handle it was given. The handle is freed
 * on every failed load and in the destructor, which also runs the descriptor's exit function after
 * load ran init. deliver and key_method only read the tables found at load time.
 */
#include "plugin-host.h"

#include <dlfcn.h>

#include <cstring>

namespace {

bool matches(const char *wanted, const char *actual)
{
    // A null `wanted` field matches anything; otherwise `actual` must be present and equal.
    return !wanted || (actual && std::strcmp(wanted, actual) == 0);
}

} // namespace

std::unique_ptr<LoadedPlugin> LoadedPlugin::load(const std::string &path, zeb_plugin_t *handle,
                                                 std::string &error)
{
    void *library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        error = dlerror();
        zeb_plugin_free(handle);
        return nullptr;
    }
    std::unique_ptr<LoadedPlugin> plugin(new LoadedPlugin);
    plugin->descriptor_ = static_cast<const zeb_plugin_descriptor *>(dlsym(library, "zeb_plugin_desc"));
    // The name is required because the export table's symbol is built from it.
    if (!plugin->descriptor_ || !plugin->descriptor_->name) {
        error = path + ": no plug-in descriptor";
        zeb_plugin_free(handle);
        return nullptr;
    }
    plugin->signals_ = static_cast<const zeb_dbus_signal *>(dlsym(library, "zeb_plugin_dbus_signals"));
    // For example, a plug-in named "foo" exports its methods as "foo_plugin_exports".
    std::string exports = std::string(plugin->descriptor_->name) + "_plugin_exports";
    plugin->exports_ = static_cast<const zeb_method_export *>(dlsym(library, exports.c_str()));
    plugin->handle_ = handle;
    if (plugin->descriptor_->init)
        plugin->descriptor_->init(handle);
    return plugin;
}

LoadedPlugin::~LoadedPlugin()
{
    if (descriptor_ && descriptor_->exit)
        descriptor_->exit(handle_);
    zeb_plugin_free(handle_);
}

void LoadedPlugin::deliver(DBusConnection *connection, DBusMessage *message) const
{
    if (!signals_ || dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL)
        return;
    // The table ends at the first entry without a handler; every matching entry is called, not
    // only the first.
    for (const zeb_dbus_signal *entry = signals_; entry->handler; ++entry) {
        if (matches(entry->interface, dbus_message_get_interface(message)) &&
            matches(entry->member, dbus_message_get_member(message)) &&
            matches(entry->path, dbus_message_get_path(message)) &&
            matches(entry->sender, dbus_message_get_sender(message)))
            entry->handler(connection, message, entry->user_data);
    }
}

LoadedPlugin::KeyMethod LoadedPlugin::key_method(const char *method) const
{
    // The export table may be absent; it ends at the first entry without a name, and only an exact
    // signature string is accepted.
    for (const zeb_method_export *entry = exports_; entry && entry->name; ++entry) {
        if (std::strcmp(entry->name, method) == 0 && entry->signature &&
            std::strcmp(entry->signature, "gboolean(gchar *key)") == 0)
            return reinterpret_cast<KeyMethod>(entry->function);
    }
    return nullptr;
}
