// A random sequence of observe, unobserve, set and unset operations on a few
// keys, against a model of what the mirror must hold after each step: the
// methods' answers, one fact per observed key that has a value (with that
// value), and the listened directories (each observed key's parent, less
// those below another listed one other than "/"). Keys are set and unset
// through the real GConf daemon, and each step waits until the change has
// been dispatched, so the model is exact after every operation.
//
// Input: one byte per operation (low two bits the operation, the rest picks
// the key), at most max_operations of them; each input starts on a freshly
// announced mirror. Needs the sandbox's GConf daemon (scripts/sandbox --gconf).
#include "dir_traces.h"
#include "harness.h"

#include <gconf/gconf-client.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>

namespace {

constexpr size_t max_operations = 48;

enum class Kind { integer, text, flag, number };

struct KeySpec {
    const char *key;
    Kind kind;
};

// Nested directories, a sibling tree and a key right below the root.
constexpr std::array<KeySpec, 7> keys = {{
    {"/mfz/a", Kind::integer},
    {"/mfz/b", Kind::text},
    {"/mfz/sub/c", Kind::flag},
    {"/mfz/sub/deep/d", Kind::number},
    {"/mfz_root", Kind::integer},
    {"/mfz2/e", Kind::text},
    {"/mfz2/deep/f", Kind::integer},
}};

GConfClient *client;
std::array<std::optional<int>, keys.size()> values;   // what GConf holds
std::array<int, keys.size()> counts;                  // observe requests outstanding
std::array<unsigned, keys.size()> notified;           // changes dispatched per key
int next_value;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void changed(GConfClient *, guint, GConfEntry *entry, gpointer)
{
    for (size_t i = 0; i < keys.size(); ++i)
        if (std::string(keys[i].key) == gconf_entry_get_key(entry))
            ++notified[i];
}

// Sets or unsets the key in GConf and waits until the change is dispatched
// here: every listener of the key, the plug-in's included, has then run.
void write(size_t i, std::optional<int> value)
{
    unsigned before = notified[i];
    const char *key = keys[i].key;
    if (!value) {
        check(gconf_client_unset(client, key, nullptr));
    } else {
        switch (keys[i].kind) {
        case Kind::integer: check(gconf_client_set_int(client, key, *value, nullptr)); break;
        case Kind::text:
            check(gconf_client_set_string(client, key, ("v" + std::to_string(*value)).c_str(), nullptr));
            break;
        case Kind::flag: check(gconf_client_set_bool(client, key, *value % 2, nullptr)); break;
        case Kind::number: check(gconf_client_set_float(client, key, *value + 0.5, nullptr)); break;
        }
    }
    values[i] = value;
    check(harness::wait_until([&] { return notified[i] != before; }, 10000));
}

bool fact_matches(size_t i)
{
    ZebFact *fact = harness::fact_of(keys[i].key);
    if (counts[i] == 0 || !values[i])
        return fact == nullptr;
    if (!fact)
        return false;
    GValue *field = zeb_fact_get(fact, "value");
    if (!field)
        return false;
    int v = *values[i];
    switch (keys[i].kind) {
    case Kind::integer: return G_VALUE_HOLDS_INT(field) && g_value_get_int(field) == v;
    case Kind::text:
        return G_VALUE_HOLDS_STRING(field) && g_value_get_string(field) == "v" + std::to_string(v);
    case Kind::flag:
        return G_VALUE_HOLDS_STRING(field) && g_value_get_string(field) == std::string(v % 2 ? "on" : "off");
    case Kind::number: return G_VALUE_HOLDS_DOUBLE(field) && g_value_get_double(field) == v + 0.5;
    }
    return false;
}

std::set<std::string> expected_directories()
{
    std::set<std::string> present;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (counts[i] == 0)
            continue;
        std::string key = keys[i].key;
        size_t slash = key.rfind('/');
        present.insert(slash == 0 ? "/" : key.substr(0, slash));
    }
    std::set<std::string> listed;
    for (const std::string &dir : present) {
        bool covered = false;
        for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
            covered |= present.count(dir.substr(0, slash)) > 0;
        if (!covered)
            listed.insert(dir);
    }
    return listed;
}

void check_model()
{
    unsigned facts = 0;
    for (size_t i = 0; i < keys.size(); ++i) {
        check(fact_matches(i));
        facts += counts[i] > 0 && values[i];
    }
    check(harness::mirror_fact_count() == facts);
    check(dir_traces::consistent());
    check(dir_traces::listed() == expected_directories());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    client = gconf_client_get_default();
    // Our own listener on everything, to know when a change has been
    // dispatched; it does not change what the plug-in registers or traces.
    gconf_client_add_dir(client, "/", GCONF_CLIENT_PRELOAD_NONE, nullptr);
    gconf_client_notify_add(client, "/", changed, nullptr, nullptr, nullptr);
    for (size_t i = 0; i < keys.size(); ++i) {
        gconf_client_unset(client, keys[i].key, nullptr);
        values[i].reset();
    }
    dir_traces::follow();
    harness::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    harness::announce();
    dir_traces::reset();
    counts.fill(0);
    check_model();

    for (size_t step = 0; step < size && step < max_operations; ++step) {
        size_t i = (data[step] >> 2) % keys.size();
        const std::string key = keys[i].key;
        switch (data[step] & 3) {
        case 0:
            check(harness::set_observer(key) == TRUE);
            ++counts[i];
            break;
        case 1:
            check(harness::unset_observer(key) == (counts[i] > 0));
            if (counts[i] > 0)
                --counts[i];
            break;
        case 2:
            // Every set changes the value: an unchanged one may not be notified.
            if (keys[i].kind == Kind::flag && values[i] && (*values[i] - next_value) % 2 != 0)
                ++next_value;
            write(i, ++next_value);
            break;
        case 3:
            // Unsetting an unset key may not be notified; it changes nothing.
            if (values[i])
                write(i, std::nullopt);
            break;
        }
        check_model();
    }
    return 0;
}
