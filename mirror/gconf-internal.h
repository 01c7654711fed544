// The plug-in's state for one session bus: observed keys with their counts,
// the directories GConf listens to, and the key facts in the host's store.
#pragma once

#include "host-interfaces.h"

#include <gconf/gconf-client.h>

class KeyFacts;
class ListenedDirs;
struct daemon_watch;

struct key_observer {
    guint32 notify_id;
    gchar *key;
    gint32 refcount;
    guint64 sequence;   // creation order, which orders the listened directories
    GList *link;        // own cell in mirror_context::observers
    bool pending;       // not read yet: GConf could not be reached; read at the resync
};

struct mirror_context {
    GList *observers;            // key_observer records, most recently added first
    ListenedDirs *directories;   // the directories registered with the client
    ZebFactStore *fact_store;    // the host's, never released
    GConfClient *client;         // one reference owned
    GHashTable *observer_by_key; // key -> key_observer, beside the list
    KeyFacts *facts;             // the mirror's facts in the store, and their lookup
    guint64 next_sequence;
    daemon_watch *watch;         // follows the configuration daemon, or null
};

inline constexpr const char *mirror_fact_name = "com.harvo.policy.gconf";

mirror_context *init_gconf(int trace_flag);
void deinit_gconf(mirror_context *context);
gboolean observe(mirror_context *context, const gchar *key);
gboolean unobserve(mirror_context *context, const gchar *key);
void recalculate_directories(mirror_context *context);
void gconf_key_changed(GConfClient *client, guint connection_id, GConfEntry *entry,
                       gpointer user_data);
gboolean update_fact(mirror_context *context, GConfEntry *entry);

// After the configuration daemon was replaced: registers every listened
// directory anew, forgets the client's cached values and brings every observed
// key's fact up to date, writing only facts that differ from GConf. Answers
// the number of keys read back, changed or not.
guint resynchronize(mirror_context *context);
// Whether some observed key waits for GConf to be reachable again.
bool has_pending_keys(mirror_context *context);

// The fact whose "key" field holds `key`, the first listed; facts of the name
// without a usable "key" string are passed over.
ZebFact *find_key_fact(mirror_context *context, const gchar *key);
// Takes a fact of the mirror's name out of the store, dropping our reference
// when the fact is one we made.
void remove_mirror_fact(mirror_context *context, ZebFact *fact);

extern int internal_trace_flag;

#define INTERNAL_TRACE(...) \
    __trace_printf(internal_trace_flag, "gconf-internal", __LINE__, __func__, __VA_ARGS__)
