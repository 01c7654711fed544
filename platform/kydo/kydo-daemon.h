// Stand-in of the device state daemon: the part that hosts thermal plug-ins.
// The daemon program and the plug-in tests both build on it; either executable
// exports kydo_log_txt and the registration functions to the plug-ins it loads.
#pragma once

#include "heatgauge.h"

#include <functional>
#include <string>
#include <vector>

namespace kydo {

// Name of a syslog priority ("debug", "notice", "error", ...).
const char *priority_name(int priority);

// Where kydo_log_txt lines go; by default "kydo [<priority>] <text>" on stdout.
using LogSink = std::function<void(int priority, const std::string &text)>;
void set_log_sink(LogSink sink);

// Objects now registered, in registration order.
const std::vector<thermal_object *> &registered_objects();

// Every registration and unregistration, as "register <name>" / "unregister <name>".
using RegistrationObserver = std::function<void(const std::string &event, thermal_object *object)>;
void set_registration_observer(RegistrationObserver observer);

// What kydo_register_thermal_object answers (0 = success), to try a failing daemon.
void set_registration_result(int result);

// A thermal plug-in loaded with dlopen; module_fini is not called implicitly.
class Plugin {
public:
    explicit Plugin(const std::string &path);
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string &error() const { return error_; }
    void *symbol(const char *name) const;
    void init();
    void fini();

private:
    void *handle_ = nullptr;
    std::string error_;
};

// The level a temperature falls in. Bounds are inclusive and adjacent levels
// overlap, so at a shared bound the hotter level wins: the daemon reacts early.
// Below level 0 counts as level 0, above the last level as the last level.
int pick_level(const thermal_object_config &config, int temperature);

struct Reading {
    bool ok = false;
    int temperature = 0;
    int level = 0;
};

// Asks the object's request function for its temperature.
Reading read_temperature(const thermal_object &object);

} // namespace kydo
