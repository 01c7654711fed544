/*
 * Frames each message as a header holding its type and payload length, followed by the payload,
 * over a Unix stream socket. send_message puts any descriptors on the sendmsg that carries the
 * header, then finishes the header and payload with send_all. receive_message reads the header and
 * then the payload through receive_all, which gathers descriptors from whichever read brings them
 * and checks their total against max_fds. One deadline, fixed when receive_message starts, bounds
 * both reads, and on failure the descriptors received so far are closed with errno kept for the
 * caller.
 */
#include "protocol.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvlaunch {

namespace {

// Written and read as raw bytes in host order, which both ends of a Unix socket share.
struct Header {
    uint32_t type;
    uint32_t length;
};

using Clock = std::chrono::steady_clock;

// Waits until the socket is readable; false on timeout (errno ETIMEDOUT).
bool wait_readable(int socket, Clock::time_point deadline, bool limited)
{
    // The time left is recomputed on each pass, so a poll interrupted by EINTR waits only for what
    // remains of the deadline instead of starting over.
    for (;;) {
        int wait_ms = -1;
        if (limited) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                errno = ETIMEDOUT;
                return false;
            }
            wait_ms = int(left.count());
        }
        pollfd ready{socket, POLLIN, 0};
        const int got = poll(&ready, 1, wait_ms);
        if (got > 0)
            return true;
        // A poll that returns 0 has run out of time; the next pass then finds left <= 0 and
        // reports ETIMEDOUT.
        if (got < 0 && errno != EINTR)
            return false;
    }
}

bool send_all(int socket, const char *data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of SIGPIPE; a partial send
        // advances data and shrinks size until all is out.
        const ssize_t sent = send(socket, data, size, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

// Reads exactly size bytes, keeping any descriptors that come along.
bool receive_all(int socket, char *data, size_t size, std::vector<int> &fds, Clock::time_point deadline,
                 bool limited)
{
    while (size > 0) {
        if (!wait_readable(socket, deadline, limited))
            return false;
        // recvmsg may return fewer bytes than asked, so each pass reads only into what is still
        // missing of the buffer.
        iovec part{data, size};
        // Room for max_fds descriptors in one control message; more than that arrive cut off and
        // set MSG_CTRUNC.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * max_fds)];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // MSG_CMSG_CLOEXEC marks every received descriptor close-on-exec as it arrives.
        const ssize_t got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            // The count comes from the control message's length, e.g. a cmsg_len of CMSG_LEN(12)
            // with 4-byte ints gives 3 descriptors.
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                fds.push_back(fd);
            }
        }
        // Descriptors already pushed stay in fds so the caller can close them; because fds is
        // shared by the header and payload reads, max_fds bounds the whole message.
        if (message.msg_flags & MSG_CTRUNC || fds.size() > max_fds) {
            errno = EPROTO;
            return false;
        }
        // A zero-byte read is the peer's end of stream; errno 0 tells it apart from a real error.
        if (got == 0) {
            errno = 0;
            return false;
        }
        data += got;
        size -= size_t(got);
    }
    return true;
}

} // namespace

bool send_message(int socket, MessageType type, const std::string &payload, const std::vector<int> &fds)
{
    // Checked before anything is sent, so an oversized message leaves the stream untouched.
    if (payload.size() > max_payload || fds.size() > max_fds) {
        errno = EMSGSIZE;
        return false;
    }
    Header header{uint32_t(type), uint32_t(payload.size())};
    iovec part{&header, sizeof header};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * max_fds)] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (!fds.empty()) {
        message.msg_control = control;
        // controllen covers just the descriptors being sent, not the whole max_fds buffer.
        message.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr *c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t sent;
    do
        sent = sendmsg(socket, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        return false;
    // The descriptors went with the first byte; the rest is plain data.
    const char *rest = reinterpret_cast<const char *>(&header) + sent;
    // If sendmsg took only part of the header, say 3 of 8 bytes, send_all sends the other 5 and
    // then the payload.
    return send_all(socket, rest, sizeof header - size_t(sent)) && send_all(socket, payload.data(), payload.size());
}

bool receive_message(int socket, Message &message, int timeout_ms)
{
    // A negative timeout means no limit; the deadline is then computed but never consulted.
    const bool limited = timeout_ms >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
    message = Message{};
    Header header;
    bool ok = receive_all(socket, reinterpret_cast<char *>(&header), sizeof header, message.fds, deadline, limited);
    // The type must lie between request and signal, the first and last MessageType, and the length
    // is checked before any buffer is sized from it.
    if (ok && (header.length > max_payload || header.type < uint32_t(MessageType::request)
               || header.type > uint32_t(MessageType::signal))) {
        errno = EPROTO;
        ok = false;
    }
    if (ok) {
        message.type = MessageType(header.type);
        // A zero length leaves the payload empty, and receive_all with size 0 returns true at
        // once.
        message.payload.resize(header.length);
        ok = receive_all(socket, message.payload.data(), header.length, message.fds, deadline, limited);
    }
    if (!ok) {
        // errno is saved because close may overwrite it.
        const int error = errno;
        close_all(message.fds);
        errno = error;
    }
    return ok;
}

std::string number_payload(long value)
{
    return std::to_string(value);
}

bool payload_number(const std::string &payload, long &value)
{
    // Longer text cannot hold a long; an empty payload is refused outright.
    if (payload.empty() || payload.size() > 20)
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtol(payload.c_str(), &end, 10);
    // The whole text must be consumed without ERANGE, so "12" gives 12 while "12x" fails; strtol
    // still takes leading spaces and a sign.
    return errno == 0 && end == payload.c_str() + payload.size();
}

void close_all(std::vector<int> &fds)
{
    for (int fd : fds)
        close(fd);
    // Cleared so a second call does not close the same numbers again.
    fds.clear();
}

} // namespace kvlaunch
