/*
 * Gives a plug-in a handle holding its name and string parameters. Log lines and restart requests
 * go through process-wide handler slots that the host sets. With no handler set, log lines go to
 * standard error and restarts are only counted.
 */
#include "zeb/plugin.h"

#include <glib.h>

#include <cstdarg>
#include <cstdio>

struct zeb_plugin {
    char *name;
    GHashTable *params;   // name -> value, both owned
};

namespace {

// Each handler is set together with its user data and read on every call; a null handler selects
// the default.
zeb_log_handler log_handler;
void *log_data;
zeb_restart_handler restart_handler;
void *restart_data;
unsigned restarts;

const char *level_name(int level)
{
    switch (level) {
    case ZEB_LOG_ERROR: return "error";
    case ZEB_LOG_WARNING: return "warning";
    case ZEB_LOG_INFO: return "info";
    // Any level outside the four known ones prints as "debug".
    default: return "debug";
    }
}

} // namespace

extern "C" {

zeb_plugin_t *zeb_plugin_new(const char *name)
{
    auto *plugin = g_new0(zeb_plugin, 1);
    plugin->name = g_strdup(name);
    // Both keys and values are g_strdup copies owned by the table.
    plugin->params = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    return plugin;
}

void zeb_plugin_free(zeb_plugin_t *plugin)
{
    if (!plugin)
        return;
    g_hash_table_unref(plugin->params);
    g_free(plugin->name);
    g_free(plugin);
}

const char *zeb_plugin_name(const zeb_plugin_t *plugin)
{
    return plugin ? plugin->name : nullptr;
}

void zeb_plugin_set_param(zeb_plugin_t *plugin, const char *name, const char *value)
{
    g_return_if_fail(plugin && name);
    // Replace frees the old key and value. A null value removes the parameter instead.
    if (value)
        g_hash_table_replace(plugin->params, g_strdup(name), g_strdup(value));
    else
        g_hash_table_remove(plugin->params, name);
}

const char *zeb_plugin_get_param(zeb_plugin_t *plugin, const char *name)
{
    if (!plugin || !name)
        return nullptr;
    return static_cast<const char *>(g_hash_table_lookup(plugin->params, name));
}

void zeb_log(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // Formatted once into a heap line that is freed after the handler returns, so a handler must
    // copy the line to keep it.
    char *line = g_strdup_vprintf(format, args);
    va_end(args);
    if (log_handler)
        log_handler(level, line, log_data);
    else
        std::fprintf(stderr, "zeb %s: %s\n", level_name(level), line);
    g_free(line);
}

void zeb_set_log_handler(zeb_log_handler handler, void *user_data)
{
    log_handler = handler;
    log_data = user_data;
}

void zeb_restart(int how)
{
    // Counted whether or not a handler is set.
    ++restarts;
    if (restart_handler)
        restart_handler(how, restart_data);
}

void zeb_set_restart_handler(zeb_restart_handler handler, void *user_data)
{
    restart_handler = handler;
    restart_data = user_data;
}

unsigned zeb_restart_requests(void)
{
    return restarts;
}

} // extern "C"
