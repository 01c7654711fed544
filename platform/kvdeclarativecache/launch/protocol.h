// The launch server's wire format: framed messages over Unix stream sockets,
// with file descriptors passed along with a message's header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvlaunch {

enum class MessageType : uint32_t {
    request = 1,  // client -> slot -> prepared process: an encoded Request and the
                  // client's open standard streams
    handoff,      // server -> slot: one accepted client connection
    started,      // slot -> client: the launched program's process id
    direct,       // server or slot -> client: why to start the program directly
    refused,      // server or slot -> client: why the request is refused
    exited,       // slot -> client: the program's exit status
    killed,       // slot -> client: the signal that ended the program
    signal,       // client -> slot: a signal to pass on to the program
    ready,        // prepared process -> slot: prepared, waiting for a request
    failed,       // prepared process -> slot: why it cannot run the request
};

struct Message {
    MessageType type{};
    std::string payload;
    std::vector<int> fds;  // received descriptors; the receiver closes them
};

constexpr size_t max_payload = size_t(4) << 20;
constexpr size_t max_fds = 3;

// Sends one message; false with errno set when it cannot. Never raises SIGPIPE.
bool send_message(int socket, MessageType type, const std::string &payload = {},
                  const std::vector<int> &fds = {});

// Receives one message, waiting at most timeout_ms (negative: no limit).
// false at the end of the stream (errno 0), on a timeout (ETIMEDOUT), on a
// malformed message (EPROTO) or another error.
bool receive_message(int socket, Message &message, int timeout_ms = -1);

// Small integers (statuses, signals, process ids) travel as decimal text.
std::string number_payload(long value);
bool payload_number(const std::string &payload, long &value);

void close_all(std::vector<int> &fds);

} // namespace kvlaunch
