#include "dcor/ipc/localserverprobe.h"

#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace dcor::ipc {

namespace {

// A name that is not a path is a socket in the temporary folder, which may be shared with other
// users: a server there is ours only when its process runs as this user.
bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred peer = {};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0
        || size != sizeof peer)
        return false;
    return peer.uid == ::geteuid();
}

} // namespace

bool isServerRunning(const QString& name)
{
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::ReadWrite);
    // Leaving scope drops a connection that was made: the listener only sees us come and go.
    return socket.waitForConnected(100) && peerIsThisUser(socket);
}

} // namespace dcor::ipc
