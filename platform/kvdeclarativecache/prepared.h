// Objects made ahead of a launch request, in a process that a launch server
// keeps ready: the first qApplication and qQuickView calls hand them out
// instead of making new ones.
#pragma once

class QGuiApplication;

namespace kvcache {

class CacheView;

// The most arguments a prepared application can take over.
constexpr int max_prepared_arguments = 65535;

// Makes the application (connected to the display, named name until it is
// handed out) and the view, imports the Qt Quick and organizer modules and
// brings up the GL driver and the scene graph once off screen, so that a
// launcher starting with them pays for none of it. Does not return when the
// display cannot be reached.
void prepare(const char *name);

// The prepared application with its argument list set to the launcher's
// (which must hold no option that the application acts on when constructed),
// or null when there is none left to hand out.
QGuiApplication *take_prepared_application(int argc, char **argv);
// The prepared view, or null when there is none left to hand out.
CacheView *take_prepared_view();

// True when something prepared was never handed out: the process must then
// end without tearing Qt down around it.
bool prepared_left_over();

} // namespace kvcache
