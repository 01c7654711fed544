/*
 * Hosts thermal plug-ins for the daemon and its tests. Plugin loads a shared object and runs its
 * module_init and module_fini, and the exported C functions at the end are what the plug-in calls
 * back into. Registrations go into one process-wide list that the host reads through
 * registered_objects. An optional observer hears of each change, and a settable answer lets a test
 * make registration fail. read_temperature gets a reading through the object's callback and maps
 * it to a level with pick_level.
 */
#include "kydo-daemon.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

namespace kydo {
namespace {

LogSink log_sink = [](int priority, const std::string &text) {
    std::printf("kydo [%s] %s\n", priority_name(priority), text.c_str());
    std::fflush(stdout);
};
RegistrationObserver registration_observer;
std::vector<thermal_object *> registered;
int registration_result = 0;

void notify(const char *what, thermal_object *object)
{
    if (registration_observer)
        registration_observer(std::string(what) + " " + object->conf->name, object);
}

} // namespace

const char *priority_name(int priority)
{
    static const char *const names[] = {"emerg", "alert", "crit", "error", "warning", "notice", "info", "debug"};
    return priority >= 0 && priority < 8 ? names[priority] : "unknown";
}

void set_log_sink(LogSink sink) { log_sink = std::move(sink); }
const std::vector<thermal_object *> &registered_objects() { return registered; }
void set_registration_observer(RegistrationObserver observer) { registration_observer = std::move(observer); }
void set_registration_result(int result) { registration_result = result; }

Plugin::Plugin(const std::string &path)
{
    // RTLD_NOW resolves every symbol at load time, so a plug-in that needs a daemon function the
    // executable does not export fails here with a message instead of at its first call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_)
        error_ = dlerror();
}

Plugin::~Plugin()
{
    if (handle_)
        dlclose(handle_);
}

void *Plugin::symbol(const char *name) const
{
    return handle_ ? dlsym(handle_, name) : nullptr;
}

void Plugin::init()
{
    if (auto init = reinterpret_cast<void (*)()>(symbol("module_init")))
        init();
}

void Plugin::fini()
{
    if (auto fini = reinterpret_cast<void (*)()>(symbol("module_fini")))
        fini();
}

int pick_level(const thermal_object_config &config, int temperature)
{
    // With level 0 starting at 20, a reading of 15 returns 0 without entering the loop.
    if (temperature < config.levels[0].lower_bound)
        return 0;
    // Scanning from the hottest level down makes the first match the hotter of two overlapping
    // levels: with level 1 at 40..60 and level 2 at 55..80, a reading of 58 gives 2.
    for (int i = THERMAL_LEVEL_COUNT - 1; i >= 0; --i) {
        const thermal_level &l = config.levels[i];
        if (temperature >= l.lower_bound && temperature <= l.upper_bound)
            return i;
    }
    return THERMAL_LEVEL_COUNT - 1;
}

Reading read_temperature(const thermal_object &object)
{
    Reading reading;
    auto store = [](void *context, int32_t temperature) {
        static_cast<Reading *>(context)->temperature = temperature;
    };
    // The callback captures nothing, so it converts to a plain function pointer, and the reading
    // travels as the context pointer. Only a return of 1 counts as success, and only then is the
    // stored temperature mapped to a level.
    reading.ok = object.conf->request_temperature(&reading, store) == 1;
    if (reading.ok)
        reading.level = pick_level(*object.conf, reading.temperature);
    return reading;
}

} // namespace kydo

// The daemon's functions that plug-ins resolve from the loading process.

extern "C" int kydo_log_txt(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    char *text = nullptr;
    int length = vasprintf(&text, format, args);
    va_end(args);
    if (length < 0)
        return -1;
    // vasprintf allocates the formatted text; when it fails, nothing is logged and -1 is returned.
    kydo::log_sink(level, text);
    std::free(text);
    return 0;
}

extern "C" int kydo_register_thermal_object(thermal_object *object)
{
    // The object stays in the list even when registration_result is set to a failure.
    kydo::registered.push_back(object);
    kydo::notify("register", object);
    return kydo::registration_result;
}

extern "C" int kydo_unregister_thermal_object(thermal_object *object)
{
    auto &objects = kydo::registered;
    // Only the first match is removed, and the observer is told even when the object was never
    // registered.
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        if (*it == object) {
            objects.erase(it);
            break;
        }
    }
    kydo::notify("unregister", object);
    return 0;
}
