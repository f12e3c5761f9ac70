#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {

// The user's idle time as the Wayland compositor itself reports it (ext-idle-notify-v1, else KDE's
// idle protocol), over a connection of our own that a small thread of its own dispatches: no toolkit
// needed, and a question never waits for the compositor.
class WaylandIdleSource {
public:
    enum class State {
        Connecting, // the compositor has not told yet what it offers
        Ready, // an idle notification is registered
        Unavailable, // no compositor, no seat, no idle protocol, or the connection broke
    };

    // Connects to the session's compositor (WAYLAND_DISPLAY, never WAYLAND_SOCKET) in the background.
    WaylandIdleSource();
    ~WaylandIdleSource();

    State state() const;
    // Milliseconds since the last input; known only in the Ready state.
    std::optional<std::uint32_t> idleMs() const;

    // The compositor reports "idle" after this long without input, and "resumed" at the next
    // input: while resumed the last input is taken as now, so the answer is at most this late.
    static constexpr std::uint32_t notificationTimeoutMs = 500;

private:
    WaylandIdleSource(const WaylandIdleSource&) = delete;
    WaylandIdleSource& operator=(const WaylandIdleSource&) = delete;
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace platform
