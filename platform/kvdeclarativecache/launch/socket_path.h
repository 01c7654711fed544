// Where the launch server listens, for the server and its clients alike:
//   $KVLAUNCH_SOCKET when set, else $XDG_RUNTIME_DIR/kvlaunchd.socket, else
//   /tmp/kvlaunchd-UID/socket in a directory that only the user may enter.
#pragma once

#include <string>
#include <sys/types.h>

namespace kvlaunch {

std::string socket_path();

// For the fallback path: makes sure its directory exists, belongs to the
// user and is closed to everyone else (create: make it when missing). false
// with a message in error when it is not so; true for every other path.
bool check_socket_directory(const std::string &path, bool create, std::string &error);

// The user at the other end of a connected Unix socket; false when unknown.
bool peer_user(int socket, uid_t &uid, pid_t &pid);

} // namespace kvlaunch
