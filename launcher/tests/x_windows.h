// What the window manager on $DISPLAY shows of a client's windows. Xlib stays
// out of this header: its macros clash with Qt's headers in the tests.
#pragma once

#include <chrono>
#include <sys/types.h>

struct _XDisplay;
using XWindowId = unsigned long;

struct WindowState {
    XWindowId id = 0;
    int width = 0;
    int height = 0;
    bool fullscreen = false;  // _NET_WM_STATE_FULLSCREEN set by the manager
};

class XWindows
{
public:
    XWindows();  // connects to $DISPLAY; throws when it cannot
    ~XWindows();
    XWindows(const XWindows &) = delete;
    XWindows &operator=(const XWindows &) = delete;

    int screen_width() const;
    int screen_height() const;
    // The managed top-level window of the process pid (by _NET_WM_PID), once it
    // is full screen; a state with id 0 when none is by the timeout.
    WindowState wait_for_fullscreen(pid_t pid, std::chrono::milliseconds timeout);
    // Asks the window to close, as a user clicking its close button would.
    void ask_to_close(XWindowId window);

private:
    WindowState state_of(XWindowId window);
    XWindowId window_of(pid_t pid);

    _XDisplay *display_;
};
