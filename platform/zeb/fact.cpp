/*
 * Keeps named GObject facts whose fields hold heap-allocated GValues, and one process-wide store,
 * built on first use, that files facts by name in insertion order. zeb_fact_store_insert takes a
 * reference to a fact, appends it to the list for its name and records the list cell before it.
 * zeb_fact_store_remove uses that recorded cell to unlink the fact without a walk, then drops the
 * reference. Inserting, removing and setting a field on a listed fact all report to the store's
 * single watcher. A count of live facts goes up in instance init and down in finalize.
 */
#include "zeb/fact.h"

#include <cstdlib>
#include <cstring>

// A fact has a handful of fields: a short array searched front to back costs
// less than a hash table per fact. Field names are few and shared by every
// fact, so each is kept once (interned) rather than copied into each fact.
struct FactField {
    // Comes from g_intern_string, so it stays valid for the life of the process and is never freed
    // per fact.
    const char *name;   // interned
    // Released with value_free, so it must be a g_new-allocated, initialised GValue, such as
    // zeb_value_from_string and zeb_value_from_int return.
    GValue *value;      // owned
};

struct _ZebFact {
    GObject parent;
    char *name;
    FactField *fields;
    guint field_count;
    ZebFactStore *store;   // the store that lists it, or null
    // Set only together with store; removal reads the next cell from it, or from the list head
    // when it is null.
    GSList *previous;      // while listed: the cell before its own, null at the front
};

struct ZebFactClass {
    GObjectClass parent_class;
};

namespace {

// Read by zeb_fact_live_count.
unsigned live_facts;
// Gates only what zeb_get_fact_store returns; a store already built stays in memory while this is
// false.
gboolean store_available = TRUE;

void value_free(GValue *value)
{
    g_value_unset(value);
    g_free(value);
}

// Linear strcmp scan that returns the first match; zeb_fact_set never adds a name twice, so at
// most one field matches.
FactField *find_field(ZebFact *fact, const char *name)
{
    for (guint i = 0; i < fact->field_count; ++i)
        if (std::strcmp(fact->fields[i].name, name) == 0)
            return &fact->fields[i];
    return nullptr;
}

} // namespace

G_DEFINE_TYPE(ZebFact, zeb_fact, G_TYPE_OBJECT)

static void zeb_fact_finalize(GObject *object)
{
    // A listed fact cannot get here, because the store holds a reference, so finalize does no
    // unlinking.
    ZebFact *fact = reinterpret_cast<ZebFact *>(object);
    for (guint i = 0; i < fact->field_count; ++i)
        value_free(fact->fields[i].value);
    g_free(fact->fields);
    g_free(fact->name);
    --live_facts;
    G_OBJECT_CLASS(zeb_fact_parent_class)->finalize(object);
}

static void zeb_fact_class_init(ZebFactClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = zeb_fact_finalize;
}

static void zeb_fact_init(ZebFact *)
{
    ++live_facts;
}

// Per name, the facts in insertion order; the tail makes appending cheap.
struct FactList {
    GSList *head = nullptr;
    GSList *tail = nullptr;
};

struct _ZebFactStore {
    GHashTable *by_name;   // name -> FactList
    zeb_fact_watch watch;
    void *watch_data;
};

namespace {

void notify(ZebFactStore *store, ZebFactEvent event, ZebFact *fact, const char *field)
{
    if (store && store->watch)
        store->watch(event, fact, field, store->watch_data);
}

} // namespace

extern "C" {

ZebFactStore *zeb_get_fact_store(void)
{
    // Built on the first call and never freed. Keys are copies of fact names that the table frees,
    // and the values are FactList objects deleted by the lambda.
    static ZebFactStore *store;
    // While the store is marked unavailable, it is neither created nor returned, even if it
    // already exists.
    if (!store_available)
        return nullptr;
    if (!store) {
        store = g_new0(ZebFactStore, 1);
        store->by_name = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, [](gpointer list) {
            delete static_cast<FactList *>(list);
        });
    }
    return store;
}

void zeb_fact_store_set_available(gboolean available)
{
    store_available = available;
}

GSList *zeb_fact_store_get_facts_by_name(ZebFactStore *store, const char *name)
{
    g_return_val_if_fail(store && name, nullptr);
    auto *list = static_cast<FactList *>(g_hash_table_lookup(store->by_name, name));
    // The head belongs to the store: callers must not free it, and the next insert or remove can
    // change it.
    return list ? list->head : nullptr;
}

