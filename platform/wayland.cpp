/*
 * Turns a display name into a socket path and makes a non-blocking connect on it, either to probe
 * for a compositor or to give the caller an open descriptor.
 */
#include "platform/wayland.h"

#include "platform/files.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

QByteArray waylandSocketPath(const QByteArray& name)
{
    QByteArray display = name.isEmpty() ? qgetenv("WAYLAND_DISPLAY") : name;
    if (display.isEmpty())
        display = "wayland-0";
    if (display.startsWith('/'))
        return display;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QByteArray() : runtime + '/' + display;
}

bool canConnectWaylandDisplay(const QByteArray& name)
{
    if (name.isEmpty() && !qgetenv("WAYLAND_SOCKET").isEmpty())
        return true;
    const std::optional<sockaddr_un> address = localSocketAddress(waylandSocketPath(name));
    if (!address)
        return false;
    // Never waits: a compositor whose queue is full is there all the same.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A full backlog makes a non-blocking connect on a Unix socket fail with EAGAIN, which still
    // proves that somebody listens; connectWaylandSocket treats the same result as a failure. The
    // result is worked out before close, which may change errno.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0
        || errno == EAGAIN;
    ::close(fd);
    return connected;
}

int connectWaylandSocket(const QByteArray& name)
{
    const std::optional<sockaddr_un> address = localSocketAddress(waylandSocketPath(name));
    if (!address)
        return -1;
    // Never waits: a compositor whose queue is full takes nobody now.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor from here on.
    return fd;
}

} // namespace platform
