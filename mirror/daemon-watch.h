// Follows the configuration daemon's name on the session bus while a mirror
// context exists. GConf's client neither notices reliably that its daemon was
// replaced nor recovers its listening when the daemon went away cleanly, so a
// new owner of the daemon's name makes the context resynchronize. Losing the
// bus itself is beyond in-process repair: the host is asked for a restart.
//
// The plug-in's bus connection is its own (GConf's and the host's keep their
// settings) and never ends the process; it is made with the first watch and
// kept for later contexts until release_daemon_bus().
#pragma once

struct mirror_context;
struct daemon_watch;

// Null when the session bus cannot be reached; the mirror then works as
// before, only without the resynchronization.
daemon_watch *start_daemon_watch(mirror_context *context);
void stop_daemon_watch(daemon_watch *watch);
// Closes the plug-in's bus connection; for the plug-in's exit.
void release_daemon_bus();
