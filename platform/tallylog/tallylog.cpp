#include "tallylog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

tallylog_sink sink;
void *sink_data;
bool init_fails;

bool flag_enabled(std::string_view name)
{
    const char *list = std::getenv("TALLYLOG_FLAGS");
    if (!list)
        return false;
    std::string_view rest(list);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        // With TALLYLOG_FLAGS=net,disk the name disk matches the second item, and all matches
        // every name; a trailing comma ends the loop with rest empty.
        if (item == "all" || item == name)
            return true;
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

} // namespace

extern "C" {

int trace_init(void)
{
    return init_fails ? -1 : 0;
}

int trace_add_module(void *, struct trace_module *module)
{
    if (!module || !module->flags || module->count < 1)
        return -1;
    // The table is walked until count entries or the first null name, whichever comes first, and
    // entries without a flag pointer are skipped.
    for (long i = 0; i < module->count && module->flags[i].name; ++i) {
        if (module->flags[i].flag)
            *module->flags[i].flag = flag_enabled(module->flags[i].name) ? 1 : 0;
    }
    return 0;
}

int __trace_printf(int flag, const char *file, int line, const char *function,
                   const char *format, ...)
{
    // A disabled flag returns before any formatting is done.
    if (!flag)
        return 0;
    va_list args;
    va_start(args, format);
    char *text = nullptr;
    int length = vasprintf(&text, format, args);
    va_end(args);
    if (length < 0)
        return -1;
    // The text is freed right after the sink returns, so a sink must copy what it keeps. Without a
    // sink, the line goes to stderr with no newline added, so the format must carry its own.
    if (sink)
        sink(file, line, function, text, sink_data);
    else
        std::fprintf(stderr, "%s:%d %s: %s", file, line, function, text);
    std::free(text);
    return length;
}

void tallylog_set_sink(tallylog_sink new_sink, void *user_data)
{
    sink = new_sink;
    sink_data = user_data;
}

void tallylog_set_init_failure(int fail)
{
    init_fails = fail != 0;
}

} // extern "C"
