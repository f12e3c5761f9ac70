#pragma once

#include <QByteArray>

namespace platform {

// The socket a Wayland client connects to for this display name (empty: WAYLAND_DISPLAY, else
// "wayland-0"): the name itself when it is absolute, else that name in XDG_RUNTIME_DIR. Empty when
// a relative name has no runtime folder to be found in.
QByteArray waylandSocketPath(const QByteArray& name);

// Whether a compositor accepts a connection on that display now. A socket handed down by the
// parent (WAYLAND_SOCKET) counts as one: it cannot be tried without being used up.
bool canConnectWaylandDisplay(const QByteArray& name);

} // namespace platform
