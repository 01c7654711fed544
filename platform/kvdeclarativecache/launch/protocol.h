// The launch server's wire format: framed messages over Unix stream sockets,
// with file descriptors passed along with a message's header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvlaunch {

enum class MessageType : uint32_t {
    request = 1,  // client -> prepared process: an encoded Request and the
                  // client's open standard streams
    taken,        // prepared process -> slot -> server: it took a client (to
                  // the slot: with the client's connection)
    started,      // prepared process -> client: the program's process id
    direct,       // server or prepared process -> client: why to start the
                  // program directly
    refused,      // server or prepared process -> client: why it refuses
    exited,       // slot -> client: the program's exit status
    killed,       // slot -> client: the signal that ended the program
    signal,       // client -> slot: a signal to pass on to the program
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
