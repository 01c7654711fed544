#include "client.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "arguments.h"
#include "program_name.h"
#include "segment_ops.h"

Display *client_display = nullptr;
Atom update_atom = None;
Window root_window = None;

namespace {

constexpr const char *DISPLAY_NAME = ":0";
constexpr const char *UPDATE_ATOM_NAME = "_KOVAN_FRAMEBUS_UPDATE";

// Every argument is checked before the segment is touched, so a bad command
// line leaves shared memory as it was. Returns the PID count.
int parse_arguments(int argc, char **argv, uint32_t *pids)
{
    const argument_check check = check_arguments(argc, argv, pids);
    if (check.outcome == argument_outcome::usage)
        print_usage(check.status);
    if (check.outcome != argument_outcome::run) {
        print_argument_outcome(stderr, check);
        std::exit(check.status);
    }
    return check.count;
}

// A descriptor opened later must never take the number of a closed standard
// stream: what is printed to stderr would land in the segment (over its
// header) or in the X connection. A closed one is held on /dev/null, so its
// output still goes nowhere.
void hold_standard_descriptors()
{
    const int cause = errno;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int held = open("/dev/null", O_RDWR);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
    errno = cause;
}

// The message carries five data words of format 32: Xlib keeps each in a C
// long, which on the 32-bit device is exactly one word, in a 96-byte XEvent.
static_assert(sizeof(XClientMessageEvent::data.l) == 5 * sizeof(long));
#if ULONG_MAX == 0xffffffffUL
static_assert(sizeof(XEvent) == 96, "the device's XEvent");
static_assert(sizeof(XClientMessageEvent) == 48, "the device's client message");
#endif

// The segment's reader learns of each update from this message on the root window.
void send_update_message()
{
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = root_window;
    event.xclient.message_type = update_atom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1;
    XSendEvent(client_display, root_window, False, NoEventMask, &event);
    XFlush(client_display);
    XSync(client_display, False);
}

} // namespace

void print_usage(int status)
{
    print_usage_text(stderr);
    std::exit(status);
}

int report_x_error(Display *display, XErrorEvent *error)
{
    // XGetErrorText reports no success value worth testing: judge by the text.
    char text[512] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    if (text[0] != '\0')
        std::fprintf(stderr, "%s [error]: X error: %s\n", program_name, text);
    else
        std::fprintf(stderr, "%s [error]: X error\n", program_name);
    return 0;
}

int framebus_client_main(int argc, char **argv)
{
    set_program_name(argc, argv);
    hold_standard_descriptors();

    uint32_t pids[FRAMEBUS_MAX_PIDS];
    const int count = parse_arguments(argc, argv, pids);

    if (!framebus_open()) {
        framebus_release();
        // A failure never ends with status 0, even without a cause in errno.
        return errno != 0 ? errno : EIO;
    }

    XSetErrorHandler(report_x_error);
    // Without the X server the segment stays as initialised: not updated, since
    // nobody could be told, and not unlinked, since it is sound.
    client_display = XOpenDisplay(DISPLAY_NAME);
    if (client_display == nullptr) {
        errno = EIO;
        return EIO;
    }
    update_atom = XInternAtom(client_display, UPDATE_ATOM_NAME, False);
    if (update_atom == None) {
        errno = EIO;
        return EIO;
    }
    root_window = DefaultRootWindow(client_display);

    framebus_publish(pids, count);
    send_update_message();
    // The mapping, the descriptor and the connection end with the process.
    return 0;
}
