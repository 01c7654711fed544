// Many session-bus announcements with keys observed: every rebuild must give
// back all it took. Run under LeakSanitizer (or valgrind) to see leaks; the
// fact and client counts catch the rest in any build.
#include "mirror_fixture.h"

#include <cstdlib>

namespace {

class RebuildTest : public MirrorTest {};

TEST_F(RebuildTest, RepeatedAnnouncementsReleaseEverything)
{
    const char *rounds_text = std::getenv("MIRROR_REBUILD_ROUNDS");
    int rounds = rounds_text ? std::atoi(rounds_text) : 1000;
    std::string keys;
    for (const char *name : {"int", "float", "list", "unset", "sub/string"})
        keys += key(name) + ";";
    set_key(key("int"), "int", "1");
    set_key(key("float"), "float", "0.5");
    set_key(key("list"), "list:int", "[1,2]");
    set_key(key("sub/string"), "string", "s");
    unsetenv("TALLYLOG_FLAGS");   // traces off: this is about memory

    unsigned client_refs = G_OBJECT(client_)->ref_count;
    unsigned facts_before = zeb_fact_live_count();
    unsigned restarts_before = zeb_restart_requests();
    load(keys.c_str());
    for (int round = 0; round < rounds; ++round) {
        announce(round % 100 == 99 ? "<failure>" : "unix:path=/tmp/session-bus");
        ASSERT_EQ(set_observer(key("extra").c_str()), TRUE);
        ASSERT_EQ(mirror_fact_count(), 4u) << "round " << round;
    }
    // One change still reaches the last rebuild.
    set_key(key("int"), "int", "2");
    ASSERT_TRUE(wait_until([&] { return value_of(key("int")) == "2"; }));
    unload();
    EXPECT_EQ(zeb_fact_live_count(), facts_before);
    EXPECT_EQ(G_OBJECT(client_)->ref_count, client_refs);
    EXPECT_EQ(zeb_restart_requests() - restarts_before, unsigned(rounds / 100));
}

} // namespace
