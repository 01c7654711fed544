/*
 * Rebuilds the set of directories the plug-in listens to from its trace lines. follow() turns all
 * traces on and routes them to collect, which keeps only lines from recalculate_directories and
 * adds or erases the quoted directory. sound turns false once an add finds the name already
 * present or a remove finds it absent, and it stays false until reset().
 */
#include "dir_traces.h"

#include "tallylog.h"

#include <cstdlib>
#include <string_view>

namespace dir_traces {

namespace {

std::set<std::string> dirs;
bool sound = true;

// The text between the first "'" and the last one.
std::string quoted(std::string_view text)
{
    size_t open = text.find('\'');
    size_t close = text.rfind('\'');
    // An empty string comes back when fewer than two quotes are present.
    if (open == std::string_view::npos || close <= open)
        return {};
    return std::string(text.substr(open + 1, close - open - 1));
}

void collect(const char *, int, const char *function, const char *text, void *)
{
    if (std::string_view(function) != "recalculate_directories")
        return;
    std::string_view line(text);
    if (line.rfind("Add dir '", 0) == 0)
        sound &= dirs.insert(quoted(line)).second;
    else if (line.rfind("Remove dir '", 0) == 0)
        sound &= dirs.erase(quoted(line)) == 1;
}

} // namespace

void follow()
{
    setenv("TALLYLOG_FLAGS", "all", 1);
    tallylog_set_sink(collect, nullptr);
}

const std::set<std::string> &listed()
{
    return dirs;
}

bool consistent()
{
    return sound;
}

void reset()
{
    dirs.clear();
    sound = true;
}

} // namespace dir_traces
