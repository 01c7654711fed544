/*
 * Turns GValues and facts into one-line text. Strings are escaped and quoted, other types use
 * GLib's value rendering, and a fact is its name followed by its fields in sorted order.
 */
#include "fact-text.h"

std::string describe_value(const GValue *value)
{
    if (!value)
        return "(none)";
    if (G_VALUE_HOLDS_STRING(value)) {
        const char *text = g_value_get_string(value);
        // A string GValue holding null prints as (null), unlike a missing value, which prints as
        // (none).
        if (!text)
            return "(null)";
        char *escaped = g_strescape(text, nullptr);
        std::string quoted = std::string("\"") + escaped + "\"";
        g_free(escaped);
        return quoted;
    }
    char *text = g_strdup_value_contents(value);
    std::string result = text;
    g_free(text);
    return result;
}

std::string describe_fact(ZebFact *fact)
{
    std::string line = zeb_fact_get_name(fact);
    char **fields = zeb_fact_list_fields(fact);
    for (char **field = fields; *field; ++field)
        line += std::string(" ") + *field + "=" + describe_value(zeb_fact_get(fact, *field));
    g_strfreev(fields);
    return line;
}

std::vector<std::string> describe_facts(ZebFactStore *store, const char *name)
{
    std::vector<std::string> texts;
    for (GSList *link = zeb_fact_store_get_facts_by_name(store, name); link; link = link->next)
        texts.push_back(describe_fact(static_cast<ZebFact *>(link->data)));
    return texts;
}
