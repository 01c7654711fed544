// Interface between the device state daemon and its thermal plug-in heatgauge.so:
// the records the daemon receives, the plug-in's exported functions and the daemon
// functions the plug-in calls. Plain C records; the daemon reads them directly.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Called by a request function with the caller's context and the temperature.
typedef void (*temperature_callback)(void *context, int32_t temperature);

// Reads a sensor; 1 when a temperature was read (callback called once), else 0.
typedef int (*temperature_request)(void *context, temperature_callback callback);

struct thermal_level {
    int32_t lower_bound;
    int32_t upper_bound;
    int32_t first_interval;
    int32_t second_interval;
};

enum { THERMAL_LEVEL_COUNT = 4 };

struct thermal_object_config {
    const char *name;
    struct thermal_level levels[THERMAL_LEVEL_COUNT];
    temperature_request request_temperature;
};

struct thermal_object {
    struct thermal_object_config *conf;
    uintptr_t daemon_words[2]; // the daemon's own; the plug-in never touches them
};

// On the 32-bit device every field is one 32-bit word; the daemon reads these
// records at these offsets.
static_assert(sizeof(struct thermal_level) == 16, "thermal_level is four words");
static_assert(sizeof(struct thermal_object_config) == 2 * sizeof(void *) + 4 * 16,
              "thermal_object_config is name, 16 words, request");
static_assert(sizeof(struct thermal_object) == 3 * sizeof(void *), "thermal_object is three words");
#if UINTPTR_MAX == 0xffffffffu
static_assert(sizeof(struct thermal_object_config) == 72, "device layout of thermal_object_config");
static_assert(sizeof(struct thermal_object) == 12, "device layout of thermal_object");
#endif

// Exported by heatgauge.so.
void module_init(void);
void module_fini(void);
int kydo_hw_get_core_temperature(void *context, temperature_callback callback);
int kydo_hw_get_battery_temperature(void *context, temperature_callback callback);
int kydo_hw_supports_core_temp(void);
int kydo_hw_supports_battery_temp(void);

// Provided by the daemon that loads the plug-in; syslog priorities as levels.
int kydo_log_txt(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
int kydo_register_thermal_object(struct thermal_object *object);
int kydo_unregister_thermal_object(struct thermal_object *object);

#ifdef __cplusplus
}
#endif
