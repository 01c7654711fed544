/*
 * Works out where the launch server's socket lives and guards the one fallback directory that sits
 * in the shared /tmp. It also asks the kernel which user and process are at the other end of a
 * connection. The fallback directory name is built in one place, so socket_path and
 * check_socket_directory always agree on it.
 */
#include "socket_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvlaunch {

namespace {

std::string fallback_directory()
{
    return "/tmp/kvlaunchd-" + std::to_string(getuid());
}

} // namespace

std::string socket_path()
{
    // An empty KVLAUNCH_SOCKET counts as unset and falls through to the next choice.
    const char *explicit_path = std::getenv("KVLAUNCH_SOCKET");
    if (explicit_path && *explicit_path)
        return explicit_path;
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute runtime directory is used; a relative one falls through to /tmp.
    if (runtime && *runtime == '/')
        return std::string(runtime) + "/kvlaunchd.socket";
    return fallback_directory() + "/socket";
}

bool check_socket_directory(const std::string &path, bool create, std::string &error)
{
    const std::string directory = fallback_directory();
    // Any path other than the fallback one is left alone and reported as fine.
    if (path != directory + "/socket")
        return true;
    if (create && mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + directory + ": " + std::strerror(errno);
        return false;
    }
    // Anyone may make a directory of that name in /tmp first: use it only
    // when it is ours and closed to everyone else.
    struct stat info;
    // lstat, not stat: a symlink put in the directory's place is not followed, so it fails the
    // directory test below.
    if (lstat(directory.c_str(), &info) != 0) {
        error = directory + ": " + std::strerror(errno);
        return false;
    }
    // All permission bits for group and others must be clear: mode 0755 leaves 0055 and is
    // refused, while 0700 leaves 0 and passes.
    if (!S_ISDIR(info.st_mode) || info.st_uid != getuid() || (info.st_mode & 077) != 0) {
        error = directory + " is not a directory of this user's that only the user may enter";
        return false;
    }
    return true;
}

bool peer_user(int socket, uid_t &uid, pid_t &pid)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // A short answer would leave the credentials half filled, so it counts as unknown.
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
        return false;
    uid = credentials.uid;
    pid = credentials.pid;
    return true;
}

} // namespace kvlaunch
