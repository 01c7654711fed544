// Plays the user at the demo's window through the XTest extension: waits for
// the window, moves the pointer over it and presses a key.
//
//   swirl-poke wait [SECONDS]               wait until "GL test" is shown, print where
//   swirl-poke drag X1 Y1 X2 Y2 [STEPS]     sweep the pointer, window coordinates
//   swirl-poke key                          focus the window, press and release Escape
//   swirl-poke wm-ready [SECONDS]           wait until a window manager, if any, frames windows
#include "cli-args.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr const char *window_name = "GL test";
constexpr const char *program = "swirl-poke";

void print_help()
{
    std::fputs("Usage: swirl-poke COMMAND [ARGUMENT]...\n"
               "Play the user at the swirl demo's window \"GL test\" on $DISPLAY through the\n"
               "XTest extension.\n"
               "\n"
               "Commands:\n"
               "  wait [SECONDS]            wait until the window is shown, print where it is\n"
               "  drag X1 Y1 X2 Y2 [STEPS]  sweep the pointer from X1,Y1 to X2,Y2 (window\n"
               "                            coordinates, -32768 to 32767) in STEPS steps\n"
               "                            (default 40)\n"
               "  key                       focus the window, press and release Escape\n"
               "  wm-ready [SECONDS]        wait until a window manager, if any, frames windows\n"
               "SECONDS is at most how long to wait (default 10).\n"
               "\n"
               "Options:\n"
               "  -h, --help  show this help and exit\n",
               stdout);
    std::exit(0);
}

// How many words each command takes after its name: at least, at most.
struct command_shape {
    const char *name;
    int least, most;
};
constexpr command_shape commands[] = {
    {"wait", 0, 1}, {"drag", 4, 5}, {"key", 0, 0}, {"wm-ready", 0, 1},
};

// Depth-first search below `parent`; a window manager puts the demo's window
// inside a frame, so it need not be a child of the root.
Window find_named(Display *display, Window parent)
{
    Window root_return, parent_return, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char *name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            XWindowAttributes attributes;
            if (std::strcmp(name, window_name) == 0 &&
                XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found = children[i];
            XFree(name);
        }
        if (!found)
            found = find_named(display, children[i]);
    }
    if (children)
        XFree(children);
    return found;
}

Window wait_for_window(Display *display, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (Window window = find_named(display, DefaultRootWindow(display)))
            return window;
        if (std::chrono::steady_clock::now() > deadline)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A window manager announces itself on the root window before it handles
// map requests, and a window mapped in between may stay unmapped for good.
// So map small probe windows until one gets framed (reparented).
bool window_manager_ready(Display *display, double seconds)
{
    const Window root = DefaultRootWindow(display);
    Atom type;
    int format;
    unsigned long count = 0, left;
    unsigned char *data = nullptr;
    XGetWindowProperty(display, root, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0,
                       1, False, AnyPropertyType, &type, &format, &count, &left, &data);
    if (data)
        XFree(data);
    if (count == 0)
        return true;  // no window manager: windows map at once

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        XSetWindowAttributes attributes{};
        attributes.event_mask = StructureNotifyMask;
        Window probe = XCreateWindow(display, root, 0, 0, 1, 1, 0, CopyFromParent, InputOutput,
                                     nullptr, CWEventMask, &attributes);
        XMapWindow(display, probe);
        XFlush(display);
        bool framed = false;
        for (int i = 0; i < 25 && !framed; ++i) {
            XEvent event;
            while (!framed && XCheckTypedWindowEvent(display, probe, ReparentNotify, &event))
                framed = event.xreparent.parent != root;
            if (!framed)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        XDestroyWindow(display, probe);
        XSync(display, True);
        if (framed)
            return true;
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Pointer motion through XTest is in screen coordinates.
void move_to(Display *display, Window window, int x, int y)
{
    int root_x = 0, root_y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &root_x, &root_y,
                          &child);
    XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, CurrentTime);
    XSync(display, False);
}

int coordinate(const char *what, const char *text)
{
    return static_cast<int>(cli::number(program, what, text, -32768, 32767));
}

}  // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (cli::is_help(argv[i]))
            print_help();
    }
    if (argc < 2)
        cli::fail(program, "missing COMMAND");
    cli::refuse_option(program, argv[1]);
    const std::string command = argv[1];
    const command_shape *shape = nullptr;
    for (const command_shape &candidate : commands) {
        if (command == candidate.name)
            shape = &candidate;
    }
    if (!shape)
        cli::fail(program, "unknown command '%s'", argv[1]);
    const int words = argc - 2;
    if (words < shape->least || words > shape->most)
        cli::fail(program, "wrong number of arguments for %s", argv[1]);

    const bool timed = command == "wait" || command == "wm-ready";
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0, steps = 40;
    double seconds = 10;
    if (timed && words == 1)
        seconds = cli::decimal(program, "SECONDS", argv[2], 0, 86400);
    if (command == "drag") {
        x1 = coordinate("X1", argv[2]);
        y1 = coordinate("Y1", argv[3]);
        x2 = coordinate("X2", argv[4]);
        y2 = coordinate("Y2", argv[5]);
        if (words == 5)
            steps = static_cast<int>(cli::number(program, "STEPS", argv[6], 1, 100000));
    }

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "swirl-poke: cannot connect to X server\n");
        return 1;
    }
    int event_base, error_base, major, minor;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "swirl-poke: the X server has no XTest extension\n");
        return 1;
    }
    if (command == "wm-ready") {
        const bool ready = window_manager_ready(display, seconds);
        if (!ready)
            std::fprintf(stderr, "swirl-poke: the window manager frames no window\n");
        XCloseDisplay(display);
        return ready ? 0 : 1;
    }
    Window window = wait_for_window(display, seconds);
    if (!window) {
        std::fprintf(stderr, "swirl-poke: no window \"%s\" appeared\n", window_name);
        return 1;
    }

    if (command == "wait") {
        XWindowAttributes attributes;
        XGetWindowAttributes(display, window, &attributes);
        int root_x = 0, root_y = 0;
        Window child;
        XTranslateCoordinates(display, window, attributes.root, 0, 0, &root_x, &root_y, &child);
        std::printf("window 0x%lx at %d,%d, %dx%d\n", window, root_x, root_y, attributes.width,
                    attributes.height);
    } else if (command == "drag") {
        // Small steps with a pause, so that the demo draws frames along the way.
        for (int i = 0; i <= steps; ++i) {
            move_to(display, window, x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps);
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    } else {
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        const KeyCode key = XKeysymToKeycode(display, XK_Escape);
        XTestFakeKeyEvent(display, key, True, CurrentTime);
        XTestFakeKeyEvent(display, key, False, CurrentTime);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return 0;
}
