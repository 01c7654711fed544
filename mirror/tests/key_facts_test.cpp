// The lookup of a key's fact against the literal rule, on the real store of
// the host stand-in: after every step of a random sequence, for every key, the
// fact found equals the first listed fact of the name whose "key" field is
// that string, found by walking the list front to back and reading each fact.
//
// The steps are the mirror's own (observe, unobserve, set and unset, handled
// as the plug-in handles them) interleaved with what other plug-ins may do to
// facts of the same name: insert facts with a string key (ours among them), a
// non-string key, a null string or no key; take facts out, ours and theirs;
// put them back; rewrite the key of their own facts; let go of facts, so that
// freed addresses and list cells come back for new facts.
//
// MIRROR_LOOKUP_SEED and MIRROR_LOOKUP_STEPS change the sequence (defaults 15
// and 10000).
#include "key-facts.h"
#include "literal-lookup.h"
#include "zeb/fact.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char *name = "com.harvo.policy.gconf";
constexpr size_t most_listed = 48;

// Keys the mirror observes, and every key, with those only others use.
const std::vector<std::string> our_keys = {"/a/k0", "/a/k1", "/a/k2", "/b/k3", "/b/k4", "/k5"};
const std::vector<std::string> every_key = [] {
    std::vector<std::string> keys = our_keys;
    keys.insert(keys.end(), {"/other/x", "/other/y"});
    return keys;
}();

ZebFactStore *store()
{
    return zeb_get_fact_store();
}

GSList *listed()
{
    return zeb_fact_store_get_facts_by_name(store(), name);
}

unsigned long from_environment(const char *variable, unsigned long fallback)
{
    const char *text = std::getenv(variable);
    return text && *text ? std::strtoul(text, nullptr, 10) : fallback;
}

// The mirror's side, as the plug-in handles each case.
class Mirror {
public:
    KeyFacts facts{store(), name};

    void observe(const std::string &key)
    {
        if (observed_[key]++ == 0)
            update(key);
    }
    void unobserve(const std::string &key)
    {
        auto found = observed_.find(key);
        if (found == observed_.end() || --found->second > 0)
            return;
        observed_.erase(found);
        if (ZebFact *fact = facts.find(key.c_str()))
            facts.remove(fact);
    }
    // A change of the key's configured value; only observed keys hear of it.
    void change(const std::string &key, std::optional<int> value)
    {
        values_[key] = value;
        if (observed_.count(key))
            update(key);
    }

private:
    void update(const std::string &key)
    {
        ZebFact *fact = facts.find(key.c_str());
        if (!fact)
            fact = facts.create(key.c_str());
        std::optional<int> value = values_[key];
        if (!value) {
            facts.remove(fact);
            return;
        }
        zeb_fact_set(fact, "value", zeb_value_from_int(*value));
    }

    std::map<std::string, int> observed_;
    std::map<std::string, std::optional<int>> values_;
};

// Other plug-ins: the facts they made, and facts of ours that they took out
// of the store, each with a reference of theirs.
class Others {
public:
    explicit Others(std::mt19937 &random) : random_(random) {}
    ~Others()
    {
        for (ZebFact *fact : held()) {
            zeb_fact_store_remove(store(), fact);
            g_object_unref(fact);
        }
    }

    void insert_new(const std::vector<std::string> &keys)
    {
        ZebFact *fact = zeb_fact_new(name);
        switch (pick(6)) {
        case 0:
            break;   // no "key" field
        case 1:
            zeb_fact_set(fact, "key", zeb_value_from_int(int(pick(100))));
            break;
        case 2:
            zeb_fact_set(fact, "key", zeb_value_from_string(nullptr));
            break;
        default:
            zeb_fact_set(fact, "key", zeb_value_from_string(keys[pick(keys.size())].c_str()));
            break;
        }
        reused_addresses += ever_listed_.count(fact);
        zeb_fact_store_insert(store(), fact);
        made_.push_back(fact);
    }
    // Listed facts in a row, ours or theirs: one, or many at once.
    void take_out(size_t most)
    {
        guint length = g_slist_length(listed());
        if (length == 0)
            return;
        guint first = guint(pick(length));
        size_t count = 1 + pick(most);
        std::vector<ZebFact *> row;
        for (GSList *link = g_slist_nth(listed(), first); link && row.size() < count; link = link->next)
            row.push_back(static_cast<ZebFact *>(link->data));
        for (ZebFact *fact : row) {
            if (!holds(fact))
                taken_.push_back(static_cast<ZebFact *>(g_object_ref(fact)));
            zeb_fact_store_remove(store(), fact);
        }
    }
    void put_back()
    {
        std::vector<ZebFact *> out;
        for (ZebFact *fact : held())
            if (!g_slist_find(listed(), fact))
                out.push_back(fact);
        if (!out.empty())
            zeb_fact_store_insert(store(), out[pick(out.size())]);
    }
    // Lets go of a fact (listed or not) and makes a new one at once, which
    // the allocator likes to place where a freed fact was.
    void let_go(const std::vector<std::string> &keys)
    {
        std::vector<ZebFact *> facts = held();
        if (facts.empty())
            return;
        ZebFact *fact = facts[pick(facts.size())];
        made_.erase(std::remove(made_.begin(), made_.end(), fact), made_.end());
        taken_.erase(std::remove(taken_.begin(), taken_.end(), fact), taken_.end());
        zeb_fact_store_remove(store(), fact);
        g_object_unref(fact);
        insert_new(keys);
    }
    // Only their own facts: the mirror's "key" fields are its own.
    void rekey(const std::vector<std::string> &keys)
    {
        if (!made_.empty())
            zeb_fact_set(made_[pick(made_.size())], "key", zeb_value_from_string(keys[pick(keys.size())].c_str()));
    }
    void note_listed()
    {
        for (GSList *link = listed(); link; link = link->next)
            ever_listed_.insert(link->data);
    }

