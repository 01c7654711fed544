#include "key-facts.h"

#include "host-interfaces.h"

#include <algorithm>
#include <cstring>

namespace {

// How far ahead the copy is searched for a cell's fact: facts taken out of
// the list since the last walk come off in small numbers.
constexpr size_t lookahead = 16;
// How many cells ahead of the walk are fetched into the cache.
constexpr size_t fetch_ahead = 16;

bool holds_key(ZebFact *fact, const char *key)
{
    GValue *field = zeb_fact_get(fact, "key");
    if (!field || !G_VALUE_HOLDS_STRING(field))
        return false;
    const gchar *text = g_value_get_string(field);
    return text && std::strcmp(text, key) == 0;
}

} // namespace

KeyFacts::KeyFacts(ZebFactStore *store, const char *name)
    : store_(store), name_(name),
      own_keys_(g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, free_own_key)),
      own_facts_(g_hash_table_new(g_direct_hash, g_direct_equal))
{
}

KeyFacts::~KeyFacts()
{
    release_all();
    g_hash_table_unref(own_facts_);
    g_hash_table_unref(own_keys_);
}

void KeyFacts::free_own_key(gpointer own)
{
    g_free(static_cast<OwnKey *>(own)->key);
    g_free(own);
}

ZebFact *KeyFacts::find(const char *key)
{
    // Facts of ours match by their key record: null when we hold none for `key`.
    auto *wanted = static_cast<const OwnKey *>(g_hash_table_lookup(own_keys_, key));
    const Seen *seen = seen_.data();
    size_t known = seen_.size(), at = 0;
    for (GSList *link = zeb_fact_store_get_facts_by_name(store_, name_.c_str()); link;
         link = link->next, ++at) {
        if (at + fetch_ahead < known)
            __builtin_prefetch(seen[at + fetch_ahead].cell);
        auto *fact = static_cast<ZebFact *>(link->data);
        if (at == known || seen[at].fact != fact) {
            mend(at, link);
            seen = seen_.data();
            known = seen_.size();
        }
        const OwnKey *own = seen[at].own;
        if (own ? own == wanted : holds_key(fact, key)) {
            hit_ = at;
            return fact;
        }
    }
    seen_.resize(at);
    return nullptr;
}

// The list's cell `link`, at `at`, holds another fact than the copy there, or
// the copy ends. When that fact follows a little further on in the copy, the
// facts before it were taken out of the list; otherwise it is new here, and
// what the copy held from here on is let go rather than searched, so that the
// copy never holds a fact twice.
void KeyFacts::mend(size_t at, GSList *link)
{
    auto *fact = static_cast<ZebFact *>(link->data);
    size_t end = std::min(seen_.size(), at + 1 + lookahead);
    for (size_t next = at + 1; next < end; ++next) {
        if (seen_[next].fact == fact) {
            seen_.erase(seen_.begin() + at, seen_.begin() + next);
            seen_[at].cell = link;
            return;
        }
    }
    seen_.resize(at);
    seen_.push_back({link, fact, static_cast<const OwnKey *>(g_hash_table_lookup(own_facts_, fact))});
}

ZebFact *KeyFacts::create(const char *key)
{
    ZebFact *fact = zeb_fact_new(name_.c_str());
    zeb_fact_set(fact, "key", zeb_value_from_string(key));
    zeb_fact_store_insert(store_, fact);

    auto *own = static_cast<OwnKey *>(g_hash_table_lookup(own_keys_, key));
    if (!own) {
        own = g_new0(OwnKey, 1);
        own->key = g_strdup(key);
        g_hash_table_insert(own_keys_, own->key, own);
    }
    ++own->facts;
    g_hash_table_insert(own_facts_, fact, own);
    return fact;
}

void KeyFacts::remove(ZebFact *fact)
{
    forget(fact);
    zeb_fact_store_remove(store_, fact);
    release(fact);
}

// The copy's entry of a fact leaving the list, usually where the last lookup
// found it.
void KeyFacts::forget(ZebFact *fact)
{
    auto entry = seen_.begin() + std::min(hit_, seen_.size());
    if (entry == seen_.end() || entry->fact != fact)
        entry = std::find_if(seen_.begin(), seen_.end(), [fact](const Seen &s) { return s.fact == fact; });
    if (entry != seen_.end())
        seen_.erase(entry);
}

// Drops our reference of a fact made here; no entry of the copy may name it
// any more.
void KeyFacts::release(ZebFact *fact)
{
    auto *own = static_cast<OwnKey *>(g_hash_table_lookup(own_facts_, fact));
    if (!own)
        return;
    g_hash_table_remove(own_facts_, fact);
    if (--own->facts == 0)
        g_hash_table_remove(own_keys_, own->key);
    g_object_unref(fact);
}

void KeyFacts::remove_all()
{
    seen_.clear();
    while (GSList *facts = zeb_fact_store_get_facts_by_name(store_, name_.c_str())) {
        ZebFact *fact = static_cast<ZebFact *>(facts->data);
        zeb_fact_store_remove(store_, fact);
        release(fact);
        // A store that refuses the removal must not keep us here forever.
        if (zeb_fact_store_get_facts_by_name(store_, name_.c_str()) == facts && facts->data == fact)
            break;
    }
    // Facts of ours that someone else took out of the store still hold our reference.
    release_all();
}

void KeyFacts::release_all()
{
    seen_.clear();
    g_hash_table_foreach(own_facts_, [](gpointer fact, gpointer, gpointer) { g_object_unref(fact); },
                         nullptr);
    g_hash_table_remove_all(own_facts_);
    g_hash_table_remove_all(own_keys_);
}
