#pragma once

#include <QString>

namespace dcor::ipc {

// True when a local server of this user answers under this name within 100 milliseconds; a server
// of another user under the same name does not count. Blocks the calling thread for at most that
// long and leaves no connection open; nothing is sent or received.
bool isServerRunning(const QString& name);

} // namespace dcor::ipc
