/*
 * Tracks through compositor events how long the user has been idle, so that a query needs no round
 * trip. The constructor starts a thread that opens its own connection, binds a seat and an idle
 * protocol, then sleeps in poll between events. Idle and resumed events store a flag and a time
 * under the mutex, from which idleMs works out the duration on the asking thread. The state leaves
 * Connecting for Ready or Unavailable, and becomes Unavailable when the loop ends. The destructor
 * wakes the thread through an eventfd and joins it before closing that descriptor.
 */
#include "platform/waylandidle.h"

#include "platform/wayland.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ext-idle-notify-v1-client-protocol.h>
#include <kde-idle-client-protocol.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <wayland-client.h>

namespace platform {

namespace {

std::int64_t steadyMs()
{
    using namespace std::chrono;
    // The steady clock keeps wall clock changes out of the idle durations.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

struct WaylandIdleSource::Private {
    // What the asking threads read, under the mutex.
    mutable std::mutex mutex;
    State state = State::Connecting;
    bool idle = false;
    std::int64_t idledAt = 0; // steady milliseconds when "idle" came

    // Set before the thread starts and closed after it is joined, so the thread reads it without
    // the mutex.
    int stopFd = -1;
    std::thread thread;

    // Touched by the thread alone.
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_callback* globalsDone = nullptr;
    wl_seat* seat = nullptr;
    ext_idle_notifier_v1* notifier = nullptr;
    ext_idle_notification_v1* notification = nullptr;
    org_kde_kwin_idle* kdeIdle = nullptr;
    org_kde_kwin_idle_timeout* kdeTimeout = nullptr;
    // Set when the seat or both idle protocols are lacking; dispatch then ends the loop.
    bool giveUp = false;

    void run();
    bool dispatch();
    void setState(State newState)
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = newState;
        // Dropped with each state change, so that an earlier idle period never carries over.
        idle = false;
    }
    void setIdle(bool nowIdle)
    {
        const std::int64_t now = steadyMs();
        std::lock_guard<std::mutex> lock(mutex);
        idle = nowIdle;
        idledAt = now;
    }
    void onGlobalsDone();
    void destroyObjects();

    static void global(
        void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version);
    // libwayland aborts on an event whose listener entry is null, so the slot is filled although
    // removals are ignored.
    static void globalRemove(void*, wl_registry*, uint32_t) { }
    static void done(void* data, wl_callback* callback, uint32_t);
    static void idled(void* data, ext_idle_notification_v1*) { static_cast<Private*>(data)->setIdle(true); }
    static void resumed(void* data, ext_idle_notification_v1*)
    {
        static_cast<Private*>(data)->setIdle(false);
    }
    static void kdeIdled(void* data, org_kde_kwin_idle_timeout*)
    {
        static_cast<Private*>(data)->setIdle(true);
    }
    static void kdeResumed(void* data, org_kde_kwin_idle_timeout*)
    {
        static_cast<Private*>(data)->setIdle(false);
    }
};

void WaylandIdleSource::Private::global(
    void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t /*version*/)
{
    auto* d = static_cast<Private*>(data);
    // The null checks keep the first global of each kind, so a second seat cannot replace it and
    // leak the proxy. Binding version 1 suits whatever version is advertised.
    if (!d->seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        d->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!d->notifier && std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0)
        d->notifier = static_cast<ext_idle_notifier_v1*>(
            wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
    else if (!d->kdeIdle && std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0)
        d->kdeIdle = static_cast<org_kde_kwin_idle*>(
            wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
}

void WaylandIdleSource::Private::done(void* data, wl_callback* callback, uint32_t)
{
    auto* d = static_cast<Private*>(data);
    wl_callback_destroy(callback);
    // Cleared so that destroyObjects does not destroy the callback a second time.
    d->globalsDone = nullptr;
    d->onGlobalsDone();
}

void WaylandIdleSource::Private::onGlobalsDone()
{
    // The first protocol the compositor offers, in order of preference.
    if (seat && notifier) {
        // Static because libwayland keeps the pointer to the listener, not a copy.
        static const ext_idle_notification_v1_listener listener = { &idled, &resumed };
        notification = ext_idle_notifier_v1_get_idle_notification(notifier, notificationTimeoutMs, seat);
        ext_idle_notification_v1_add_listener(notification, &listener, this);
    } else if (seat && kdeIdle) {
        static const org_kde_kwin_idle_timeout_listener listener = { &kdeIdled, &kdeResumed };
        kdeTimeout = org_kde_kwin_idle_get_idle_timeout(kdeIdle, seat, notificationTimeoutMs);
        org_kde_kwin_idle_timeout_add_listener(kdeTimeout, &listener, this);
    } else {
        giveUp = true;
        setState(State::Unavailable);
        return;
    }
    // Nothing is known of the input before this moment: the user counts as active now.
    setState(State::Ready);
}

void WaylandIdleSource::Private::destroyObjects()
{
    // Notifications go before the notifiers that made them, and run disconnects the display only
    // after all proxies are gone.
    if (notification)
        ext_idle_notification_v1_destroy(notification);
    if (kdeTimeout)
        org_kde_kwin_idle_timeout_release(kdeTimeout);
    if (notifier)
        ext_idle_notifier_v1_destroy(notifier);
    if (kdeIdle)
        org_kde_kwin_idle_destroy(kdeIdle);
    if (seat)
        wl_seat_destroy(seat);
    if (globalsDone)
        wl_callback_destroy(globalsDone);
    if (registry)
        wl_registry_destroy(registry);
}

// One turn of the loop: waits for the compositor or for the stop request. False to end the loop.
bool WaylandIdleSource::Private::dispatch()
{
    // Preparing fails while events are still queued, so they are dispatched first; otherwise poll
    // could sleep on events already read. Once it succeeds, every path must either read or cancel.
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0)
            return false;
    }
    // Callbacks dispatched just now or in the previous turn may have set this; poll would
    // otherwise wait with nothing to watch.
    if (giveUp) {
        wl_display_cancel_read(display);
        return false;
    }
    bool writeLater = false;
    if (wl_display_flush(display) < 0) {
        if (errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        // The socket's buffer is full: POLLOUT wakes poll when there is room, and the next turn
        // flushes the rest.
        writeLater = true;
    }
    pollfd fds[2] = { { wl_display_get_fd(display), short(POLLIN | (writeLater ? POLLOUT : 0)), 0 },
        { stopFd, POLLIN, 0 } };
    if (::poll(fds, 2, -1) < 0) {
        wl_display_cancel_read(display);
        return errno == EINTR;
    }
    if (fds[1].revents) {
        wl_display_cancel_read(display);
        return false;
    }
    // Errors and hangups go through the read as well, so that a lost connection fails there and
    // ends the loop. With POLLOUT alone there is nothing to read.
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        if (wl_display_read_events(display) < 0)
            return false;
    } else {
        wl_display_cancel_read(display);
    }
    return wl_display_dispatch_pending(display) >= 0;
}

void WaylandIdleSource::Private::run()
{
    // A connection of our own, by the display's name: one the parent handed down (WAYLAND_SOCKET) is
    // the toolkit's, and taking it would leave the toolkit without any.
    const int fd = connectWaylandSocket(QByteArray());
    display = fd >= 0 ? wl_display_connect_to_fd(fd) : nullptr;
    if (!display) {
        if (fd >= 0)
            ::close(fd);
        setState(State::Unavailable);
        return;
    }
    static const wl_registry_listener registryListener = { &global, &globalRemove };
    static const wl_callback_listener doneListener = { &done };
    registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, this);
    // Answered after every global of the registry has been announced.
    globalsDone = wl_display_sync(display);
    wl_callback_add_listener(globalsDone, &doneListener, this);
    while (dispatch()) { }
    // Stopped, broken, or nothing to watch: the compositor's answer is no longer known.
    setState(State::Unavailable);
    destroyObjects();
    // This also closes the descriptor that the display was made from.
    wl_display_disconnect(display);
    display = nullptr;
}

WaylandIdleSource::WaylandIdleSource()
    : d(std::make_unique<Private>())
{
    d->stopFd = ::eventfd(0, EFD_CLOEXEC);
    if (d->stopFd < 0) {
        // Without the eventfd the destructor could not wake the thread, so none is started. No
        // lock is needed while nobody else can see the object.
        d->state = State::Unavailable;
        return;
    }
    d->thread = std::thread([this] { d->run(); });
}

WaylandIdleSource::~WaylandIdleSource()
{
    if (d->thread.joinable()) {
        const std::uint64_t one = 1;
        // The eventfd stays readable once written, so a stop request sent before the thread
        // reaches poll is still seen there.
        while (::write(d->stopFd, &one, sizeof one) < 0 && errno == EINTR) { }
        d->thread.join();
    }
    if (d->stopFd >= 0)
        ::close(d->stopFd);
}

WaylandIdleSource::State WaylandIdleSource::state() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->state;
}

std::optional<std::uint32_t> WaylandIdleSource::idleMs() const
{
    const std::int64_t now = steadyMs();
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->state != State::Ready)
        return std::nullopt;
    // The compositor stays silent until notificationTimeoutMs has passed without input, so shorter
    // pauses read as 0 and the value then jumps to about that timeout.
    if (!d->idle)
        return 0;
    // "Idle" came notificationTimeoutMs after the last input.
    const std::int64_t ms = now - d->idledAt + notificationTimeoutMs;
    // With a timeout of 1000, say, an idle event at 5000 and a query at 7500 give 7500 - 5000 +
    // 1000 = 3500. The upper clamp holds the result at 4294967295, about 49.7 days, instead of
    // letting it wrap to a small number.
    return static_cast<std::uint32_t>(std::min<std::int64_t>(std::max<std::int64_t>(ms, 0), 0xFFFFFFFF));
}

} // namespace platform
