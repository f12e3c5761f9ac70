#include "platform/fullscreensource.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdlib>
#include <xcb/xcb.h>

namespace platform {

class FullScreenSourcePrivate : public QObject {
public:
    explicit FullScreenSourcePrivate(FullScreenSource* q);
    ~FullScreenSourcePrivate() override;

    // The X server: the active window and whether its state says full-screen.
    void watchActiveWindow();
    xcb_atom_t atom(const char* name) const;
    void readActiveWindow();
    void readFullScreen();
    void readXEvents();
    void setFullScreen(bool value);

    FullScreenSource* const q;
    bool fullScreen = false;
    // What is read while constructing is told by isFullScreen(), not by the signal.
    bool constructed = false;

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_window_t active = XCB_WINDOW_NONE;
    xcb_atom_t activeWindowAtom = XCB_ATOM_NONE;
    xcb_atom_t stateAtom = XCB_ATOM_NONE;
    xcb_atom_t fullScreenAtom = XCB_ATOM_NONE;
    QSocketNotifier* xNotifier = nullptr;
};

FullScreenSourcePrivate::FullScreenSourcePrivate(FullScreenSource* q)
    : q(q)
{
    // With our windows on the Wayland platform, the session's X server (XWayland) knows only the
    // user's X windows: it cannot tell which window is active among all of them, so it is not asked.
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        watchActiveWindow();
    constructed = true;
}

FullScreenSourcePrivate::~FullScreenSourcePrivate()
{
    delete xNotifier;
    if (connection)
        xcb_disconnect(connection);
}

void FullScreenSourcePrivate::watchActiveWindow()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    // Our own connection: the toolkit's is not ours to share, and its events are not ours to take.
    int screenNumber = 0;
    connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        connection = nullptr;
        return;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection);
        connection = nullptr;
        return;
    }
    root = screens.data->root;
    activeWindowAtom = atom("_NET_ACTIVE_WINDOW");
    stateAtom = atom("_NET_WM_STATE");
    fullScreenAtom = atom("_NET_WM_STATE_FULLSCREEN");

    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xNotifier = new QSocketNotifier(xcb_get_file_descriptor(connection), QSocketNotifier::Read);
    connect(xNotifier, &QSocketNotifier::activated, this, [this] { readXEvents(); });
    readActiveWindow();
    readXEvents();
}

xcb_atom_t FullScreenSourcePrivate::atom(const char* name) const
{
    const xcb_intern_atom_cookie_t cookie
        = xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

void FullScreenSourcePrivate::readActiveWindow()
{
    const xcb_get_property_cookie_t cookie
        = xcb_get_property(connection, 0, root, activeWindowAtom, XCB_ATOM_WINDOW, 0, 1);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    xcb_window_t window = XCB_WINDOW_NONE;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        window = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
    std::free(reply);

    if (window != active) {
        // Errors for a window already gone come back as events, which readXEvents passes over.
        const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        if (active != XCB_WINDOW_NONE)
            xcb_change_window_attributes(connection, active, XCB_CW_EVENT_MASK, &none);
        active = window;
        // Watched before it is read, so a change in between is not lost.
        if (active != XCB_WINDOW_NONE)
            xcb_change_window_attributes(connection, active, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection);
    }
    readFullScreen();
}

void FullScreenSourcePrivate::readFullScreen()
{
    bool value = false;
    if (active != XCB_WINDOW_NONE) {
        const xcb_get_property_cookie_t cookie
            = xcb_get_property(connection, 0, active, stateAtom, XCB_ATOM_ATOM, 0, 64);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
        if (reply && reply->format == 32) {
            const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
            const int count = xcb_get_property_value_length(reply) / 4;
            for (int i = 0; i < count; ++i)
                value = value || atoms[i] == fullScreenAtom;
        }
        std::free(reply);
    }
    setFullScreen(value);
}

void FullScreenSourcePrivate::readXEvents()
{
    // Replies read the socket too, and may leave events queued that the notifier will not announce.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
            if (notify->window == root && notify->atom == activeWindowAtom)
                readActiveWindow();
            else if (notify->window == active && notify->atom == stateAtom)
                readFullScreen();
        }
        std::free(event);
    }
    if (xcb_connection_has_error(connection)) {
        // The X server went away: nothing more to learn from it.
        xNotifier->setEnabled(false);
        setFullScreen(false);
    }
}

void FullScreenSourcePrivate::setFullScreen(bool value)
{
    if (value == fullScreen)
        return;
    fullScreen = value;
    if (constructed)
        Q_EMIT q->fullScreenChanged(value, FullScreenSource::QPrivateSignal());
}

FullScreenSource::FullScreenSource(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<FullScreenSourcePrivate>(this))
{ }

FullScreenSource::~FullScreenSource() = default;

bool FullScreenSource::isFullScreen() const
{
    return d->fullScreen;
}

} // namespace platform
