#include "zeb/fact.h"

#include <cstdlib>
#include <cstring>

struct _ZebFact {
    GObject parent;
    char *name;
    GHashTable *fields;        // field name -> owned GValue
    ZebFactStore *store;       // the store that lists it, or null
};

struct ZebFactClass {
    GObjectClass parent_class;
};

namespace {

unsigned live_facts;
gboolean store_available = TRUE;

void value_free(gpointer data)
{
    auto *value = static_cast<GValue *>(data);
    g_value_unset(value);
    g_free(value);
}

} // namespace

G_DEFINE_TYPE(ZebFact, zeb_fact, G_TYPE_OBJECT)

static void zeb_fact_finalize(GObject *object)
{
    ZebFact *fact = reinterpret_cast<ZebFact *>(object);
    g_hash_table_unref(fact->fields);
    g_free(fact->name);
    --live_facts;
    G_OBJECT_CLASS(zeb_fact_parent_class)->finalize(object);
}

static void zeb_fact_class_init(ZebFactClass *klass)
{
    G_OBJECT_CLASS(klass)->finalize = zeb_fact_finalize;
}

static void zeb_fact_init(ZebFact *fact)
{
    fact->fields = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, value_free);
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
    static ZebFactStore *store;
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
    return list ? list->head : nullptr;
}

int zeb_fact_store_insert(ZebFactStore *store, ZebFact *fact)
{
    g_return_val_if_fail(store && ZEB_IS_FACT(fact), FALSE);
    g_return_val_if_fail(fact->store == nullptr, FALSE);
    auto *list = static_cast<FactList *>(g_hash_table_lookup(store->by_name, fact->name));
    if (!list) {
        list = new FactList;
        g_hash_table_insert(store->by_name, g_strdup(fact->name), list);
    }
    GSList *link = g_slist_alloc();
    link->data = g_object_ref(fact);
    link->next = nullptr;
    if (list->tail)
        list->tail->next = link;
    else
        list->head = link;
    list->tail = link;
    fact->store = store;
    notify(store, ZEB_FACT_INSERTED, fact, nullptr);
    return TRUE;
}

int zeb_fact_store_remove(ZebFactStore *store, ZebFact *fact)
{
    g_return_val_if_fail(store && ZEB_IS_FACT(fact), FALSE);
    if (fact->store != store)
        return FALSE;
    auto *list = static_cast<FactList *>(g_hash_table_lookup(store->by_name, fact->name));
    GSList *previous = nullptr;
    for (GSList *link = list ? list->head : nullptr; link; previous = link, link = link->next) {
        if (link->data != fact)
            continue;
        if (previous)
            previous->next = link->next;
        else
            list->head = link->next;
        if (list->tail == link)
            list->tail = previous;
        g_slist_free_1(link);
        fact->store = nullptr;
        notify(store, ZEB_FACT_REMOVED, fact, nullptr);
        g_object_unref(fact);
        return TRUE;
    }
    return FALSE;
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
    return static_cast<GValue *>(g_hash_table_lookup(fact->fields, field));
}

int zeb_fact_set(ZebFact *fact, const char *field, GValue *value)
{
    g_return_val_if_fail(ZEB_IS_FACT(fact) && field && value, FALSE);
    g_hash_table_replace(fact->fields, g_strdup(field), value);
    notify(fact->store, ZEB_FACT_CHANGED, fact, field);
    return TRUE;
}

char **zeb_fact_list_fields(ZebFact *fact)
{
    g_return_val_if_fail(ZEB_IS_FACT(fact), nullptr);
    guint count = 0;
    auto **keys = reinterpret_cast<char **>(g_hash_table_get_keys_as_array(fact->fields, &count));
    char **names = g_new0(char *, count + 1);
    for (guint i = 0; i < count; ++i)
        names[i] = g_strdup(keys[i]);
    g_free(keys);
    std::qsort(names, count, sizeof *names, [](const void *a, const void *b) {
        return std::strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
    });
    return names;
}

GValue *zeb_value_from_string(const char *text)
{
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
