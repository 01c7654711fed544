// heatgauge.so: the processor core and battery thermal objects of the device
// state daemon. The plug-in links only the C library (no C++ runtime): no
// exceptions, no RTTI, no allocation, no static constructors.

#include "heatgauge.h"
#include "sensor-file.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char core_mode_path[] = "/sys/devices/virtual/thermal/thermal_zone9/mode";
constexpr const char core_temp_path[] = "/sys/devices/virtual/thermal/thermal_zone9/temp";
constexpr const char battery_temp_path[] = "/sys/class/power_supply/battery/temp";

// Level bounds overlap on purpose: the daemon decides at a shared bound.
thermal_object_config core_thermal_config = {
    "hw_core",
    {
        {-99, 100, 60, 120},
        {99, 110, 30, 60},
        {109, 119, 5, 10},
        {119, 200, 5, 10},
    },
    kydo_hw_get_core_temperature,
};

thermal_object_config battery_thermal_config = {
    "hw_battery",
    {
        {-99, 60, 60, 120},
        {59, 65, 30, 60},
        {64, 68, 5, 10},
        {68, 99, 5, 10},
    },
    kydo_hw_get_battery_temperature,
};

thermal_object core_thermal_object = {&core_thermal_config, {0, 0}};
thermal_object battery_thermal_object = {&battery_thermal_config, {0, 0}};

bool core_registered;
bool battery_registered;

// Tenths of a degree to whole degrees, rounding half up for readings of zero and
// above. Done in 64 bits so that a reading near the top of the range stays exact.
int32_t tenths_to_degrees(int32_t raw)
{
    return static_cast<int32_t>((int64_t{raw} + 5) / 10);
}

} // namespace

EXPORT int kydo_hw_get_core_temperature(void *context, temperature_callback callback)
{
    int32_t value;
    if (!read_sensor_file(core_temp_path, &value))
        return 0;
    if (callback)
        callback(context, value); // the zone's own unit, unscaled
    return 1;
}

EXPORT int kydo_hw_get_battery_temperature(void *context, temperature_callback callback)
{
    int32_t raw;
    if (!read_sensor_file(battery_temp_path, &raw))
        return 0;
    if (callback)
        callback(context, tenths_to_degrees(raw));
    return 1;
}

EXPORT int kydo_hw_supports_core_temp(void)
{
    if (!write_sensor_file(core_mode_path, "enabled")) {
        kydo_log_txt(LOG_ERROR, "FAILED enabling thermal sensor %s", core_mode_path);
        return 0;
    }
    return kydo_hw_get_core_temperature(nullptr, nullptr);
}

EXPORT int kydo_hw_supports_battery_temp(void)
{
    return kydo_hw_get_battery_temperature(nullptr, nullptr);
}

EXPORT void module_init(void)
{
    kydo_log_txt(LOG_DEBUG, "heatgauge.so loaded");

    if (kydo_hw_supports_core_temp()) {
        kydo_register_thermal_object(&core_thermal_object);
        core_registered = true;
    } else {
        kydo_log_txt(LOG_NOTICE, "heatgauge_core: No HW support, going to sleep only mode");
    }

    if (kydo_hw_supports_battery_temp()) {
        kydo_register_thermal_object(&battery_thermal_object);
        battery_registered = true;
    } else {
        kydo_log_txt(LOG_NOTICE, "heatgauge_battery: No HW support, going to sleep only mode");
    }
}

EXPORT void module_fini(void)
{
    if (core_registered) {
        kydo_unregister_thermal_object(&core_thermal_object);
        core_registered = false;
    }
    if (battery_registered) {
        kydo_unregister_thermal_object(&battery_thermal_object);
        battery_registered = false;
    }
    kydo_log_txt(LOG_DEBUG, "heatgauge.so unloaded");
}
