// The listened directories against a plain recomputation that follows the
// rule word for word: collect every observed key's directory (oldest observer
// first), drop each directory that another element equals or lies below
// (the root covering nothing but itself) until none is left to drop, then add
// what is new front to back and remove what went, in the old order.
#include "listened-dirs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace {

using Strings = std::vector<std::string>;

// True when a equals b or lies below it. The '/' boundary keeps "/ab" from lying below "/a". With
// b "/" and a "/k", a[1] is 'k', not '/', so the root covers only itself.
bool covers(const std::string &b, const std::string &a)
{
    return a.compare(0, b.size(), b) == 0 && (a.size() == b.size() || a[b.size()] == '/');
}

// The reference model: observers are kept most recent first, and directories holds the previous
// result in listed order.
struct PlainRecomputation {
    Strings observers;     // keys, most recent first
    Strings directories;

    ListenedDirs::Changes recalculate()
    {
        // Inserting each directory at the front reverses the observers, so the oldest observer's
        // directory comes first. Duplicates stay in the list for now.
        Strings list;
        for (const auto &key : observers)
            if (auto dir = ListenedDirs::directory_of(key))
                list.insert(list.begin(), *dir);
        // Scanning restarts after each erase so the indices stay valid. Equal entries cover each
        // other, and the lower index goes first: ["/a","/b","/a"] becomes ["/b","/a"], which moves
        // a directory to the newest observer's place.
        for (bool dropped = true; dropped;) {
            dropped = false;
            for (size_t a = 0; a < list.size() && !dropped; ++a)
                for (size_t b = 0; b < list.size() && !dropped; ++b)
                    if (a != b && covers(list[b], list[a])) {
                        list.erase(list.begin() + a);
                        dropped = true;
                    }
        }
        // Additions follow the new list's order and removals the old list's order. The new list
        // then becomes the remembered state.
        ListenedDirs::Changes changes;
        for (const auto &dir : list)
            if (std::find(directories.begin(), directories.end(), dir) == directories.end())
                changes.added.push_back(dir);
        for (const auto &dir : directories)
            if (std::find(list.begin(), list.end(), dir) == list.end())
                changes.removed.push_back(dir);
        directories = list;
        return changes;
    }
};

TEST(ListenedDirsTest, DirectoryOfKey)
{
    // The key's parent directory; a top-level key maps to the root, and a key without any '/'
    // gives no directory.
    EXPECT_EQ(ListenedDirs::directory_of("/apps/x/key"), "/apps/x");
    EXPECT_EQ(ListenedDirs::directory_of("/key"), "/");
    EXPECT_EQ(ListenedDirs::directory_of("key"), std::nullopt);
}

// '-' sorts before '/' as a byte, yet PathOrder puts "/a/b" and "/a/b/c" before "/a-b", right
// after their ancestor "/a".
TEST(ListenedDirsTest, PathOrderPutsDescendantsRightAfterTheirAncestor)
{
    Strings paths = {"/a-b", "/a/b", "/a", "/a0", "/a/b/c", "/ab", "/"};
    std::sort(paths.begin(), paths.end(), PathOrder{});
    EXPECT_EQ(paths, (Strings{"/", "/a", "/a/b", "/a/b/c", "/a-b", "/a0", "/ab"}));
}

struct Step {
    // The calls take_changes must report right after this step: '+' creates a record, '-' releases
    // it.
    char op;   // '+' a record created, '-' released
    const char *key;
    Strings added;
    Strings removed;
};

struct Scenario {
    const char *name;
    std::vector<Step> steps;
    // The listed directories expected after the last step.
    Strings listed;
};

