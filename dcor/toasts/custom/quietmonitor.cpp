#include "dcor/toasts/custom/quietmonitor.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QProcess>
#include <QSocketNotifier>
#include <QStringList>
#include <QVariantMap>

#include <cstdlib>
#include <optional>
#include <xcb/xcb.h>

namespace dcor::toasts::custom {

namespace {

const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString inhibitedProperty = QStringLiteral("Inhibited");
const QString dunstInterface = QStringLiteral("org.dunstproject.cmd0");
const QString pausedProperty = QStringLiteral("paused");
const QString gsettings = QStringLiteral("gsettings");
const QString bannersSchema = QStringLiteral("org.gnome.desktop.notifications");
const QString bannersKey = QStringLiteral("show-banners");

// A read happens on the GUI thread when the first card comes; a stuck daemon costs no more.
constexpr int dbusTimeoutMs = 250;

} // namespace

class QuietMonitorPrivate : public QObject {
    Q_OBJECT
public:
    explicit QuietMonitorPrivate(QuietMonitor* q);
    ~QuietMonitorPrivate() override;

    bool isQuiet() const { return inhibited || paused || bannersOff || fullScreen; }
    void update(bool& reason, bool value);

    // The notification service: the common Inhibited property and dunst's own paused one.
    void watchNotificationService();
    std::optional<bool> readBool(const QString& interface, const QString& name) const;
    void readNotificationService();
    Q_SLOT void notificationPropertiesChanged(
        const QString& interface, const QVariantMap& changed, const QStringList& invalidated);

    // GNOME keeps its do-not-disturb in a setting, not in the service.
    void watchBanners();
    void readBannerLines();

    // The X server: the active window and whether its state says full-screen.
    void watchActiveWindow();
    xcb_atom_t atom(const char* name) const;
    void readActiveWindow();
    void readFullScreen();
    void readXEvents();

    QuietMonitor* const q;
    bool inhibited = false;
    bool paused = false;
    bool bannersOff = false;
    bool fullScreen = false;

    QProcess bannersWatch;
    QByteArray bannerLines;

    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_window_t active = XCB_WINDOW_NONE;
    xcb_atom_t activeWindowAtom = XCB_ATOM_NONE;
    xcb_atom_t stateAtom = XCB_ATOM_NONE;
    xcb_atom_t fullScreenAtom = XCB_ATOM_NONE;
    QSocketNotifier* xNotifier = nullptr;
};

QuietMonitorPrivate::QuietMonitorPrivate(QuietMonitor* q)
    : q(q)
{
    watchNotificationService();
    watchBanners();
    watchActiveWindow();
}

QuietMonitorPrivate::~QuietMonitorPrivate()
{
    if (bannersWatch.state() != QProcess::NotRunning) {
        bannersWatch.kill();
        bannersWatch.waitForFinished();
    }
    delete xNotifier;
    if (connection)
        xcb_disconnect(connection);
}

void QuietMonitorPrivate::update(bool& reason, bool value)
{
    const bool before = isQuiet();
    reason = value;
    if (isQuiet() != before)
        Q_EMIT q->quietChanged(isQuiet(), QuietMonitor::QPrivateSignal());
}

void QuietMonitorPrivate::watchNotificationService()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // A daemon that starts, stops or is replaced brings its own state.
    auto* watcher = new QDBusServiceWatcher(notificationService, bus,
        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] { readNotificationService(); });
    connect(watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        update(inhibited, false);
        update(paused, false);
    });
    bus.connect(notificationService, notificationPath, propertiesInterface,
        QStringLiteral("PropertiesChanged"), this,
        SLOT(notificationPropertiesChanged(QString, QVariantMap, QStringList)));
    readNotificationService();
}

std::optional<bool> QuietMonitorPrivate::readBool(const QString& interface, const QString& name) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        notificationService, notificationPath, propertiesInterface, QStringLiteral("Get"));
    call << interface << name;
    // Asking must not start a daemon the user does not run.
    call.setAutoStartService(false);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, dbusTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    if (value.type() != QVariant::Bool)
        return std::nullopt;
    return value.toBool();
}

void QuietMonitorPrivate::readNotificationService()
{
    // A service without the property has nothing to say: not quiet on its account.
    update(inhibited, readBool(notificationService, inhibitedProperty).value_or(false));
    update(paused, readBool(dunstInterface, pausedProperty).value_or(false));
}

void QuietMonitorPrivate::notificationPropertiesChanged(
    const QString& interface, const QVariantMap& changed, const QStringList& invalidated)
{
    const QString* name = nullptr;
    bool* reason = nullptr;
    if (interface == notificationService) {
        name = &inhibitedProperty;
        reason = &inhibited;
    } else if (interface == dunstInterface) {
        name = &pausedProperty;
        reason = &paused;
    } else {
        return;
    }
    if (changed.contains(*name))
        update(*reason, changed.value(*name).toBool());
    else if (invalidated.contains(*name))
        update(*reason, readBool(interface, *name).value_or(false));
}

void QuietMonitorPrivate::watchBanners()
{
    // Only GNOME reads this setting; on another desktop a value left behind means nothing.
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
    if (!desktops.contains(QStringLiteral("GNOME"), Qt::CaseInsensitive))
        return;
    // The monitor first, then the current value: a change between the two readings is then seen
    // by one of them, where the other order could miss it for good.
    // The tool prints one line per change for as long as it runs.
    bannersWatch.setStandardErrorFile(QProcess::nullDevice());
    connect(&bannersWatch, &QProcess::readyReadStandardOutput, this, [this] { readBannerLines(); });
    bannersWatch.start(gsettings, { QStringLiteral("monitor"), bannersSchema, bannersKey });
    QProcess get;
    get.start(gsettings, { QStringLiteral("get"), bannersSchema, bannersKey });
    // Without the tool or the schema there is no such setting.
    if (!bannersWatch.waitForStarted(2000) || !get.waitForFinished(2000)
        || get.exitStatus() != QProcess::NormalExit || get.exitCode() != 0) {
        get.kill();
        get.waitForFinished();
        bannersWatch.kill();
        bannersWatch.waitForFinished();
        return;
    }
    update(bannersOff, get.readAllStandardOutput().trimmed() == "false");
}

void QuietMonitorPrivate::readBannerLines()
{
    bannerLines += bannersWatch.readAllStandardOutput();
    int end;
    while ((end = bannerLines.indexOf('\n')) >= 0) {
        // "show-banners: false"
        const QByteArray line = bannerLines.left(end).trimmed();
        bannerLines.remove(0, end + 1);
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon) == bannersKey.toLatin1())
            update(bannersOff, line.mid(colon + 1).trimmed() == "false");
    }
}

void QuietMonitorPrivate::watchActiveWindow()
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

xcb_atom_t QuietMonitorPrivate::atom(const char* name) const
{
    const xcb_intern_atom_cookie_t cookie
        = xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

void QuietMonitorPrivate::readActiveWindow()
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

void QuietMonitorPrivate::readFullScreen()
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
    update(fullScreen, value);
}

void QuietMonitorPrivate::readXEvents()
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
        update(fullScreen, false);
    }
}

QuietMonitor::QuietMonitor(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<QuietMonitorPrivate>(this))
{ }

QuietMonitor::~QuietMonitor() = default;

bool QuietMonitor::isQuiet() const
{
    return d->isQuiet();
}

} // namespace dcor::toasts::custom

#include "quietmonitor.moc"
