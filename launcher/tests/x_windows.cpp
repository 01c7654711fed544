/*
 * Opens an Xlib connection to the default display and keeps it for the object's lifetime; copying
 * is deleted. A process's window is found through the root's _NET_CLIENT_LIST and each client's
 * _NET_WM_PID, and its size and _NET_WM_STATE are then read. wait_for_fullscreen polls every 20 ms
 * until that window is marked full screen and matches the screen's size exactly. ask_to_close
 * sends a WM_DELETE_WINDOW client message, the request a close button makes.
 */
#include "x_windows.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Reads a property of 32-bit items (Xlib hands them out as longs).
std::vector<unsigned long> property(Display *display, Window window, const char *name, Atom type)
{
    Atom actual_type;
    int format;
    unsigned long count, left;
    unsigned char *data = nullptr;
    std::vector<unsigned long> items;
    // The length counts 32-bit units, so at most 1024 items are read. Anything not in format 32 is
    // dropped, yet the returned data is still freed below.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                           &actual_type, &format, &count, &left, &data) == Success
        && data && format == 32) {
        // Xlib hands format-32 data out as an array of long, so the cast gives one element per
        // item.
        auto *values = reinterpret_cast<unsigned long *>(data);
        items.assign(values, values + count);
    }
    if (data)
        XFree(data);
    return items;
}

} // namespace

// A null name makes Xlib use $DISPLAY.
XWindows::XWindows() : display_(XOpenDisplay(nullptr))
{
    if (!display_)
        throw std::runtime_error("cannot open the X display");
}

XWindows::~XWindows()
{
    XCloseDisplay(display_);
}

int XWindows::screen_width() const
{
    return DisplayWidth(display_, DefaultScreen(display_));
}

int XWindows::screen_height() const
{
    return DisplayHeight(display_, DefaultScreen(display_));
}

Window XWindows::window_of(pid_t pid)
{
    const Window root = DefaultRootWindow(display_);
    // With no client list on the root, the loop is empty and 0 is returned.
    for (unsigned long client : property(display_, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
        auto owner = property(display_, client, "_NET_WM_PID", XA_CARDINAL);
        // Only the first _NET_WM_PID item is compared with the pid.
        if (!owner.empty() && pid_t(owner[0]) == pid)
            return client;
    }
    return 0;
}

WindowState XWindows::state_of(Window window)
{
    WindowState state;
    state.id = window;
    XWindowAttributes attributes;
    // If the attributes cannot be read, width and height stay 0, so wait_for_fullscreen's size
    // check fails.
    if (XGetWindowAttributes(display_, window, &attributes)) {
        state.width = attributes.width;
        state.height = attributes.height;
    }
    const Atom fullscreen = XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False);
    for (unsigned long atom : property(display_, window, "_NET_WM_STATE", XA_ATOM))
        state.fullscreen = state.fullscreen || atom == fullscreen;
    return state;
}

WindowState XWindows::wait_for_fullscreen(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The do-while checks at least once, even with a zero timeout.
    do {
        if (Window window = window_of(pid)) {
            WindowState state = state_of(window);
            // The window counts only when the full-screen flag and a size equal to the screen's
            // both hold.
            if (state.fullscreen && state.width == screen_width() && state.height == screen_height())
                return state;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    // The default WindowState has id 0, the value callers test for "none".
    return {};
}

void XWindows::ask_to_close(Window window)
{
    // Zero-initialising clears the unused data slots.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // Slot 0 holds the protocol atom and slot 1 the timestamp, as WM_PROTOCOLS messages expect.
    event.xclient.data.l[0] = long(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    // Without the flush, the event would stay in Xlib's output buffer until some later request.
    XFlush(display_);
}
