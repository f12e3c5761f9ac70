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

// A connection of our own to the compositor of that display (empty: WAYLAND_DISPLAY, else
// "wayland-0"), made on its socket, never the one handed down in WAYLAND_SOCKET, which is the
// toolkit's. Non-blocking and closed on exec; -1 when nobody takes it now.
int connectWaylandSocket(const QByteArray& name);

} // namespace platform
