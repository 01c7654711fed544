// The directories the plug-in has registered with GConf, as its traces tell.
#pragma once

#include <set>
#include <string>

namespace dir_traces {

// Switches the plug-in's traces on and follows them; call before loading it.
void follow();
// Listed now, per the "Add dir" and "Remove dir" traces since the last reset;
// a trace that adds a listed or removes an unlisted directory is a fault.
const std::set<std::string> &listed();
bool consistent();
void reset();

} // namespace dir_traces
