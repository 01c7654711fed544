/*
 * Reads the test switches from the environment on every call, so a change of the variables takes
 * effect at once.
 */
#include "test_hooks.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kvcache {

bool test_mode()
{
    const char *value = std::getenv("KVDECLARATIVECACHE_TEST");
    // Only the exact text 1 turns test mode on; values such as true or yes leave it off.
    return value && std::string_view(value) == "1";
}

Fault fault()
{
    static constexpr std::array<std::pair<std::string_view, Fault>, 4> names{{
        {"no-application", Fault::no_application},
        {"no-view", Fault::no_view},
        {"view-throws", Fault::view_throws},
        {"show-throws", Fault::show_throws},
    }};
    const char *value = std::getenv("KVDECLARATIVECACHE_FAULT");
    if (!value)
        return Fault::none;
    for (const auto &[name, which] : names)
        if (name == value)
            return which;
    // A value that is set but unknown, an empty one included, gives a warning and then acts as
    // unset.
    std::fprintf(stderr, "kvdeclarativecache: unknown fault \"%s\" ignored\n", value);
    return Fault::none;
}

void trace(std::string_view what)
{
    if (test_mode())
        std::fprintf(stderr, "kvdeclarativecache: %.*s\n", int(what.size()), what.data());
}

} // namespace kvcache
