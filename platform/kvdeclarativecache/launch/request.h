// A launch request: everything of the client's process that the launched
// program must find as if the client had started it itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvlaunch {

struct Request {
    std::string program;  // absolute path of the executable to load
    std::string cwd;
    std::vector<std::string> argv;
    std::vector<std::string> env;  // "NAME=value" entries
    uint32_t umask = 022;
    uint64_t blocked = 0;  // signal mask: bit n-1 for signal n
    uint64_t ignored = 0;  // signals set to be ignored, same bits
    uint32_t streams = 0;  // bit i: standard stream i is open and passed along
};

std::string encode(const Request &request);
// false when the payload is not a well-formed request.
bool decode(const std::string &payload, Request &request);

// The signals a request can carry: 1 to 64.
constexpr int max_signal = 64;
inline uint64_t signal_bit(int signal)
{
    return uint64_t(1) << (signal - 1);
}

} // namespace kvlaunch
