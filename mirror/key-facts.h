// The mirror's facts in the host's store: the ones made here, which we hold a
// reference to, and the lookup of a key's fact.
//
// A key's fact is the first listed fact of the name whose "key" field is that
// string, whoever made it, as the store lists it at the moment of the lookup.
// The host hands out only its list, with no length and no change signal, so an
// exact lookup must pass over every fact listed before the match: the walk is
// the floor. What it need not do is open those facts. We keep a copy of the
// list as last walked, one entry per cell: the fact's address and, for a fact
// made here, its key record. A cell that still holds the copy's fact at that
// place is known: a known fact of ours matches when its key record is the
// wanted key's, with no field lookup, no string compare and no access to the
// fact. Anyone else's fact is read afresh every time, since others may change
// it. Where the list differs from the copy, the copy is mended on the way.
//
// The copy is trusted only for facts we still hold, since an address names a
// fact only while the fact lives. A fact of ours leaves the copy when we drop
// our reference, so its address, once freed and given to another fact, is
// never taken for ours; an entry for anyone else's fact is harmless, as it is
// read afresh anyway. Cells are not compared: only what they hold matters, and
// a reused cell holding a known fact is as good as the old one. The copy also
// knows where the next cells lie, which lets the walk ask for them ahead of
// time: a long-lived list is scattered over memory, and a plain walk waits on
// every `next` in turn.
//
// A fact made here keeps its "key" field as we set it; a store never lists one
// fact twice.
#pragma once

#include <glib-object.h>

#include <string>
#include <vector>

typedef struct _ZebFact ZebFact;
typedef struct _ZebFactStore ZebFactStore;

class KeyFacts {
public:
    KeyFacts(ZebFactStore *store, const char *name);
    ~KeyFacts();   // drops our reference of every fact made here that we still hold
    KeyFacts(const KeyFacts &) = delete;
    KeyFacts &operator=(const KeyFacts &) = delete;

    // The first listed fact of the name whose "key" field holds the string
    // `key`; facts without a string "key" are passed over. Null when none.
    ZebFact *find(const char *key);
    // A new fact of the name for `key`, inserted into the store; we hold it.
    ZebFact *create(const char *key);
    // Takes `fact` out of the store, and drops our reference if we made it.
    void remove(ZebFact *fact);
    // Takes every fact of the name out of the store, whoever made it, and
    // drops every reference we hold, also of facts others took out.
    void remove_all();

private:
    struct OwnKey {
        gchar *key;
        unsigned facts;   // facts made here for it that we still hold
    };
    struct Seen {
        GSList *cell;        // where it was, to be fetched ahead; never read here
        ZebFact *fact;
        const OwnKey *own;   // null for a fact made elsewhere
    };

    void mend(size_t at, GSList *link);
    void forget(ZebFact *fact);
    void release(ZebFact *fact);
    void release_all();
    static void free_own_key(gpointer own);

    ZebFactStore *store_;
    std::string name_;
    std::vector<Seen> seen_;   // the list as last walked, front to back
    size_t hit_ = 0;           // where the last lookup found its fact
    GHashTable *own_keys_;     // key -> OwnKey
    GHashTable *own_facts_;    // fact made here -> its OwnKey
};
