// Any bytes as a launch request, decoded directly and read as a framed
// message from a socket, as a prepared process reads its clients: nothing
// may crash or leak, and whatever decodes must survive encoding unchanged.
#include "protocol.h"
#include "request.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace kvlaunch;

namespace {

bool same(const Request &a, const Request &b)
{
    return a.program == b.program && a.cwd == b.cwd && a.argv == b.argv && a.env == b.env && a.umask == b.umask
        && a.blocked == b.blocked && a.ignored == b.ignored && a.streams == b.streams;
}

void decodes_stably(const std::string &payload)
{
    Request request;
    if (!decode(payload, request))
        return;
    Request again;
    if (!decode(encode(request), again) || !same(request, again))
        std::abort();
}

// The bytes as they would come from a client; a message received whole must
// hold what was sent after its header.
void reads_as_message(const uint8_t *data, size_t size)
{
    int pair[2];
    if (size > 32768 || socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return;
    if (write(pair[0], data, size) != ssize_t(size))
        std::abort();
    close(pair[0]);
    Message message;
    if (receive_message(pair[1], message, 0)) {
        if (message.payload.size() + 8 > size || !message.fds.empty())
            std::abort();
        decodes_stably(message.payload);
    }
    close(pair[1]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    decodes_stably(std::string(reinterpret_cast<const char *>(data), size));
    reads_as_message(data, size);
    return 0;
}
