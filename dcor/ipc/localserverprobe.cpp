#include "dcor/ipc/localserverprobe.h"

#include <QLocalSocket>

namespace dcor::ipc {

bool isServerRunning(const QString& name)
{
    QLocalSocket socket;
    socket.connectToServer(name, QIODevice::ReadWrite);
    // Leaving scope drops a connection that was made: the listener only sees us come and go.
    return socket.waitForConnected(100);
}

} // namespace dcor::ipc