    unsigned reused_addresses = 0;

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    std::vector<ZebFact *> held() const
    {
        std::vector<ZebFact *> facts = made_;
        facts.insert(facts.end(), taken_.begin(), taken_.end());
        return facts;
    }
    bool holds(ZebFact *fact) const
    {
        std::vector<ZebFact *> facts = held();
        return std::find(facts.begin(), facts.end(), fact) != facts.end();
    }

    std::mt19937 &random_;
    std::vector<ZebFact *> made_;
    std::vector<ZebFact *> taken_;
    std::set<gpointer> ever_listed_;   // every address a listed fact ever had
};

std::string describe_list()
{
    std::ostringstream text;
    for (GSList *link = listed(); link; link = link->next) {
        auto *fact = static_cast<ZebFact *>(link->data);
        GValue *field = zeb_fact_get(fact, "key");
        text << "  " << static_cast<void *>(fact) << " key=";
        if (!field)
            text << "(none)";
        else if (!G_VALUE_HOLDS_STRING(field))
            text << "(not a string)";
        else if (!g_value_get_string(field))
            text << "(null)";
        else
            text << g_value_get_string(field);
        text << "\n";
    }
    return text.str();
}

// One change to the store, by the mirror or by others; says which.
std::string change_something(Mirror &mirror, Others &others, std::mt19937 &random, int value)
{
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    const std::string &key = our_keys[pick(our_keys.size())];
    size_t operation = pick(100);
    if (operation < 16) {
        mirror.observe(key);
        return "observe " + key;
    }
    if (operation < 30) {
        mirror.unobserve(key);
        return "unobserve " + key;
    }
    if (operation < 46) {
        mirror.change(key, value);
        return "set " + key;
    }
    if (operation < 54) {
        mirror.change(key, std::nullopt);
        return "unset " + key;
    }
    if (operation < 70 && g_slist_length(listed()) < most_listed) {
        others.insert_new(every_key);
        return "others insert";
    }
    if (operation < 78) {
        others.take_out(1);
        return "others take a fact out";
    }
    if (operation < 80) {
        others.take_out(most_listed / 2);
        return "others take many facts out";
    }
    if (operation < 88) {
        others.put_back();
        return "others put a fact back";
    }
    if (operation < 96) {
        others.let_go(every_key);
        return "others let go of a fact and make another";
    }
    others.rekey(every_key);
    return "others rewrite a key";
}

// Each step is one to three changes back to back, as when plug-ins react to
// one another's changes before anyone looks a key up again: lookups mend the
// copy, and what changed in between must not mislead it.
TEST(KeyFactsTest, LookupEqualsTheLiteralWalkAfterEveryStep)
{
    const unsigned long seed = from_environment("MIRROR_LOOKUP_SEED", 15);
    const unsigned long steps = from_environment("MIRROR_LOOKUP_STEPS", 10000);
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    const unsigned facts_at_start = zeb_fact_live_count();
    ASSERT_EQ(listed(), nullptr);

    std::vector<std::string> keys = every_key;
    unsigned reused = 0;
    {
        Mirror mirror;
        Others others(random);
        for (unsigned long step = 0; step < steps; ++step) {
            std::string changes;
            for (int n = 1 + std::uniform_int_distribution<int>(0, 2)(random); n > 0; --n) {
                changes += "  " + change_something(mirror, others, random, int(step)) + "\n";
                others.note_listed();
            }
            std::shuffle(keys.begin(), keys.end(), random);
            for (const std::string &k : keys) {
                ZebFact *expected = literal_lookup(name, k);
                ZebFact *found = mirror.facts.find(k.c_str());
                ASSERT_EQ(found, expected) << "seed " << seed << ", step " << step << ", key " << k
                                           << " after\n" << changes << "listed:\n" << describe_list();
            }
        }
        reused = others.reused_addresses;
        mirror.facts.remove_all();
    }
    std::printf("%lu steps, seed %lu: %u new facts of others took a freed fact's address\n", steps, seed,
                reused);
    RecordProperty("reused_addresses", std::to_string(reused));
    EXPECT_GT(reused, 0u) << "no address came back: the sequence proves less than it should";
    EXPECT_EQ(listed(), nullptr);
    EXPECT_EQ(zeb_fact_live_count(), facts_at_start) << "a reference kept or dropped twice";
}

} // namespace
