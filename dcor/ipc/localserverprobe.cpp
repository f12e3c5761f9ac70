#include "dcor/ipc/localserverprobe.h"

#include "platform/files.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace dcor::ipc {

namespace {

// A name that is not a path is a socket in the temporary folder, which may be shared with other
// users: a server there is ours only when its process runs as this user.
bool peerIsThisUser(int fd)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer)
        return false;
    return peer.uid == ::geteuid();
}

// Where the toolkit's local server listens under this name: the name itself when it is a path,
// else that name in the temporary folder.
QByteArray socketPath(const QString& name)
{
    return QFile::encodeName(
        name.startsWith(QLatin1Char('/')) ? name : QDir::tempPath() + QLatin1Char('/') + name);
}

} // namespace

// A plain socket rather than the toolkit's local socket: its network library, with the Kerberos
// libraries it links, would cost the launcher more than a megabyte for this one connection.
bool isServerRunning(const QString& name)
{
    if (name.isEmpty())
        return false;
    const std::optional<sockaddr_un> address = platform::localSocketAddress(socketPath(name));
    if (!address)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    // A listener whose queue is full refuses for now: asked again until the 100 ms are up.
    const QDeadlineTimer deadline(100);
    bool connected = false;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            connected = true;
            break;
        }
        if ((errno != EAGAIN && errno != EINTR) || deadline.hasExpired())
            break;
        const timespec pause = { 0, 5 * 1000 * 1000 };
        ::nanosleep(&pause, nullptr);
    }
    // Closing drops a connection that was made: the listener only sees us come and go.
    const bool ours = connected && peerIsThisUser(fd);
    ::close(fd);
    return ours;
}

} // namespace dcor::ipc
