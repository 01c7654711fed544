// Plug-in side of the policy framework host (libzebplugin): parameters,
// logging and restart requests, plus what the host program itself uses to
// give a plug-in its handle and to route log lines and restarts.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zeb_plugin zeb_plugin_t;

// Interface used by plug-ins.
const char *zeb_plugin_get_param(zeb_plugin_t *plugin, const char *name);
void zeb_log(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void zeb_restart(int how);

enum { ZEB_LOG_ERROR = 1, ZEB_LOG_WARNING = 2, ZEB_LOG_INFO = 3, ZEB_LOG_DEBUG = 4 };

// Host side.
zeb_plugin_t *zeb_plugin_new(const char *name);
void zeb_plugin_free(zeb_plugin_t *plugin);
const char *zeb_plugin_name(const zeb_plugin_t *plugin);
void zeb_plugin_set_param(zeb_plugin_t *plugin, const char *name, const char *value);

// Where log lines and restart requests go; null restores the default
// (standard error stream "zeb <level>: line", restart counted only).
typedef void (*zeb_log_handler)(int level, const char *line, void *user_data);
void zeb_set_log_handler(zeb_log_handler handler, void *user_data);
typedef void (*zeb_restart_handler)(int how, void *user_data);
void zeb_set_restart_handler(zeb_restart_handler handler, void *user_data);
unsigned zeb_restart_requests(void);

#ifdef __cplusplus
}
#endif
