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

// Fills dwTime with the tick of the user's last input: the current tick minus the idle time that
// the X server reports (MIT-SCREEN-SAVER), else the GNOME or freedesktop idle services, else no
// idle time at all. Returns FALSE for a null record or a wrong cbSize.
BOOL GetLastInputInfo(LASTINPUTINFO* info);

// Test seams: replace the clock and the idle source (milliseconds since the last input, or
// nothing when unknown). An empty function restores the real one.
void setTickCountSourceForTesting(std::function<DWORD()> source);
void setIdleTimeSourceForTesting(std::function<std::optional<DWORD>()> source);

} // namespace platform
