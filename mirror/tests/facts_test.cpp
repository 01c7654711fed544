// Mirroring GConf values into facts: the type table, refused types, unset and
// re-set, and facts of the mirror's name that someone else made.
#include "mirror_fixture.h"

namespace {

using Texts = std::vector<std::string>;

// Each test starts from the base fixture with the mirror loaded with no key and announced, so
// set_observer can be called at once.
class FactTest : public MirrorTest {
protected:
    void SetUp() override
    {
        MirrorTest::SetUp();
        load(nullptr);
        announce();
    }
};

// Trace texts that update_fact writes. The "{key}" in error_at and the "{kept}" in the stale logs
// are filled in by with_key.
const char *const returning = "Returning TRUE from update_fact\n\n";
const char *const creating = "creating a new fact\n\n";
const char *const error_at = "Error setting GConf value at '{key}' to FS\n\n";
const char *const kept = "the fact keeps its old value.";

// Replaces only the first occurrence of each placeholder, "{key}" before "{kept}". Kept holds no
// "{key}", so the order is harmless. For example, error_at with key "/t/case5" becomes "Error
// setting GConf value at '/t/case5' to FS\n\n". A text without placeholders comes back unchanged.
std::string with_key(std::string text, const std::string &key)
{
    const std::pair<std::string, std::string> fills[] = {{"{key}", key}, {"{kept}", kept}};
    for (const auto &[name, value] : fills) {
        size_t at = text.find(name);
        if (at != std::string::npos)
            text.replace(at, name.size(), value);
    }
    return text;
}

// Fills every trace of a case's list, working on its own copy.
Texts with_key(Texts texts, const std::string &key)
{
    for (auto &text : texts)
        text = with_key(text, key);
    return texts;
}

// The first value is set before the key is observed, and the traces of set_observer and the
// mirrored value are checked. The second value is set while the key is observed. A mirrored text
// is compared with value_of's text, which is "(none)" for a fact holding only its key.
struct TypeCase {
    const char *name;
    const char *first_type, *first_value;
    const char *first_mirrored;
    Texts first_traces;
    const char *second_type, *second_value;
    const char *second_mirrored;
    Texts second_traces;
    // What the host's log says when the second value leaves a stale one; none
    // otherwise.
    const char *stale_log = nullptr;
};

// In a refused row the mirrored value stays the first one and the traces gain error_at. For
// example, "int then string" sets 4, then "x", and still mirrors "4". List rows never fill a
// value, but a later scalar does. Bool followed by string is accepted.
const TypeCase type_cases[] = {
    {"int changes", "int", "5", "5", {creating, "int value\n\n", returning},
     "int", "-7", "-7", {"int value\n\n", returning}},
    {"bool on then off", "bool", "true", "\"on\"", {creating, "boolean value\n\n", returning},
     "bool", "false", "\"off\"", {"boolean value\n\n", returning}},
    {"float as double", "float", "1.5", "1.500000", {creating, "float value\n\n", returning},
     "float", "2.25", "2.250000", {"float value\n\n", returning}},
    {"string changes", "string", "abc", "\"abc\"", {creating, "string value\n\n", returning},
     "string", "a b;c", "\"a b;c\"", {"string value\n\n", returning}},
    {"bool then string shares the field type", "bool", "true", "\"on\"",
     {creating, "boolean value\n\n", returning},
     "string", "hello", "\"hello\"", {"string value\n\n", returning}},
    {"string then int is refused", "string", "abc", "\"abc\"", {creating, "string value\n\n", returning},
     "int", "3", "\"abc\"", {"int value\n\n", error_at, returning},
     "GConf: '{key}' is now an integer, not mirrored into its fact, which holds a string: {kept}"},
    {"int then string is refused", "int", "4", "4", {creating, "int value\n\n", returning},
     "string", "x", "4", {"string value\n\n", error_at, returning},
     "GConf: '{key}' is now a string, not mirrored into its fact, which holds an integer: {kept}"},
    {"int then float is refused", "int", "4", "4", {creating, "int value\n\n", returning},
     "float", "1.5", "4", {"float value\n\n", error_at, returning},
     "GConf: '{key}' is now a number, not mirrored into its fact, which holds an integer: {kept}"},
    {"float then bool is refused", "float", "2.5", "2.500000", {creating, "float value\n\n", returning},
     "bool", "true", "2.500000", {"boolean value\n\n", error_at, returning},
     "GConf: '{key}' is now a boolean, not mirrored into its fact, which holds a number: {kept}"},
    {"list keeps a key-only fact", "list:int", "[1,2]", "(none)",
     {creating, "not a proper value: ''\n\n", error_at, returning},
     "list:string", "[a]", "(none)", {"not a proper value: ''\n\n", error_at, returning}},
    {"list then int fills the value", "list:int", "[1]", "(none)",
     {creating, "not a proper value: ''\n\n", error_at, returning},
     "int", "8", "8", {"int value\n\n", returning}},
    {"int then list keeps the int", "int", "9", "9", {creating, "int value\n\n", returning},
     "list:int", "[1]", "9", {"not a proper value: ''\n\n", error_at, returning},
     "GConf: '{key}' is now a list, not mirrored into its fact, which holds an integer: {kept}"},
};

// Each case gets its own key (case0, case1, ...), so no fact left by one case meets the next.
TEST_F(FactTest, TypeTable)
{
    int index = 0;
    for (const TypeCase &c : type_cases) {
        SCOPED_TRACE(c.name);
        std::string k = key("case" + std::to_string(index++));
        set_key(k, c.first_type, c.first_value);
        size_t from = mark();
        ASSERT_EQ(set_observer(k.c_str()), TRUE);
        EXPECT_EQ(traces_since(from, "update_fact"), with_key(c.first_traces, k));
        EXPECT_EQ(value_of(k), c.first_mirrored);

        from = mark();
        // Logs are cleared only here, so the comparison below sees just what the second value
        // produced.
        logs.clear();
        set_key(k, c.second_type, c.second_value);
        // The second value reaches the mirror through a change notification, so the test waits for
        // one update after the mark before reading traces.
        ASSERT_TRUE(wait_for_updates(from, 1));
        EXPECT_EQ(traces_since(from, "update_fact"), with_key(c.second_traces, k));
        EXPECT_EQ(value_of(k), c.second_mirrored);
        // A stale value is logged where the host's log is read, at failure level.
        std::vector<LogLine> stale;
        if (c.stale_log)
            stale.push_back({1, with_key(c.stale_log, k)});
        EXPECT_EQ(logs, stale);
        ZebFact *fact = fact_of(k);
        ASSERT_NE(fact, nullptr);
        // Even when a value is refused, the fact's "key" field still holds the key as a quoted
        // string.
        EXPECT_EQ(describe_value(zeb_fact_get(fact, "key")), "\"" + k + "\"");
    }
    // Every trace of this file names it and the function that wrote it.
    for (const TraceLine &line : traces()) {
        // Only these three functions trace under "gconf-internal"; any other function must trace
        // under "gconf".
        if (line.function == "update_fact" || line.function == "observe" ||
            line.function == "recalculate_directories")
            EXPECT_EQ(line.file, "gconf-internal");
        else
            EXPECT_EQ(line.file, "gconf") << line.function;
    }
}

// 0.125 is exact in binary, so comparing the stored double with == is exact.
TEST_F(FactTest, FloatValueIsADouble)
{
    set_key(key("f"), "float", "0.125");
    ASSERT_EQ(set_observer(key("f").c_str()), TRUE);
    GValue *value = zeb_fact_get(fact_of(key("f")), "value");
    ASSERT_TRUE(value && G_VALUE_HOLDS_DOUBLE(value));
    EXPECT_EQ(g_value_get_double(value), 0.125);
}

TEST_F(FactTest, UnsetRemovesTheFactAndSettingAgainMakesANewOne)
{
    std::string k = key("k");
    set_key(k, "string", "first");
    ASSERT_EQ(set_observer(k.c_str()), TRUE);
    size_t from = mark();
    set_key(k, "int", "1");
    ASSERT_TRUE(wait_for_updates(from, 1));
    EXPECT_EQ(value_of(k), "\"first\"") << "a refused type keeps the old value";

    // Unsetting removes the fact with a single trace and no "creating".
    from = mark();
    unset_key(k);
    ASSERT_TRUE(wait_until([&] { return fact_of(k) == nullptr; }));
    EXPECT_EQ(traces_since(from, "update_fact"), Texts{"value was unset\n\n"});

    // The next value makes a fresh fact, of the new type.
    from = mark();
    // The int refused earlier is accepted now, because the fact is new and holds no value of
    // another type yet.
    set_key(k, "int", "2");
    ASSERT_TRUE(wait_until([&] { return value_of(k) == "2"; }));
    EXPECT_EQ(traces_since(from, "update_fact"), (Texts{creating, "int value\n\n", returning}));
}

TEST_F(FactTest, KeyUnsetWhenFirstObservedGetsItsFactOnceSet)
{
    std::string k = key("later");
    size_t from = mark();
    ASSERT_EQ(set_observer(k.c_str()), TRUE);
    // Observing an unset key starts a fact and then drops it again, leaving none.
    EXPECT_EQ(traces_since(from, "update_fact"), (Texts{creating, "value was unset\n\n"}));
    EXPECT_EQ(fact_of(k), nullptr);
    // A single observe trace shows the notification was still requested, which lets the later set
    // below produce the fact.
    EXPECT_EQ(traces_since(from, "observe").size(), 1u) << "notification requested";

    set_key(k, "bool", "false");
    ASSERT_TRUE(wait_until([&] { return value_of(k) == "\"off\""; }));
}

// Two facts of the mirror's name with the same key were made by someone else. Only the one listed
// first gets the value, and the mirror adds no fact of its own, so the count stays 2.
TEST_F(FactTest, OnlyTheFirstListedFactOfAKeyIsUpdated)
{
    std::string k = key("k");
    set_key(k, "int", "1");
    ZebFact *foreign = zeb_fact_new(fact_name);
    zeb_fact_set(foreign, "key", zeb_value_from_string(k.c_str()));
    zeb_fact_store_insert(zeb_get_fact_store(), foreign);
    ZebFact *second = zeb_fact_new(fact_name);
    zeb_fact_set(second, "key", zeb_value_from_string(k.c_str()));
    zeb_fact_store_insert(zeb_get_fact_store(), second);

    ASSERT_EQ(set_observer(k.c_str()), TRUE);
    EXPECT_EQ(describe_value(zeb_fact_get(foreign, "value")), "1");
    EXPECT_EQ(zeb_fact_get(second, "value"), nullptr);
    EXPECT_EQ(mirror_fact_count(), 2u);

    // The last unobserve takes the first listed one out of the store, but the
    // reference its maker holds stays the maker's.
    ASSERT_EQ(unset_observer(k.c_str()), TRUE);
    // A count of 1 means the store's reference was dropped and the mirror kept none, leaving only
    // the test's own reference, which the test then releases.
    EXPECT_EQ(G_OBJECT(foreign)->ref_count, 1u);
    EXPECT_EQ(mirror_fact_count(), 1u);
    g_object_unref(foreign);
    // The second fact was never touched by the mirror, so the test takes it out and releases it
    // itself.
    zeb_fact_store_remove(zeb_get_fact_store(), second);
    g_object_unref(second);
}

// Facts with no key, an int key or a null string key never match a key. The mirror makes its own
// fact beside them, so after the unobserve the three malformed facts still remain.
TEST_F(FactTest, MalformedFactsOfTheNameArePassedOver)
{
    ZebFactStore *store = zeb_get_fact_store();
    ZebFact *no_key = zeb_fact_new(fact_name);
    ZebFact *int_key = zeb_fact_new(fact_name);
    zeb_fact_set(int_key, "key", zeb_value_from_int(4));
    ZebFact *null_key = zeb_fact_new(fact_name);
    zeb_fact_set(null_key, "key", zeb_value_from_string(nullptr));
    for (ZebFact *fact : {no_key, int_key, null_key})
        zeb_fact_store_insert(store, fact);

    std::string k = key("k");
    set_key(k, "int", "6");
    ASSERT_EQ(set_observer(k.c_str()), TRUE);
    EXPECT_EQ(value_of(k), "6");
    set_key(k, "int", "7");
    ASSERT_TRUE(wait_until([&] { return value_of(k) == "7"; }));
    unset_key(k);
    ASSERT_TRUE(wait_until([&] { return fact_of(k) == nullptr; }));
    set_key(k, "int", "8");
    ASSERT_TRUE(wait_until([&] { return value_of(k) == "8"; }));
    ASSERT_EQ(unset_observer(k.c_str()), TRUE);
    EXPECT_EQ(fact_of(k), nullptr);
    EXPECT_EQ(mirror_fact_count(), 3u);

    // Teardown takes every fact of the name out of the store, and only out of it.
    unload();
    // Unloading empties the store of the name, yet each malformed fact keeps exactly the test's
    // reference.
    EXPECT_EQ(mirror_fact_count(), 0u);
    for (ZebFact *fact : {no_key, int_key, null_key}) {
        EXPECT_EQ(G_OBJECT(fact)->ref_count, 1u);
        g_object_unref(fact);
    }
}

} // namespace
