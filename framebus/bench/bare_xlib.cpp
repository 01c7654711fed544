// The baseline of the benchmark: the least an X client that announces
// something must do: connect to ":0", intern one atom, sync.
#include <X11/Xlib.h>

int main()
{
    Display *display = XOpenDisplay(":0");
    if (display == nullptr)
        return 5;
    const Atom atom = XInternAtom(display, "_KOVAN_FRAMEBUS_UPDATE", False);
    XSync(display, False);
    return atom == None ? 5 : 0;
}
