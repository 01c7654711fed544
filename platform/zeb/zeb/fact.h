// Fact store of the policy framework host (libzebfact): named GObject facts
// whose fields hold GValues, kept in one process-wide store.
#pragma once

#include <glib-object.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ZebFact ZebFact;
typedef struct _ZebFactStore ZebFactStore;

GType zeb_fact_get_type(void);
#define ZEB_TYPE_FACT (zeb_fact_get_type())
#define ZEB_IS_FACT(obj) (G_TYPE_CHECK_INSTANCE_TYPE((obj), ZEB_TYPE_FACT))

// Interface used by plug-ins.
ZebFactStore *zeb_get_fact_store(void);
// Facts of that name in the order they were inserted; the list stays the store's.
GSList *zeb_fact_store_get_facts_by_name(ZebFactStore *store, const char *name);
// The store keeps its own reference while the fact is listed.
int zeb_fact_store_insert(ZebFactStore *store, ZebFact *fact);
int zeb_fact_store_remove(ZebFactStore *store, ZebFact *fact);
// A new fact with one reference for the caller.
ZebFact *zeb_fact_new(const char *name);
// The field's value, borrowed, or null.
GValue *zeb_fact_get(ZebFact *fact, const char *field);
// Replaces the field's value and takes the value (a g_malloc'd GValue) over.
int zeb_fact_set(ZebFact *fact, const char *field, GValue *value);
GValue *zeb_value_from_string(const char *text);
GValue *zeb_value_from_int(int number);

// Host side.
const char *zeb_fact_get_name(ZebFact *fact);
// Field names of a fact, sorted; free with g_strfreev.
char **zeb_fact_list_fields(ZebFact *fact);
// Facts made and not yet finalized, process-wide.
unsigned zeb_fact_live_count(void);
// Makes zeb_get_fact_store answer null (the host has no store yet).
void zeb_fact_store_set_available(gboolean available);

typedef enum { ZEB_FACT_INSERTED, ZEB_FACT_CHANGED, ZEB_FACT_REMOVED } ZebFactEvent;
typedef void (*zeb_fact_watch)(ZebFactEvent event, ZebFact *fact, const char *field,
                               void *user_data);
// One watcher of every change to a listed fact; null stops watching.
void zeb_fact_store_set_watch(ZebFactStore *store, zeb_fact_watch watch, void *user_data);

#ifdef __cplusplus
}
#endif
