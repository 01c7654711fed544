// The plug-in linked into a fuzz target and driven the way the host drives it:
// init through its descriptor, a "NewSession" announcement through its signal
// table, keys through its two exported methods. GConf is the real one, on the
// session bus of scripts/sandbox --gconf.
#pragma once

#include "host-interfaces.h"

#include <functional>
#include <string>

namespace harness {

// Loads the plug-in (with a "keys" parameter unless null) and makes every
// failed GLib precondition, in GConf or anywhere, fatal.
void start(const char *keys = nullptr);
// Delivers "NewSession", building or rebuilding the mirror.
void announce();
// Changes the "keys" parameter for the next announcement (null removes it).
void set_keys_parameter(const char *keys);

gboolean set_observer(const std::string &key);
gboolean unset_observer(const std::string &key);

// The facts named "com.harvo.policy.gconf", and the first one of a key.
unsigned mirror_fact_count();
ZebFact *fact_of(const std::string &key);

// Iterates the main context until `done` holds; false after `timeout_ms`.
bool wait_until(const std::function<bool()> &done, int timeout_ms);

} // namespace harness
