// Observers: counts, the directories GConf listens to, keys GConf would not
// accept, and the release of everything when the mirror is torn down.
#include "mirror_fixture.h"

namespace {

using Texts = std::vector<std::string>;

// Fixture whose every test starts with a mirror already loaded with no configured keys and
// announced.
class ObserverTest : public MirrorTest {
protected:
    void SetUp() override
    {
        MirrorTest::SetUp();
        // load() runs before announce(), the same order TeardownReleasesEverything uses for its
        // own mirror.
        load(nullptr);
        announce();
    }
};

TEST_F(ObserverTest, CountsPairObservesWithUnobserves)
{
    std::string k = key("k");
    set_key(k, "int", "1");
    ASSERT_EQ(set_observer(k.c_str()), TRUE);

    // A repeated observe asks GConf nothing and leaves the fact alone.
    ZebFact *fact = fact_of(k);
    // Overwriting the fact makes a re-read visible: if the second observe read GConf again, the
    // value would be back to "1".
    zeb_fact_set(fact, "value", zeb_value_from_int(99));
    size_t from = mark();
    EXPECT_EQ(set_observer(k.c_str()), TRUE);
    // Only the entry trace of set_gconf_observer shows, so the repeated observe made no GConf call
    // and listened to no new directory.
    EXPECT_EQ(traces_since(from), Texts{"> set_gconf_observer\n"});
    EXPECT_EQ(value_of(k), "99");

    // One unobserve of two: still observed, still mirrored.
    EXPECT_EQ(unset_observer(k.c_str()), TRUE);
    from = mark();
    set_key(k, "int", "2");
    // The remaining observe keeps the key mirrored, so the change still arrives.
    ASSERT_TRUE(wait_until([&] { return value_of(k) == "2"; }));

    // The second: notification, fact and directory go.
    from = mark();
    EXPECT_EQ(unset_observer(k.c_str()), TRUE);
    EXPECT_EQ(fact_of(k), nullptr);
    // The expected directory is key("") with its trailing slash cut off; for example, "/apps/t/"
    // would give "/apps/t".
    EXPECT_EQ(dir_traces_since(from), Texts{"Remove dir '" + key("").substr(0, key("").size() - 1) +
                                            "' from being listened\n"});
    settle(k);
    // Checked again after settle so that a notification arriving late cannot bring the fact back.
    EXPECT_EQ(fact_of(k), nullptr) << "a change after the last unobserve made a fact";

    // Unobserving fails once the count has reached zero, the same as for a key that was never
    // observed.
    EXPECT_EQ(unset_observer(k.c_str()), FALSE);
    EXPECT_EQ(unset_observer(key("never").c_str()), FALSE);
}

// One observe or unobserve, with exactly the directory traces it must produce, in order.
struct DirStep {
    char op;                 // '+' observe, '-' unobserve
    const char *key;         // "{T}" stands for this test's top directory
    Texts traces;            // directory traces, "{T}" likewise
};

struct DirCase {
    const char *name;
    std::vector<DirStep> steps;
};

// The cases show that only the topmost directory among observed keys is listened to. When a parent
// goes, its observed subdirectories are listened to again, and "{N}" puts a key directly below the
// root.
const DirCase dir_cases[] = {
    {"key below the root", {{'+', "/{N}_rootkey", {"Add dir '/' to be listened\n"}},
                            {'-', "/{N}_rootkey", {"Remove dir '/' from being listened\n"}}}},
    {"shared directory", {{'+', "{T}/d/a", {"Add dir '{T}/d' to be listened\n"}},
                          {'+', "{T}/d/b", {}},
                          {'-', "{T}/d/a", {}},
                          {'-', "{T}/d/b", {"Remove dir '{T}/d' from being listened\n"}}}},
    {"parent then child", {{'+', "{T}/p/a", {"Add dir '{T}/p' to be listened\n"}},
                           {'+', "{T}/p/c/b", {}},
                           {'-', "{T}/p/a", {"Add dir '{T}/p/c' to be listened\n",
                                             "Remove dir '{T}/p' from being listened\n"}}}},
    {"child then parent", {{'+', "{T}/p/c/b", {"Add dir '{T}/p/c' to be listened\n"}},
                           {'+', "{T}/p/a", {"Add dir '{T}/p' to be listened\n",
                                             "Remove dir '{T}/p/c' from being listened\n"}}}},
    {"root and a first-level directory", {{'+', "/{N}_rootkey", {"Add dir '/' to be listened\n"}},
                                          {'+', "/{N}_top/a", {"Add dir '/{N}_top' to be listened\n"}}}},
    {"three levels keep only the top",
     {{'+', "{T}/a/b/c/k", {"Add dir '{T}/a/b/c' to be listened\n"}},
      {'+', "{T}/a/b/k", {"Add dir '{T}/a/b' to be listened\n",
                          "Remove dir '{T}/a/b/c' from being listened\n"}},
      {'+', "{T}/a/k", {"Add dir '{T}/a' to be listened\n",
                        "Remove dir '{T}/a/b' from being listened\n"}},
      {'-', "{T}/a/k", {"Add dir '{T}/a/b' to be listened\n",
                        "Remove dir '{T}/a' from being listened\n"}}}},
    {"refused observe changes nothing", {{'+', "{T}/x/k", {"Add dir '{T}/x' to be listened\n"}},
                                         {'+', "{T}/x//k", {}}}},
};

// Replaces every "{T}" with top, then every "{N}" with name; 3 is the length of each mark, and
// neither replacement contains a mark, so the loop ends.
std::string expand(std::string text, const std::string &top, const std::string &name)
{
    for (auto [mark, with] : {std::pair<const char *, const std::string &>{"{T}", top}, {"{N}", name}}) {
        for (size_t at; (at = text.find(mark)) != std::string::npos;)
            text.replace(at, 3, with);
    }
    return text;
}

TEST_F(ObserverTest, DirectoryCases)
{
    int index = 0;
    for (const DirCase &c : dir_cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own name, such as "mirror_test_dirs0" under "/apps/", so no case sees
        // directories left by another.
        std::string name = "mirror_test_dirs" + std::to_string(index++);
        std::string top = "/apps/" + name;
        for (const DirStep &step : c.steps) {
            std::string k = expand(step.key, top, name);
            Texts expected;
            for (const auto &text : step.traces)
                expected.push_back(expand(text, top, name));
            size_t from = mark();
            // The result is not checked, because the refused case's observe returns FALSE.
            if (step.op == '+')
                set_observer(k.c_str());
            else
                EXPECT_EQ(unset_observer(k.c_str()), TRUE);
            EXPECT_EQ(dir_traces_since(from), expected) << step.op << k;
        }
        // Teardown between cases: every directory goes without a trace.
        announce();
    }
}

TEST_F(ObserverTest, DirectoriesFollowTheirKeys)
{
    // A change below a listened parent reaches a key of a subdirectory.
    std::string parent_key = key("p");
    std::string child_key = key("sub/c");
    ASSERT_EQ(set_observer(child_key.c_str()), TRUE);
    // The parent is observed second, so it replaces the child's directory, and the child's change
    // must reach it through the parent.
    ASSERT_EQ(set_observer(parent_key.c_str()), TRUE);
    set_key(child_key, "int", "11");
    ASSERT_TRUE(wait_until([&] { return value_of(child_key) == "11"; }));
    // After the parent goes, the subdirectory is listened to again.
    ASSERT_EQ(unset_observer(parent_key.c_str()), TRUE);
    set_key(child_key, "int", "12");
    ASSERT_TRUE(wait_until([&] { return value_of(child_key) == "12"; }));
}

// GConf asserts, and so would end the host, on some of these before checking
// them; each is refused before it reaches GConf and leaves nothing behind but
// a trace that names the key (escaped) and says why.
TEST_F(ObserverTest, KeysGConfRefusesAreRefused)
{
    // Each pair gives a key and how the trace shows it: a newline as "\n", and bytes above ASCII
    // as three-digit octal escapes.
    const char *const bad_keys[][2] = {
        {"", ""}, {"abc", "abc"}, {"/a/b/", "/a/b/"}, {"/a//b", "/a//b"}, {" /a/b", " /a/b"},
        {"/a b", "/a b"}, {"/a/\nb", "/a/\\nb"}, {"/a/\xc3\xa9", "/a/\\303\\251"},
    };
    for (const auto &[bad, shown] : bad_keys) {
        SCOPED_TRACE(std::string("key \"") + bad + "\"");
        size_t from = mark();
        // Cleared so that the later empty check sees only what this key logged.
        logs.clear();
        EXPECT_EQ(set_observer(bad), FALSE);
        Texts traces = traces_since(from);
        // Exactly the entry trace and the refusal, so nothing reached GConf or the directory
        // tracking.
        ASSERT_EQ(traces.size(), 2u) << testing::PrintToString(traces);
        EXPECT_EQ(traces[0], "> set_gconf_observer\n");
        const std::string refused = std::string("Refused key '") + shown + "': ";
        // rfind at position 0 tests for a prefix.
        EXPECT_EQ(traces[1].rfind(refused, 0), 0u) << traces[1];
        // The extra 2 makes sure the reason has at least one character besides the two closing
        // newlines.
        EXPECT_GT(traces[1].size(), refused.size() + 2) << "no reason given: " << traces[1];
        EXPECT_EQ(traces[1].substr(traces[1].size() - 2), "\n\n");
        EXPECT_EQ(traces_since(from, "observe"), Texts{traces[1]}) << "traced by observe";
        EXPECT_TRUE(logs.empty()) << "a refused key fails like one GConf has no entry for";
        EXPECT_EQ(unset_observer(bad), FALSE);
    }
    // No refused key left a fact behind.
    EXPECT_EQ(mirror_fact_count(), 0u);

    // Null keys.
    size_t from = mark();
    EXPECT_EQ(set_observer(nullptr), FALSE);
    // A null key is refused with no refusal trace, only the entry trace.
    EXPECT_EQ(traces_since(from), Texts{"> set_gconf_observer\n"});
    EXPECT_EQ(unset_observer(nullptr), FALSE);

    // The host is still here, and the mirror still works.
    set_key(key("good"), "int", "3");
    EXPECT_EQ(set_observer(key("good").c_str()), TRUE);
    EXPECT_EQ(value_of(key("good")), "3");
}

TEST_F(ObserverTest, UnobservedKeyIsNoLongerMirrored)
{
    std::string k = key("k");
    set_key(k, "int", "1");
    ASSERT_EQ(set_observer(k.c_str()), TRUE);
    // Because the neighbour keeps the directory listened, the missing fact shows the unobserve
    // alone stopped the mirroring.
    ASSERT_EQ(set_observer(key("neighbour").c_str()), TRUE);   // keeps the directory listened
    ASSERT_EQ(unset_observer(k.c_str()), TRUE);
    settle(k);
    EXPECT_EQ(fact_of(k), nullptr);
}

TEST_F(ObserverTest, TeardownReleasesEverything)
{
    // Drops the SetUp mirror first, so the baselines below count nothing of it.
    unload();
    ASSERT_EQ(mirror_fact_count(), 0u);
    unsigned client_refs = G_OBJECT(client_)->ref_count;
    unsigned facts_before = zeb_fact_live_count();

    std::string configured = key("configured"), added = key("sub/added"), unset = key("unset");
    set_key(configured, "int", "1");
    set_key(added, "string", "x");
    load(configured.c_str());
    announce();
    ASSERT_EQ(set_observer(added.c_str()), TRUE);
    // Observed twice, so a count above one must be released as well.
    ASSERT_EQ(set_observer(added.c_str()), TRUE);
    ASSERT_EQ(set_observer(unset.c_str()), TRUE);
    ASSERT_EQ(set_observer("/mirror_test_teardown_root"), TRUE);
    ZebFact *foreign = zeb_fact_new(fact_name);
    zeb_fact_store_insert(zeb_get_fact_store(), foreign);
    // The unset key and the root key have no value and add no fact, which leaves the two set keys
    // and the foreign fact.
    EXPECT_EQ(mirror_fact_count(), 3u);
    EXPECT_GT(G_OBJECT(client_)->ref_count, client_refs);

    unload();
    EXPECT_EQ(mirror_fact_count(), 0u);
    EXPECT_EQ(G_OBJECT(client_)->ref_count, client_refs) << "client reference kept";
    // The fact the mirror did not make must keep the test's own reference, which is released just
    // below.
    EXPECT_EQ(G_OBJECT(foreign)->ref_count, 1u) << "someone else's reference dropped";
    g_object_unref(foreign);
    // The live count is back to where it started, so every fact the mirror made was finalized.
    EXPECT_EQ(zeb_fact_live_count(), facts_before) << "facts not finalized";

    // No notification is left: changes make no facts.
    settle(configured);
    settle(added);
    EXPECT_EQ(mirror_fact_count(), 0u);
}

} // namespace