int zeb_fact_store_insert(ZebFactStore *store, ZebFact *fact)
{
    g_return_val_if_fail(store && ZEB_IS_FACT(fact), FALSE);
    // A fact can be in at most one store, so a second insert fails.
    g_return_val_if_fail(fact->store == nullptr, FALSE);
    auto *list = static_cast<FactList *>(g_hash_table_lookup(store->by_name, fact->name));
    if (!list) {
        list = new FactList;
        g_hash_table_insert(store->by_name, g_strdup(fact->name), list);
    }
    GSList *link = g_slist_alloc();
    link->data = g_object_ref(fact);
    link->next = nullptr;
    // Example: with A listed, inserting B sets B's previous to A's cell, links A's cell to B's,
    // and B's cell becomes the tail.
    fact->previous = list->tail;
    if (list->tail)
        list->tail->next = link;
    else
        list->head = link;
    list->tail = link;
    fact->store = store;
    notify(store, ZEB_FACT_INSERTED, fact, nullptr);
    return TRUE;
}

// Each listed fact knows the cell before its own, so that it comes out of
// its singly linked list without a walk.
int zeb_fact_store_remove(ZebFactStore *store, ZebFact *fact)
{
    g_return_val_if_fail(store && ZEB_IS_FACT(fact), FALSE);
    // Also rejects facts that were never inserted, whose store is null.
    if (fact->store != store)
        return FALSE;
    auto *list = static_cast<FactList *>(g_hash_table_lookup(store->by_name, fact->name));
    GSList *previous = fact->previous;
    // Example: in [A,B,C], removing B takes A's cell as previous and reads B's cell from its next.
    GSList *link = previous ? previous->next : list->head;
    if (previous)
        previous->next = link->next;
    else
        list->head = link->next;
    // Continuing the example, C's previous becomes A's cell. Removing C instead would make A's
    // cell the tail.
    if (link->next)
        static_cast<ZebFact *>(link->next->data)->previous = previous;
    else
        list->tail = previous;
    g_slist_free_1(link);
    fact->store = nullptr;
    fact->previous = nullptr;
    // The watcher is told while the store's reference is still held. The unref that follows may
    // finalize the fact if the caller holds no reference.
    notify(store, ZEB_FACT_REMOVED, fact, nullptr);
    g_object_unref(fact);
    return TRUE;
}

void zeb_fact_store_set_watch(ZebFactStore *store, zeb_fact_watch watch, void *user_data)
{
    g_return_if_fail(store);
    store->watch = watch;
    store->watch_data = user_data;
}

ZebFact *zeb_fact_new(const char *name)
{
    g_return_val_if_fail(name, nullptr);
    auto *fact = static_cast<ZebFact *>(g_object_new(ZEB_TYPE_FACT, nullptr));
    fact->name = g_strdup(name);
    return fact;
}

const char *zeb_fact_get_name(ZebFact *fact)
{
    g_return_val_if_fail(ZEB_IS_FACT(fact), nullptr);
    return fact->name;
}

GValue *zeb_fact_get(ZebFact *fact, const char *field)
{
    g_return_val_if_fail(ZEB_IS_FACT(fact) && field, nullptr);
    FactField *found = find_field(fact, field);
    return found ? found->value : nullptr;
}

int zeb_fact_set(ZebFact *fact, const char *field, GValue *value)
{
    g_return_val_if_fail(ZEB_IS_FACT(fact) && field && value, FALSE);
    // Replacing a value frees the old one. Adding a field grows the array by one and interns the
    // name.
    if (FactField *found = find_field(fact, field)) {
        value_free(found->value);
        found->value = value;
    } else {
        fact->fields = g_renew(FactField, fact->fields, fact->field_count + 1);
        fact->fields[fact->field_count++] = {g_intern_string(field), value};
    }
    // An unlisted fact has a null store, so notify sends nothing for it.
    notify(fact->store, ZEB_FACT_CHANGED, fact, field);
    return TRUE;
}

char **zeb_fact_list_fields(ZebFact *fact)
{
    g_return_val_if_fail(ZEB_IS_FACT(fact), nullptr);
    // g_new0 leaves the extra last slot null, which ends the array for g_strfreev.
    char **names = g_new0(char *, fact->field_count + 1);
    for (guint i = 0; i < fact->field_count; ++i)
        names[i] = g_strdup(fact->fields[i].name);
    // Compares the strings the slots point to, so fields "value" and "key" come back as "key",
    // "value", null.
    std::qsort(names, fact->field_count, sizeof *names, [](const void *a, const void *b) {
        return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
    });
    return names;
}

GValue *zeb_value_from_string(const char *text)
{
    // g_new0 zeroes the GValue, which g_value_init requires.
    GValue *value = g_new0(GValue, 1);
    g_value_init(value, G_TYPE_STRING);
    g_value_set_string(value, text);
    return value;
}

GValue *zeb_value_from_int(int number)
{
    GValue *value = g_new0(GValue, 1);
    g_value_init(value, G_TYPE_INT);
    g_value_set_int(value, number);
    return value;
}

unsigned zeb_fact_live_count(void)
{
    return live_facts;
}

} // extern "C"
