#include "client.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libgen.h>

#include "pid_parse.h"
#include "program_name.h"
#include "segment_ops.h"

Display *client_display = nullptr;
Atom update_atom = None;
Window root_window = None;

namespace {

constexpr const char *SECTION = "xv";
constexpr const char *DISPLAY_NAME = ":0";
constexpr const char *UPDATE_ATOM_NAME = "_KOVAN_FRAMEBUS_UPDATE";
// Program name, section and one argument per PID.
constexpr int MAX_ARGC = 2 + FRAMEBUS_MAX_PIDS;

void set_program_name(int argc, char **argv)
{
    if (argc > 0 && argv[0] != nullptr)
        program_name = basename(argv[0]);
}

// Every argument is checked before the segment is touched, so a bad command
// line leaves shared memory as it was. Returns the PID count.
int parse_arguments(int argc, char **argv, uint32_t *pids)
{
    if (argc == 2)
        print_usage(std::strcmp(argv[1], "-h") == 0 ? 0 : EINVAL);
    if (argc < 2)
        print_usage(EINVAL);
    if (argc > MAX_ARGC) {
        std::fprintf(stderr, "%s [error]: pid list too long (max number of pids is %d)\n",
                     program_name, FRAMEBUS_MAX_PIDS);
        std::exit(EINVAL);
    }
    if (std::strcmp(argv[1], SECTION) != 0)
        print_usage(EINVAL);

    const int count = argc - 2;
    for (int i = 0; i < count; ++i) {
        if (!parse_device_pid(argv[2 + i], &pids[i])) {
            std::fprintf(stderr, "%s [error]: invalid PID '%s'\n", program_name, argv[2 + i]);
            std::exit(EINVAL);
        }
    }
    return count;
}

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
    std::fprintf(stderr,
                 "Usage: %s {-h} | {<section> <pid> [pid [...]]}\n"
                 "   where <section> is one of\n"
                 "     xv\n",
                 program_name);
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
