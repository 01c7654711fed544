// framebus-consumer: stands in for the device's reader of "/framebus". It
// waits for the "_KOVAN_FRAMEBUS_UPDATE" client message to the root window of
// ":0" and prints the segment's current slot each time.
//
// The message is sent to the root window with an empty event mask, so the
// server hands it to no client at all. The only honest way to see it is to
// watch the request itself: this program records every client's SendEvent
// request through the X RECORD extension (libXtst) and decodes the event in it.
//
// Usage: framebus-consumer [--count N]   (stop after N updates; default: never)
#include "cli-args.h"
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "segment_view.h"

namespace {

constexpr const char *DISPLAY_NAME = ":0";
constexpr const char *UPDATE_ATOM_NAME = "_KOVAN_FRAMEBUS_UPDATE";

struct watch_state {
    Display *control;
    XRecordContext context;
    Atom update_atom;
    Window root;
    long wanted;  // updates to see before stopping; 0 for no limit
    long seen;
};

// Byte offsets in a SendEvent request (core protocol): the request header,
// then the 32-byte event in wire form.
constexpr std::size_t PROPAGATE_AT = 1;
constexpr std::size_t DESTINATION_AT = 4;
constexpr std::size_t EVENT_MASK_AT = 8;
constexpr std::size_t EVENT_AT = 12;
constexpr std::size_t REQUEST_SIZE = EVENT_AT + 32;
// Within a ClientMessage event on the wire.
constexpr std::size_t FORMAT_IN_EVENT = 1;
constexpr std::size_t WINDOW_IN_EVENT = 4;
constexpr std::size_t TYPE_IN_EVENT = 8;
constexpr std::size_t DATA_IN_EVENT = 12;

uint32_t read32(const unsigned char *at, bool swapped)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return swapped ? __builtin_bswap32(value) : value;
}

void show_request(watch_state &state, const unsigned char *request, bool swapped)
{
    const unsigned char *event = request + EVENT_AT;
    // The top bit of the type only says "sent by SendEvent".
    if ((event[0] & 0x7f) != ClientMessage)
        return;
    if (read32(event + TYPE_IN_EVENT, swapped) != state.update_atom)
        return;

    const uint32_t destination = read32(request + DESTINATION_AT, swapped);
    std::printf("framebus-consumer: \"%s\" to window 0x%x (%s), propagate %s, event mask 0x%x, "
                "window 0x%x, format %d, data",
                UPDATE_ATOM_NAME, destination, destination == state.root ? "root" : "not root",
                request[PROPAGATE_AT] ? "True" : "False", read32(request + EVENT_MASK_AT, swapped),
                read32(event + WINDOW_IN_EVENT, swapped), event[FORMAT_IN_EVENT]);
    // A format-32 client message carries five 32-bit values, as the device's longs.
    for (std::size_t i = 0; i < 5; ++i)
        std::printf(" %d", static_cast<int32_t>(read32(event + DATA_IN_EVENT + 4 * i, swapped)));
    std::printf("\n");
    std::fflush(stdout);
    print_current_slot(stdout);

    ++state.seen;
    if (state.wanted > 0 && state.seen >= state.wanted) {
        XRecordDisableContext(state.control, state.context);
        XFlush(state.control);
    }
}

void on_intercept(XPointer closure, XRecordInterceptData *data)
{
    auto &state = *reinterpret_cast<watch_state *>(closure);
    if (data->category == XRecordStartOfData) {
        // From here on no update can be missed: tests and the demo wait for it.
        std::printf("framebus-consumer: ready\n");
        std::fflush(stdout);
    } else if (data->category == XRecordFromClient && data->data != nullptr &&
               data->data_len * 4 >= REQUEST_SIZE && data->data[0] == X_SendEvent) {
        show_request(state, data->data, data->client_swapped);
    }
    XRecordFreeData(data);
}

void print_help()
{
    std::fputs("Usage: framebus-consumer [--count N]\n"
               "Watch for the \"_KOVAN_FRAMEBUS_UPDATE\" client message to the root window of\n"
               "\":0\" and print it with the current slot of the shared-memory segment\n"
               "\"/framebus\" each time. \"framebus-consumer: ready\" says that no update can\n"
               "be missed any more.\n"
               "\n"
               "  --count N   stop after N updates, 1 or more (default: never)\n"
               "  -h, --help  show this help and exit\n",
               stdout);
    std::exit(0);
}

int fail(const char *what)
{
    std::fprintf(stderr, "framebus-consumer: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    watch_state state{};
    const char *const program = "framebus-consumer";
    for (int i = 1; i < argc; ++i) {
        const char *value = nullptr;
        if (cli::option(program, argc, argv, i, "--count", value))
            state.wanted = cli::number(program, "--count", value, 1, LONG_MAX);
        else if (cli::is_help(argv[i]))
            print_help();
        else {
            cli::refuse_option(program, argv[i]);
            cli::fail(program, "unexpected argument '%s'", argv[i]);
        }
    }

    // RECORD needs two connections: one to steer the context, one that the
    // server streams the recorded protocol to.
    state.control = XOpenDisplay(DISPLAY_NAME);
    Display *data = XOpenDisplay(DISPLAY_NAME);
    if (state.control == nullptr || data == nullptr)
        return fail("cannot open display \":0\"");
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(state.control, &major, &minor))
        return fail("the X server has no RECORD extension");

    state.update_atom = XInternAtom(state.control, UPDATE_ATOM_NAME, False);
    state.root = DefaultRootWindow(state.control);

    XRecordRange *range = XRecordAllocRange();
    if (range == nullptr)
        return fail("out of memory");
    range->core_requests.first = X_SendEvent;
    range->core_requests.last = X_SendEvent;
    XRecordClientSpec clients = XRecordAllClients;
    state.context = XRecordCreateContext(state.control, 0, &clients, 1, &range, 1);
    XFree(range);
    if (state.context == 0)
        return fail("cannot create a RECORD context");
    XSync(state.control, False);

    // Blocks, calling on_intercept, until show_request disables the context.
    if (!XRecordEnableContext(data, state.context, on_intercept, reinterpret_cast<XPointer>(&state)))
        return fail("cannot enable the RECORD context");

    XRecordFreeContext(state.control, state.context);
    XCloseDisplay(data);
    XCloseDisplay(state.control);
    return 0;
}
