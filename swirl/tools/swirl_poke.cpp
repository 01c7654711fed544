// Plays the user at the demo's window through the XTest extension: waits for
// the window, moves the pointer over it and presses a key.
//
//   swirl-poke wait [SECONDS]               wait until "GL test" is shown, print where
//   swirl-poke drag X1 Y1 X2 Y2 [STEPS]     sweep the pointer, window coordinates
//   swirl-poke key                          focus the window, press and release Escape
//   swirl-poke wm-ready [SECONDS]           wait until a window manager, if any, frames windows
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

int usage()
{
    std::fprintf(stderr, "usage: swirl-poke wait [SECONDS] | drag X1 Y1 X2 Y2 [STEPS] | key | "
                         "wm-ready [SECONDS]\n");
    return 2;
}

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

bool parse_int(const char *text, int &value)
{
    char *end = nullptr;
    long parsed = std::strtol(text, &end, 10);
    if (end == text || *end || parsed < -32768 || parsed > 32767)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    const bool timed = command == "wait" || command == "wm-ready";
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0, steps = 40;
    const bool valid =
        (timed && argc <= 3) || (command == "key" && argc == 2) ||
        (command == "drag" && (argc == 6 || argc == 7) && parse_int(argv[2], x1) &&
         parse_int(argv[3], y1) && parse_int(argv[4], x2) && parse_int(argv[5], y2) &&
         (argc == 6 || (parse_int(argv[6], steps) && steps >= 1)));
    if (!valid)
        return usage();
    const double seconds = timed && argc == 3 ? std::atof(argv[2]) : 10;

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
