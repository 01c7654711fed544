#include "request_check.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace kvlaunch {

namespace {

// Variables read while the process starts (the dynamic loader's, the C
// library's) or while the application, its display connection, the GL
// driver, the QML engine or the fonts are set up: a prepared process has
// read them already, so they must be the same.
constexpr const char *fixed_names[] = {
    "DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "XDG_CURRENT_DESKTOP",
    "DESKTOP_SESSION", "XDG_SESSION_TYPE", "XDG_SESSION_DESKTOP", "WAYLAND_DISPLAY", "LANG", "LANGUAGE",
    "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "RESOURCE_NAME", "GLIBC_TUNABLES"};
constexpr const char *fixed_prefixes[] = {"LD_", "MALLOC_", "QT_", "QSG_", "QML_", "QML2_", "QV4_", "LC_", "LIBGL_", "MESA_",
                                          "GALLIUM_", "LP_", "__GLX_", "__EGL_", "EGL_", "FONTCONFIG_", "FC_"};

// Options that the application takes out of the command line when it is
// constructed (after an optional second leading dash, before any "=").
constexpr const char *application_options[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowtitle", "title", "qwindowicon", "icon", "reverse", "session", "testability", "display",
    "name", "visual", "ncols", "cmap", "im", "inputstyle", "fn", "font", "bg", "background", "fg",
    "foreground", "btn", "button", "style", "stylesheet", "widgetcount", "dialogs", "nograb", "dograb",
    "sync", "qmljsdebugger"};

bool fixed_at_construction(const std::string &name)
{
    for (const char *fixed : fixed_names)
        if (name == fixed)
            return true;
    for (const char *prefix : fixed_prefixes)
        if (name.compare(0, std::strlen(prefix), prefix) == 0)
            return true;
    return false;
}

// The construction-time variables of an environment, by name.
std::map<std::string, std::string> fixed_variables(const std::vector<std::string> &entries)
{
    std::map<std::string, std::string> fixed;
    for (const std::string &entry : entries) {
        const size_t equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        std::string name = entry.substr(0, equals);
        // The first of two same-named entries is the one a program sees.
        if (fixed_at_construction(name) && !fixed.count(name))
            fixed.emplace(std::move(name), entry.substr(equals + 1));
    }
    return fixed;
}

std::string application_option(const std::string &arg)
{
    if (arg.size() < 2 || arg[0] != '-')
        return {};
    std::string name = arg.substr(arg[1] == '-' ? 2 : 1);
    name = name.substr(0, name.find('='));
    const bool known = std::any_of(std::begin(application_options), std::end(application_options),
                                   [&](const char *option) { return name == option; });
    return known ? arg.substr(0, arg.find('=')) : std::string();
}

} // namespace

std::string cannot_honour(const Request &request, char *const *prepared_env)
{
    for (size_t i = 1; i < request.argv.size(); ++i) {
        const std::string option = application_option(request.argv[i]);
        if (!option.empty())
            return "the option " + option + " acts when the application is constructed";
    }

    const auto wanted = fixed_variables(request.env);
    std::vector<std::string> prepared_entries;
    for (char *const *entry = prepared_env; *entry; ++entry)
        prepared_entries.emplace_back(*entry);
    const auto prepared = fixed_variables(prepared_entries);
    if (wanted != prepared) {
        // Name the first variable that differs.
        auto w = wanted.begin();
        auto p = prepared.begin();
        while (w != wanted.end() && p != prepared.end() && *w == *p)
            ++w, ++p;
        const std::string name = w == wanted.end() ? p->first
                                 : p == prepared.end() ? w->first
                                                       : std::min(w->first, p->first);
        return "its " + name + " differs from the prepared process's";
    }
    return {};
}

} // namespace kvlaunch
