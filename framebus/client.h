// The framebus-client command: records a PID list for a video section in the
// "/framebus" segment and tells the X server's root window about it.
#pragma once

#include <X11/Xlib.h>

extern Display *client_display;  // connection to ":0", kept open until exit
extern Atom update_atom;         // "_KOVAN_FRAMEBUS_UPDATE"
extern Window root_window;       // root of the default screen of client_display

// Returns the exit status; argument errors and "-h" end the process at once.
int framebus_client_main(int argc, char **argv);

[[noreturn]] void print_usage(int status);

// X error handler: reports the error and lets the run go on.
int report_x_error(Display *display, XErrorEvent *error);