// In "child then parent", one step both adds "/a" and removes "/a/b", with the addition reported
// first.
const Scenario scenarios[] = {
    {"key below the root listens to the root", {{'+', "/k", {"/"}, {}}}, {"/"}},
    {"two keys of one directory register it once",
     {{'+', "/a/x", {"/a"}, {}}, {'+', "/a/y", {}, {}}}, {"/a"}},
    {"parent then child registers the parent only",
     {{'+', "/a/x", {"/a"}, {}}, {'+', "/a/b/y", {}, {}}}, {"/a"}},
    {"child then parent: the parent is added before the child goes",
     {{'+', "/a/b/y", {"/a/b"}, {}}, {'+', "/a/x", {"/a"}, {"/a/b"}}}, {"/a"}},
    {"root and a first-level directory are both registered",
     {{'+', "/k", {"/"}, {}}, {'+', "/a/x", {"/a"}, {}}}, {"/", "/a"}},
    {"a sibling with a common prefix is not covered",
     {{'+', "/a/x", {"/a"}, {}}, {'+', "/ab/x", {"/ab"}, {}}}, {"/a", "/ab"}},
    {"releasing the covering parent brings the children back, oldest first",
     {{'+', "/a/c/y", {"/a/c"}, {}},
      {'+', "/a/b/y", {"/a/b"}, {}},
      {'+', "/a/x", {"/a"}, {"/a/c", "/a/b"}},
      {'-', "/a/x", {"/a/c", "/a/b"}, {"/a"}}},
     {"/a/c", "/a/b"}},
    {"a grandchild stays covered by its parent when the top goes",
     {{'+', "/a/x", {"/a"}, {}},
      {'+', "/a/b/x", {}, {}},
      {'+', "/a/b/c/x", {}, {}},
      {'-', "/a/x", {"/a/b"}, {"/a"}}},
     {"/a/b"}},
    {"a directory still needed by another key is not removed",
     {{'+', "/a/x", {"/a"}, {}}, {'+', "/a/y", {}, {}}, {'-', "/a/x", {}, {}}}, {"/a"}},
    {"the newest observer moves its directory to the back",
     {{'+', "/a/x", {"/a"}, {}}, {'+', "/b/x", {"/b"}, {}}, {'+', "/a/y", {}, {}}}, {"/b", "/a"}},
};

TEST(ListenedDirsTest, Scenarios)
{
    for (const Scenario &scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        ListenedDirs dirs;
        uint64_t sequence = 0;
        std::map<std::string, uint64_t> records;
        for (const Step &step : scenario.steps) {
            if (step.op == '+') {
                // Each key remembers the sequence number it was created with, so a release passes
                // that same number; numbers only grow.
                records[step.key] = sequence;
                dirs.add_observer(step.key, sequence++);
            } else {
                dirs.remove_observer(step.key, records[step.key]);
            }
            // Changes are taken after every step, so each step's calls are checked on their own.
            ListenedDirs::Changes changes = dirs.take_changes();
            EXPECT_EQ(changes.added, step.added) << step.op << step.key;
            EXPECT_EQ(changes.removed, step.removed) << step.op << step.key;
        }
        EXPECT_EQ(dirs.listed(), scenario.listed);
    }
}

// Random creations and releases over a small tree with tricky names (a common
// prefix, a "-" that sorts before "/", keys right below the root) must make
// the same calls in the same order as the plain recomputation.
TEST(ListenedDirsTest, SameCallsAsPlainRecomputation)
{
    // The tree uses four names and depths of 1 to 4; depth 1 gives keys right below the root. A
    // fixed seed makes every run repeat the same steps.
    const char *const parts[] = {"a", "b", "a-b", "ab"};
    std::mt19937 random(20261212);
    for (int round = 0; round < 40; ++round) {
        ListenedDirs dirs;
        PlainRecomputation plain;
        std::map<std::string, uint64_t> records;
        uint64_t sequence = 0;
        for (int step = 0; step < 300; ++step) {
            std::string key;
            int depth = 1 + random() % 4;
            for (int i = 0; i < depth; ++i)
                key += std::string("/") + parts[random() % 4];
            auto known = records.find(key);
            // A key not yet recorded is created; a recorded one is released. The same key thus
            // alternates between the two.
            if (known == records.end()) {
                records[key] = sequence;
                dirs.add_observer(key, sequence++);
                // The newest observer goes to the front, matching the model's most-recent-first
                // order.
                plain.observers.insert(plain.observers.begin(), key);
            } else {
                dirs.remove_observer(key, known->second);
                records.erase(known);
                plain.observers.erase(
                    std::find(plain.observers.begin(), plain.observers.end(), key));
            }
            ListenedDirs::Changes expected = plain.recalculate();
            ListenedDirs::Changes changes = dirs.take_changes();
            // ASSERT ends the test at the first mismatch, reporting round, step and key so the
            // sequence can be replayed.
            ASSERT_EQ(changes.added, expected.added) << "round " << round << " step " << step << " " << key;
            ASSERT_EQ(changes.removed, expected.removed) << "round " << round << " step " << step << " " << key;
            ASSERT_EQ(dirs.listed(), plain.directories) << "round " << round << " step " << step;
        }
    }
}

} // namespace
