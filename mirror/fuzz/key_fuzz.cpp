// Arbitrary bytes as GConf keys, through both roads a key takes into the
// plug-in: the "set_gconf_observer" method and the "keys" parameter read at a
// "NewSession" announcement. GConf asserts on some malformed keys, and a
// failed assertion is fatal here, so any key that reaches GConf unvetted ends
// the run. A key GConf does not accept is never observed, and whatever was
// observed is released again without a trace.
//
// Input: first byte odd = the rest is the "keys" parameter; otherwise the
// rest is one key. Needs the sandbox's GConf daemon (scripts/sandbox --gconf).
#include "harness.h"

#include <gconf/gconf-client.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void through_method(const std::string &key)
{
    gboolean observed = harness::set_observer(key);
    check(!observed || gconf_valid_key(key.c_str(), nullptr));
    check(harness::unset_observer(key) == observed);
    check(harness::unset_observer(key) == FALSE);
    check(harness::mirror_fact_count() == 0);
}

void through_parameter(const std::string &keys)
{
    harness::set_keys_parameter(keys.c_str());
    harness::announce();
    // A fact for each piece at most, and only for keys GConf accepts.
    gchar **pieces = g_strsplit(keys.c_str(), ";", 0);
    unsigned valid = 0;
    for (gchar **piece = pieces; *piece; ++piece)
        valid += gconf_valid_key(*piece, nullptr) ? 1 : 0;
    g_strfreev(pieces);
    check(harness::mirror_fact_count() <= valid);
    harness::set_keys_parameter(nullptr);
    harness::announce();
    check(harness::mirror_fact_count() == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // A few keys with values, so that accepted keys also make facts.
    GConfClient *client = gconf_client_get_default();
    gconf_client_set_int(client, "/fz/a", 1, nullptr);
    gconf_client_set_string(client, "/fz/b", "text", nullptr);
    gconf_client_set_bool(client, "/fz_top", TRUE, nullptr);
    g_object_unref(client);
    harness::start();
    harness::announce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // As a C caller hands it over: the key ends at the first NUL.
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    text.resize(std::strlen(text.c_str()));
    if (data[0] & 1)
        through_parameter(text);
    else
        through_method(text);
    // Let GConf's queued traffic through now and then.
    static unsigned runs;
    if (++runs % 32 == 0)
        harness::wait_until([] { return false; }, 0);
    return 0;
}
