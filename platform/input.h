#pragma once

#include "platform/types.h"

#include <functional>
#include <optional>

namespace platform {

struct LASTINPUTINFO {
    UINT cbSize;
    DWORD dwTime; // tick count of the last keyboard or mouse input
};

// Milliseconds of a monotonic clock as an unsigned 32-bit number that wraps (about every 49.7 days).
DWORD GetTickCount();

// Fills dwTime with the tick of the user's last input, the current tick minus the idle time that
// the session reports: on an X11 session the X server's (MIT-SCREEN-SAVER); on a Wayland session the
// compositor's idle protocol (ext-idle-notify-v1, else KDE's), never the X server's; then GNOME's or
// the freedesktop idle service (answers of an earlier call: an input shows at the next call); else
// no idle time at all. Never waits for another process, and needs no application object but for
// the D-Bus services. Returns FALSE for a null record or a wrong cbSize.
BOOL GetLastInputInfo(LASTINPUTINFO* info);

// Test seams: replace the clock and the idle source (milliseconds since the last input, or
// nothing when unknown). An empty function restores the real one.
void setTickCountSourceForTesting(std::function<DWORD()> source);
void setIdleTimeSourceForTesting(std::function<std::optional<DWORD>()> source);

} // namespace platform
