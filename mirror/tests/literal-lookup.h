// The rule for a key's fact, read literally: the first listed fact of the
// name whose "key" field holds that string, opening every fact front to back.
#pragma once

#include "zeb/fact.h"

#include <string>

inline ZebFact *literal_lookup(const char *name, const std::string &key)
{
    for (GSList *link = zeb_fact_store_get_facts_by_name(zeb_get_fact_store(), name); link; link = link->next) {
        auto *fact = static_cast<ZebFact *>(link->data);
        GValue *field = zeb_fact_get(fact, "key");
        if (field && G_VALUE_HOLDS_STRING(field) && g_value_get_string(field) &&
            key == g_value_get_string(field))
            return fact;
    }
    return nullptr;
}
